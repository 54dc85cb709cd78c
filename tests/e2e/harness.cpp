/*
 * Runs a program on a pseudo-terminal and lets a test type to it and read its screen, streams and
 * exit code. Launch starts the child, and Pump then takes in what it writes: terminal bytes go to
 * the raw log and through libvterm, pipe bytes to the stdout and stderr strings. The waiting
 * methods loop over Reap, a check and Pump until a deadline. Row, Screen, Cell and Cursor read
 * libvterm's state without pumping, so a call that pumps has to come first. RunDetached goes its
 * own way, with pipes and no terminal.
 */
#include "e2e/harness.h"

#include <grp.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/term/pc_colours.h"
#include "platform/charset/utf8.h"
#include "support/pty.h"
#include "support/system_folders.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A variable that is set but empty counts as unset.
fs::path KmsetupBinary() {
  const char* chosen = std::getenv("KM_E2E_BINARY");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(KMSETUP_BINARY);
}

// The closing NUL is handled like a blank, so the last word is stored by the same branch. Runs of
// blanks yield no empty words: "a  b" gives "a" and "b". Quotes have no special meaning.
std::vector<std::string> KmsetupRunner() {
  std::vector<std::string> words;
  const char* runner = std::getenv("KM_E2E_RUNNER");
  std::string word;
  for (const char* p = runner ? runner : ""; ; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

namespace {

// The default is tested first, so a default colour is never reported as one of the 16. For
// example, SGR 31 arrives as index 1 and becomes PC colour 4; index 16 and above, and RGB, give
// -2.
int PcColour(const VTermColor& c, bool is_default) {
  if (is_default) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) return PcColourOfAnsiIndex(c.indexed.idx);
  return -2;
}

// Adds flags to those already set; passing 0 leaves that group as it is. The two groups are
// separate because F_SETFD acts on the descriptor and F_SETFL on the open file behind it.
void SetFlags(int fd, int fd_flags, int fl_flags) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | fd_flags);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | fl_flags);
}

// Takes a reference so that the owner's variable becomes -1, which Pump skips and a second CloseFd
// ignores.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Never negative, because poll takes a negative timeout as "wait without end". Part milliseconds
// are cut off, so 0.6 ms left gives 0.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

struct Session::Impl {
  RunOptions options;
  Pty pty;
  int out_fd = -1;
  int err_fd = -1;
  pid_t pid = -1;
  // Set once the status is collected, or when nothing was started. It guards waitpid and kill,
  // since the kernel may give a collected pid to another process.
  bool reaped = false;
  int exit_code = 0;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string raw, out, err, replies;
  int bells = 0;
  int rows = 0, cols = 0;

  // Called from inside vterm_input_write, so it just queues the terminal's answers; Pump sends
  // them after the parser has returned.
  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<Impl*>(user)->replies.append(s, len);
  }
  static int OnBell(void* user) {
    ++static_cast<Impl*>(user)->bells;
    return 1;
  }

  void Launch();
  // Waits up to wait_ms for output and takes in what is there; the number of bytes taken.
  size_t Pump(int wait_ms);
  // After the end: takes in what the kernel still delivers.
  void Drain() {
    // Stops at the first round that brings no bytes, so a silent grandchild holding a pipe open
    // cannot block it.
    while (Pump(20) > 0) {
    }
  }
  // Collects the child without blocking. Draining before it returns true means callers that see
  // the end also see the last output. Death by SIGKILL (9) gives 137.
  bool Reap() {
    if (reaped) return true;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Covers both 0, still running, and -1, an error.
    if (r != pid) return false;
    reaped = true;
    exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    Drain();
    return true;
  }
  // Writes all bytes to the terminal; takes in output while the program is slow to read.
  void WriteAll(std::string_view bytes, bool pump);
  // The queue is emptied before writing. Pump calls this method, so it must not pump in turn;
  // hence the false.
  void FlushReplies() {
    if (replies.empty()) return;
    std::string r;
    r.swap(replies);
    WriteAll(r, false);
  }
};

