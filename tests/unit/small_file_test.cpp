// A small file named on the command line, read whole through the seam: only
// a regular file up to the limit, in constant memory, never waiting; a file
// that grows past the limit after its size was looked at is still refused.
#include "platform/host/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/host_calls.h"

namespace fs = std::filesystem;

namespace {

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kmsetup-small-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    host_calls = kHostDefaults;
    fs::remove_all(dir_);
  }
  fs::path Put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(SmallFile, ARegularFileUpToTheLimitIsReadWhole) {
  for (const std::string& bytes : {std::string(), std::string("a\r\nb\0c", 6), std::string(100, 'x')}) {
    std::string got = "stale", reason;
    EXPECT_TRUE(ReadSmallFile(Put("f", bytes).string(), 100, got, reason)) << reason;
    EXPECT_EQ(got, bytes);
  }
}

TEST_F(SmallFile, WhatIsNoSmallRegularFileIsRefused) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir");
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {Put("big", std::string(101, 'x')), "larger than 100 bytes"},
      {dir_ / "fifo", "a FIFO, not a regular file"},
      {dir_ / "dir", "a directory, not a regular file"},
      {dir_ / "none", std::strerror(ENOENT)},
      {Put("file", "x") / "below", std::strerror(ENOTDIR)},
  };
  for (const auto& c : cases) {
    std::string got = "stale", reason;
    EXPECT_FALSE(ReadSmallFile(c.path.string(), 100, got, reason)) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    EXPECT_EQ(got, "") << c.path;
  }
}

// The host's answers, changed one call at a time.
long g_reads = 0;
int FstatSaysEmpty(int fd, struct stat* st) {
  const int r = kHostDefaults.fstat(fd, st);
  st->st_size = 0;
  return r;
}
ssize_t ReadOneByte(int fd, void* data, size_t size) {
  ++g_reads;
  return kHostDefaults.read(fd, data, size < 1 ? size : 1);
}
ssize_t ReadFails(int, void*, size_t) {
  errno = EIO;
  return -1;
}
int FstatFails(int, struct stat*) {
  errno = EIO;
  return -1;
}
int g_closed = -1;
int CloseNoted(int fd) {
  g_closed = fd;
  return kHostDefaults.close(fd);
}

TEST_F(SmallFile, TheHostsAnswersAsTheyCome) {
  const std::string path = Put("f", "0123456789").string();
  std::string got, reason;

  // A file that grew since its size was looked at: read one byte past the limit, no more.
  host_calls.fstat = FstatSaysEmpty;
  host_calls.read = ReadOneByte;
  g_reads = 0;
  EXPECT_FALSE(ReadSmallFile(path, 4, got, reason));
  EXPECT_EQ(reason, "larger than 4 bytes");
  EXPECT_EQ(got, "");
  EXPECT_EQ(g_reads, 5);
  host_calls = kHostDefaults;

  // Short reads make up the whole file.
  host_calls.read = ReadOneByte;
  EXPECT_TRUE(ReadSmallFile(path, 10, got, reason)) << reason;
  EXPECT_EQ(got, "0123456789");
  host_calls = kHostDefaults;

  // A failed look or read gives the host's reason, and the file is closed either way.
  for (auto fail : {+[](HostCalls& h) { h.read = ReadFails; }, +[](HostCalls& h) { h.fstat = FstatFails; }}) {
    fail(host_calls);
    host_calls.close = CloseNoted;
    g_closed = -1;
    EXPECT_FALSE(ReadSmallFile(path, 10, got, reason));
    EXPECT_EQ(reason, std::strerror(EIO));
    EXPECT_EQ(got, "");
    EXPECT_GE(g_closed, 0);
    host_calls = kHostDefaults;
  }
}

}  // namespace
