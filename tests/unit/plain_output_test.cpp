// Standard output as the console of a run without a terminal: what reaches
// the reader when the host takes the bytes in parts, or the reader is gone.
#include "platform/term/plain_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_calls.h"

namespace {

// What a terminal or socket may do under load or a signal: take only the
// first few bytes of a write.
ssize_t ShortWrite(int fd, const void* data, std::size_t size) {
  return kHostDefaults.write(fd, data, size < 7 ? size : 7);
}

int g_polls = 0;
int CountedPoll(pollfd* fds, nfds_t count, int timeout_ms) {
  ++g_polls;
  return kHostDefaults.poll(fds, count, timeout_ms);
}

TEST(PlainOutput, BytesTakenInPartsArriveWholeAndOnce) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "Row " + std::to_string(i) + " of the transcript\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(fds[1], STDOUT_FILENO);
  host_calls.write = ShortWrite;
  PlainOutputWrite(text);
  host_calls = kHostDefaults;
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, text);
}

// Standard output to a file takes every write at once: the bytes go out
// without a wait for room, whole and once however the host takes them.
TEST(PlainOutput, AFileTakesTheBytesWithoutAWait) {
  char path[] = "/tmp/km_plain_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Row " + std::to_string(i) + " of the transcript\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(file, STDOUT_FILENO);
    PlainOutputOpen();
    host_calls.poll = CountedPoll;
    host_calls.write = ShortWrite;
    PlainOutputWrite(text);
    _exit(g_polls == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a wait for room on a file";
  std::string got;
  char buf[4096];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(file);
  unlink(path);
  EXPECT_EQ(got, text);
}

// A socket whose reader closed reports a hang-up, not an error: nothing more
// is written to it, so the run goes on even where the host would not let
// SIGPIPE be ignored.
TEST(PlainOutput, ReaderGoneEndsTheWritingNotTheRun) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(pair[0], STDOUT_FILENO);
    PlainOutputWrite("nobody reads this\n");
    _exit(0);
  }
  close(pair[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : std::string("exited"));
}

}  // namespace