void Session::Impl::Launch() {
  rows = options.rows;
  cols = options.cols;
  // A drive on the machine's own folders fails the test, and nothing is started.
  std::vector<std::string> settings = options.env;
  // Spelled as in the child's environment below, so that the check judges the same settings the
  // program would get.
  for (const auto& [letter, dir] : options.drives)
    settings.push_back(std::string("KMSETUP_DRIVE_") + letter + "=" + dir.string());
  std::error_code here_unknown;
  // With no cwd the child stays in the test's own current folder, so relative drive paths are
  // judged from there.
  const fs::path base = options.cwd.empty() ? fs::current_path(here_unknown) : options.cwd;
  if (const std::string refused = DrivesOntoSystemFolders(settings, base); !refused.empty()) {
    ADD_FAILURE() << refused;
    // Marking the run as reaped makes the waiting methods return at once, with 127 as the exit
    // code; pid stays -1, so nothing is signalled.
    reaped = true;
    exit_code = 127;
    return;
  }
  const termios cooked = LoginShellSettings();
  // Zero is a real value here: reported_rows = 0 tells the program 0 rows while libvterm still has
  // 25.
  const int reported_rows = options.reported_rows >= 0 ? options.reported_rows : rows;
  const int reported_cols = options.reported_cols >= 0 ? options.reported_cols : cols;
  if (!OpenPty(pty, reported_rows, reported_cols, &cooked)) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    reaped = true;
    exit_code = 127;
    return;
  }

  // The third pipe carries an errno from the child. It is close-on-exec, so a successful execve
  // closes it and the parent reads end of file.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    reaped = true;
    exit_code = 127;
    return;
  }

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env;
  // The environment is built from nothing, so of the test's own variables just PATH and HOME come
  // through.
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
  env.push_back("TERM=xterm-256color");
  env.push_back(std::string("HOME=") + (home ? home : "/"));
  for (const auto& [letter, dir] : options.drives)
    env.push_back(std::string("KMSETUP_DRIVE_") + letter + "=" + dir.string());
  for (const std::string& e : options.env) {
    // The name keeps its '=', so "TERM=dumb" replaces "TERM=xterm-256color" but leaves a variable
    // such as TERMINFO alone.
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& x) { return x.starts_with(name); });
    env.push_back(e);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not be changed or moved from here
  // until execve.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::vector<std::string> runner = KmsetupRunner();
  if (!runner.empty() && runner[0].find('/') == std::string::npos) {
    // execve takes no search: the runner is looked up here, before the fork.
    const char* search = std::getenv("PATH");
    std::string dirs = search ? search : "/usr/bin:/bin";
    // For "/usr/bin:/bin" the parts start at 0 and 9; then start becomes 14, past the length of
    // 13, and the loop ends. An empty part yields the bare name, looked up in the current folder.
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t colon = std::min(dirs.find(':', start), dirs.size());
      fs::path candidate = fs::path(dirs.substr(start, colon - start)) / runner[0];
      if (access(candidate.c_str(), X_OK) == 0) {
        runner[0] = candidate.string();
        break;
      }
      start = colon + 1;
    }
  }
  std::vector<std::string> args = options.args;
  std::vector<char*> argv;
  // With a runner, argv[0] is the runner and the program becomes its argument; execve below starts
  // whichever comes first.
  for (std::string& word : runner) argv.push_back(word.data());
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string cwd = options.cwd.string();
  const int uid = options.uid, gid = options.gid;

  pid = ForkOnPty(
      pty,
      [&] {
        int err = 0;
        // Groups go before the user, because after setuid to an ordinary user the process may no
        // longer change them. chdir comes last and so runs with the new user's rights.
        if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0)) {
          err = errno;
        } else if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) {
          err = errno;
        } else if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
          err = errno;
        } else {
          // Closes what the child inherited beyond 0 to 2 except the error pipe. If keep is 9,
          // that is 3 to 8 and 10 upwards; if it is 3, the first range would be empty and is
          // skipped.
          int keep = exec_pipe[1];
          if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
          close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
          execve(argv[0], argv.data(), envp.data());
          err = errno;
        }
        // A successful execve does not return, so this line is reached just after a failed step.
        ssize_t ignored = write(exec_pipe[1], &err, sizeof err);
        (void)ignored;
      },
      options.stdout_to_terminal ? -1 : out_pipe[1], err_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    reaped = true;
    exit_code = 127;
    return;
  }

  // The parent must drop its copies of the write ends, or its reads would never see end of file
  // and the read of exec_pipe below would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  if (options.stdout_to_terminal) {
    close(out_pipe[0]);
  } else {
    out_fd = out_pipe[0];
    // Pump reads until nothing is left, which would block on an ordinary descriptor.
    SetFlags(out_fd, 0, O_NONBLOCK);
  }
  err_fd = err_pipe[0];
  SetFlags(err_fd, 0, O_NONBLOCK);
  int child_errno = 0;
  ssize_t n;
  // Blocks until the child has either called execve successfully (0 bytes) or sent its errno. With
  // a runner, success means that the runner started.
  do {
    n = read(exec_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno))
    ADD_FAILURE() << "cannot start " << program << " in " << (cwd.empty() ? "." : cwd) << ": "
                  << std::strerror(child_errno);
}

// Reads each ready descriptor until it is empty and returns the bytes taken from all of them
// together. Zero can also mean a timeout, an interrupted poll or a pipe that just ended.
size_t Session::Impl::Pump(int wait_ms) {
  if (pty.master < 0) return 0;
  pollfd fds[3];
  int* owners[3];
  nfds_t count = 0;
  for (int* fd : {&pty.master, &out_fd, &err_fd}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    // Keeping the address of the variable lets the loop below mark a pipe as closed and tell by
    // comparison which stream it is reading.
    owners[count++] = fd;
  }
  int ready = poll(fds, count, wait_ms);
  if (ready <= 0) return 0;
  size_t taken = 0;
  char buf[4096];
  for (nfds_t i = 0; i < count; ++i) {
    // Anything poll reports is followed by a read, not just POLLIN: a bare hang-up must be read to
    // find the end and close the pipe, or poll would keep returning at once.
    if (fds[i].revents == 0) continue;
    int& fd = *owners[i];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        taken += static_cast<size_t>(n);
        if (&fd == &pty.master) {
          raw.append(buf, static_cast<size_t>(n));
          vterm_input_write(vt, buf, static_cast<size_t>(n));
          // Answers go back at once, since a program that asked the terminal something may be
          // waiting for them.
          FlushReplies();
        } else {
          (&fd == &out_fd ? out : err).append(buf, static_cast<size_t>(n));
        }
        continue;
      }
      // End of a pipe; the terminal itself stays open through our end of it.
      if (n == 0 && &fd != &pty.master) CloseFd(fd);
      break;
    }
  }
  return taken;
}

// Handles short writes by cutting off what was taken. With pump set, output is read while the
// input queue is full; otherwise a program blocked on its own output would never get to read, and
// both sides would wait. The five seconds cover the whole text.
void Session::Impl::WriteAll(std::string_view bytes, bool pump) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty()) {
    ssize_t n = write(pty.master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ADD_FAILURE() << "writing to the terminal: " << std::strerror(errno);
      return;
    }
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the program does not read its input; " << bytes.size()
                    << " bytes not typed";
      return;
    }
    if (pump) Pump(0);
    // Waits up to 10 ms for room, so that the loop does not spin.
    pollfd p{pty.master, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

// The emulator is complete and reset before Launch, because Launch starts the program whose output
// Pump will feed to it.
Session::Session(RunOptions options) : impl_(new Impl) {
  impl_->options = std::move(options);
  impl_->vt = vterm_new(impl_->options.rows, impl_->options.cols);
  vterm_set_utf8(impl_->vt, impl_->options.utf8 ? 1 : 0);
  vterm_output_set_callback(impl_->vt, &Impl::OnOutput, impl_);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  // Static because libvterm keeps the pointer instead of copying the table.
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, nullptr, &Impl::OnBell, nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(impl_->screen, &callbacks, impl_);
  vterm_screen_reset(impl_->screen, 1);
  impl_->Launch();
}

// The negative pid addresses the process group led by the child, which takes its helpers along;
// the second kill reaches the child itself. SIGKILL cannot be caught, so the blocking waitpid ends
// and leaves no zombie.
Session::~Session() {
  if (!impl_->reaped && impl_->pid > 0) {
    kill(-impl_->pid, SIGKILL);
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
  }
  CloseFd(impl_->pty.master);
  CloseFd(impl_->pty.slave);
  CloseFd(impl_->out_fd);
  CloseFd(impl_->err_fd);
  vterm_free(impl_->vt);
  delete impl_;
}

void Session::Type(std::string_view bytes) {
  if (impl_->pty.master >= 0) impl_->WriteAll(bytes, true);
}

// Row 0 stands for the whole screen, where rows are joined by newlines.
bool Session::WaitForText(std::string_view text, int timeout_ms) {
  return WaitForRowText(0, text, timeout_ms);
}

// Reap comes before the look at the screen: once it reports the end, all output is in and this
// look is final. The other way round, text drawn just before the exit could be missed. Even a
// timeout of 0 gets one look.
bool Session::WaitForRowText(int row, std::string_view text, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool ended = impl_->Reap();
    std::string shown = row > 0 ? Row(row) : Screen();
    if (shown.find(text) != std::string::npos) return true;
    if (ended || Clock::now() >= deadline) return false;
    // Short slices, because the end of the child need not wake poll; Reap has to be asked again.
    impl_->Pump(std::min(MsLeft(deadline), 10));
  }
}

// The count runs from the start of the session, so a caller passes an earlier RawOutput().size()
// to wait for something new.
bool Session::WaitForOutputBeyond(std::size_t bytes, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool ended = impl_->Reap();
    if (RawOutput().size() > bytes) return true;
    if (ended || Clock::now() >= deadline) return false;
    impl_->Pump(std::min(MsLeft(deadline), 10));
  }
}

// Output on a pipe counts as well as drawing. With quiet_ms at 150, bytes arriving at 100 ms move
// the end to 250 ms; the deadline limits how often this can repeat.
void Session::WaitQuiet(int quiet_ms, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Clock::time_point quiet_until = Clock::now() + std::chrono::milliseconds(quiet_ms);
  for (;;) {
    if (impl_->Reap()) return;
    Clock::time_point now = Clock::now();
    if (now >= quiet_until || now >= deadline) return;
    int wait = std::min({MsLeft(deadline), MsLeft(quiet_until), 10});
    if (impl_->Pump(wait) > 0)
      quiet_until = Clock::now() + std::chrono::milliseconds(quiet_ms);
  }
}

// Pumps while waiting, so a program with much to write is not stuck on a full pipe. After the end,
// further calls return the same code.
std::optional<int> Session::WaitExit(int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!impl_->Reap()) {
    if (Clock::now() >= deadline) return std::nullopt;
    impl_->Pump(std::min(MsLeft(deadline), 10));
  }
  return impl_->exit_code;
}

// Unwritten cells become blanks so that later text keeps its place. A wide glyph fills two cells
// but is added once, so offsets in the string need not equal columns. A row outside the screen
// gives "".
std::string Session::Row(int row) const {
  std::string text;
  if (row < 1 || row > impl_->rows) return text;
  for (int col = 1; col <= impl_->cols; ++col) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &cell)) continue;
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;  // right half of a wide glyph
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      text += EncodeUtf8(cell.chars[i]).text();
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Session::Screen() const {
  std::string all;
  for (int row = 1; row <= impl_->rows; ++row) {
    if (row > 1) all += '\n';
    all += Row(row);
  }
  return all;
}

// Unlike Row, an unwritten cell gives "" and not a blank. The right half of a wide glyph has no
// text but still has its colours.
ScreenCell Session::Cell(int row, int col) const {
  ScreenCell out;
  if (row < 1 || row > impl_->rows || col < 1 || col > impl_->cols) return out;
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &cell)) return out;
  if (cell.chars[0] != static_cast<std::uint32_t>(-1))
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      out.text += EncodeUtf8(cell.chars[i]).text();
  out.fg = PcColour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  out.bg = PcColour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  return out;
}

std::pair<int, int> Session::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  return {pos.row + 1, pos.col + 1};
}

// The reference is to the live buffer, which grows with later calls.
const std::string& Session::Stdout() {
  impl_->Reap();
  impl_->Pump(0);
  return impl_->out;
}

const std::string& Session::Stderr() {
  impl_->Reap();
  impl_->Pump(0);
  return impl_->err;
}

const std::string& Session::RawOutput() const { return impl_->raw; }

int Session::BellCount() const { return impl_->bells; }

bool Session::TerminalSettingsRestored() const { return PtySettingsRestored(impl_->pty); }

void Session::Resize(int rows, int cols) {
  // What was drawn for the old size is taken in at the old size.
  while (impl_->Pump(0) > 0) {
  }
  // These bound Row, Screen and Cell, so they have to change together with libvterm's size.
  impl_->rows = rows;
  impl_->cols = cols;
  vterm_set_size(impl_->vt, rows, cols);
  ResizePty(impl_->pty, rows, cols);
}

// Goes to the child alone, not to its process group.
void Session::Signal(int sig) {
  if (!impl_->reaped && impl_->pid > 0) kill(impl_->pid, sig);
}

pid_t Session::Pid() const { return impl_->pid; }

// libvterm and the stored rows and cols keep the old size; just the program learns of the new one.
void Session::ResizeUnread(int rows, int cols) {
  if (impl_->pty.master >= 0) ResizePty(impl_->pty, rows, cols);
}

int Session::UnreadOutput() const {
  int pending = 0;
  if (impl_->pty.master < 0 || ioctl(impl_->pty.master, FIONREAD, &pending) != 0) return -1;
  return pending;
}

// Does not use Reap, which would drain the terminal. As reaped is set here, a later Reap skips its
// drain too, and the output stays unread until something pumps.
std::optional<int> Session::WaitExitUnread(int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!impl_->reaped) {
    int status = 0;
    if (waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) {
      impl_->reaped = true;
      impl_->exit_code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    usleep(500);
  }
  return impl_->exit_code;
}

bool Session::Running() {
  impl_->Pump(0);
  return !impl_->Reap();
}

// The base is chosen in a lambda because a delegating constructor needs it before its body runs.
// An empty TMPDIR counts as unset.
TempDir::TempDir() : TempDir([] {
  const char* base = std::getenv("TMPDIR");
  return fs::path(base && *base ? base : "/tmp");
}()) {}

TempDir::TempDir(const fs::path& base) {
  std::string templ = (base / "kmsetup-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ then holds the real name. On failure path_ stays
  // empty and the destructor does nothing.
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    return;
  }
  path_ = templ;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests leave read-only files and folders behind.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator enters a folder when it is advanced, after the body has run, so a locked folder
  // is opened up just before it is walked.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code ignored;
    // Setting permissions follows links and would change the target, perhaps outside this folder.
    if (it->is_symlink(ignored)) continue;
    auto add = it->is_directory(ignored) ? fs::perms::owner_all
                                         : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(it->path(), add, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

DetachedRun RunDetached(const RunOptions& options, std::initializer_list<int> closed, int timeout_ms) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/"};
  for (const auto& [letter, dir] : options.drives)
    env.push_back(std::string("KMSETUP_DRIVE_") + letter + "=" + dir.string());
  env.insert(env.end(), options.env.begin(), options.env.end());
  if (const std::string refused = DrivesOntoSystemFolders(env, options.cwd); !refused.empty()) {
    ADD_FAILURE() << refused;
    return DetachedRun{};
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = options.program.string();
  std::vector<std::string> owned = options.args;
  std::vector<char*> argv{path.data()};
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = options.cwd.string();
  const std::vector<int> to_close(closed);

  int out_pipe[2], err_pipe[2];
  DetachedRun f;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return f;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so the program cannot reach the test's through
    // /dev/tty.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Has to follow the dup2 calls, which would fill these numbers again.
    for (int fd : to_close) close(fd);
    DefaultSignals();
    if (dir.empty() || chdir(dir.c_str()) == 0) {
      close_range(3, ~0U, 0);
      execve(argv[0], argv.data(), envp.data());
    }
    // Unlike exit, _exit runs none of the test process's exit handlers and does not flush its
    // copied buffers a second time.
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int open_fds = 2;
  bool killed = false;
  // The run counts as over when both pipes have ended, so a helper that keeps one open prolongs it
  // up to the deadline.
  while (open_fds > 0) {
    const int left = MsLeft(deadline);
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // One read per report from poll: these pipes are blocking, and a second read could hang past
      // the deadline.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // After a kill at the deadline the code stays empty, which tells a timeout from a program that
  // died by a signal.
  if (!killed) f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

// Each HOST_CALL in the list expands to its name and a KM_PROCESS_ macro picked by its subject.
// Subject HOST_NONE gives true and is kept; HOST_PATH(p) gives false and is dropped. A new kind of
// subject needs its own macro here, or this does not compile.
const std::set<std::string>& ProcessEntries() {
#define KM_PROCESS_HOST_PATH(p) false
#define KM_PROCESS_HOST_PATH2(p, q) false
#define KM_PROCESS_HOST_AT(d, p) false
#define KM_PROCESS_HOST_AT2(d, p, q) false
#define KM_PROCESS_HOST_FD(fd) false
#define KM_PROCESS_HOST_NONE true
  static const std::set<std::string> kEntries = [] {
    std::set<std::string> names;
    const std::pair<const char*, bool> entries[] = {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) {#name, KM_PROCESS_##subject},
#include "platform/host/host_calls.def"
#undef HOST_CALL
    };
    for (const auto& [name, process] : entries)
      if (process) names.insert(name);
    return names;
  }();
  return kEntries;
}

std::optional<std::string> ReadBytes(const fs::path& p) {
  std::error_code ec;
  // Opening a folder for reading can succeed on Linux, so it is ruled out first.
  if (fs::is_directory(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // In blocks: the installer's copies are megabytes, and a character at a
  // time costs the sanitizer build most of a sweep run's time.
  std::string bytes;
  // The last, short block makes read fail but still has a count. For 100000 bytes the rounds bring
  // 65536 and 34464, then 0 ends the loop.
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

void WriteBytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check after it also catches late errors such as a full
  // disk.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

// The static keeps the first answer, so the program is started once for all callers. A start that
// fails leaves no output and reads as unconfined.
bool ProgramRunsConfined() {
  static const bool confined = [] {
    TempDir temp;
    RunOptions options;
    options.args = {"--version"};
    options.cwd = temp.path();
    options.drives = {{'C', temp.path()}};
    Session s(options);
    s.WaitExit(20000);
    return s.Stdout().find("confinement: Landlock ABI ") != std::string::npos;
  }();
  return confined;
}
