// File and directory operations with DOS semantics over temporary drives.
#include "platform/dos/dos_dirs.h"
#include "platform/dos/dos_entries.h"
#include "platform/dos/folder_locks.h"
#include "platform/dos/list_bytes.h"
#include "platform/dos/list_copy.h"
#include "platform/dos/pending_replacement.h"
#include "platform/dos/replace_file.h"
#include "platform/dos/temp_files.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos_limits.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"
#include "support/dos_text_rules.h"
#include "support/system_folders.h"

namespace fs = std::filesystem;

namespace {

const std::string kEof(1, kEofMark);

// C: and D: over folders of one temporary directory, C:\ current.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/km_files_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    top_ = fs::canonical(templ);
    fs::create_directories(top_ / "c/LORD/KELMOOR");
    fs::create_directories(top_ / "d/DATA");
    umask(022);
    MapDrives({{'C', top_ / "c"}, {'D', top_ / "d"}}, top_ / "c");
  }
  void TearDown() override {
    host_calls = kHostDefaults;
    // Handles a test left open: their end is not under test.
    if (reader_.file.open) (void)CloseFile(reader_);
    if (writer_.file.open) (void)CloseFile(writer_);
    fs::current_path("/");
    for (const fs::path& extra : extra_dirs_) fs::remove_all(extra);
    fs::remove_all(top_);
  }
  // A drive on the machine's own folders fails the test and maps nothing.
  void MapDrives(std::initializer_list<std::pair<char, fs::path>> drives, const fs::path& cwd) {
    std::array<std::string, 26> roots;
    for (const auto& [letter, root] : drives) {
      if (const std::string refused = DriveOntoSystemFolder(std::string(1, letter) + ":", root, cwd);
          !refused.empty()) {
        ADD_FAILURE() << refused;
        return;
      }
      roots[letter - 'A'] = root.string();
    }
    InitDrivesForTest(roots, cwd.string());
  }
  fs::path Host(const std::string& rel) const { return top_ / rel; }
  void Put(const std::string& rel, const std::string& bytes) {
    std::ofstream out(Host(rel), std::ios::binary);
    out << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  mode_t ModeOf(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(stat(Host(rel).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  void MakeReadOnly(const std::string& rel) { chmod(Host(rel).c_str(), 0444); }
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Host(rel))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads every line up to the end, and checks the end stays put.
  std::vector<std::string> ReadAllLines(const std::string& dos_path) {
    std::vector<std::string> lines;
    EXPECT_EQ(OpenForReading(reader_, dos_path), kOk);
    bool at_end = false;
    while (true) {
      EXPECT_EQ(AtFileEnd(reader_, at_end), kOk);
      if (at_end) break;
      std::string line;
      EXPECT_EQ(ReadFileLine(reader_, line), kOk);
      lines.push_back(line);
      if (lines.size() > 100000) break;
    }
    for (int i = 0; i < 2; ++i) {
      std::string line = "stale";
      EXPECT_EQ(ReadFileLine(reader_, line), kOk);
      EXPECT_EQ(line, "");
      EXPECT_EQ(AtFileEnd(reader_, at_end), kOk);
      EXPECT_TRUE(at_end);
    }
    EXPECT_EQ(CloseFile(reader_), kOk);
    return lines;
  }

  // The list's replacement as the uninstall makes it: the list opened, its
  // new copy made anew with `bytes`, then put in the list's place (with
  // `before` done just before).
  ErrorNumber Replace(const std::string& copy_dos, const std::string& list_dos,
                      const std::string& bytes = "new list\r\n", const std::function<void()>& before = [] {}) {
    TextReader list;
    TextWriter copy;
    if (ErrorNumber e = OpenForReading(list, list_dos); e != kOk) return e;
    if (ErrorNumber e = CreateForWriting(copy, copy_dos); e != kOk) return e;
    if (ErrorNumber e = WriteFileText(copy, bytes); e != kOk) return e;
    before();
    return ReplaceFile(copy, list);
  }

  fs::path top_;
  std::vector<fs::path> extra_dirs_;
  TextReader reader_;
  TextWriter writer_;
};

// --- Reading --------------------------------------------------------------

struct ReadCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(DosFilesTest, LinesAreReadUpToCrOrTheMark) {
  const std::string x300(300, 'x');
  std::string lf_lines;
  for (int i = 0; i < 100; ++i) lf_lines += "line\n";
  // CR and LF, or CR and the mark, split over two read-ahead buffers.
  const std::string split_crlf = std::string(kReadBufferSize - 1, 'a') + "\r\nb";
  const std::string split_mark = std::string(kReadBufferSize, 'a') + kEof + "b\r\n";
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without CR LF", "one\r\ntwo", {"one", "two"}},
      {"lone CR ends a line", "a\rb\r", {"a", "b"}},
      {"CR CR LF gives an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"lone LF is a character", "a\nb\r\nc", {"a\nb", "c"}},
      {"LF-only file is one long line cut at 255", lf_lines, {lf_lines.substr(0, 255)}},
      {"300 characters keep 255", x300 + "\r\nnext\r\n", {x300.substr(0, 255), "next"}},
      {"mark ends the text", "a\r\nb" + kEof + "c\r\nd\r\n", {"a", "b"}},
      {"mark at the start", kEof + "a\r\n", {}},
      {"mark after a line end", "a\r\n" + kEof, {"a"}},
      {"mark in a cut part of a long line", x300 + kEof + "z", {x300.substr(0, 255)}},
      {"CR LF across buffers", split_crlf, {std::string(255, 'a'), "b"}},
      {"mark across buffers", split_mark, {std::string(255, 'a')}},
      {"bytes kept as they are", std::string("\x01\x80\xff\t ", 5), {std::string("\x01\x80\xff\t ", 5)}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LIST.TXT", c.bytes);
    EXPECT_EQ(ReadAllLines("C:\\list.txt"), c.lines);
  }
}

TEST_F(DosFilesTest, ReadAtThePhysicalEndYieldsEmptyLines) {
  Put("c/A.TXT", "only");
  ASSERT_EQ(OpenForReading(reader_, "A.TXT"), kOk);
  std::string line;
  EXPECT_EQ(ReadFileLine(reader_, line), kOk);
  EXPECT_EQ(line, "only");
  for (int i = 0; i < 3; ++i) {
    line = "stale";
    EXPECT_EQ(ReadFileLine(reader_, line), kOk);
    EXPECT_EQ(line, "");
  }
}

// Lines copied with CopyFileLinesUntil keep every character, however long.
TEST_F(DosFilesTest, WholeLinesAreCopiedUncut) {
  const std::string big(3 * kReadBufferSize + 17, 'q');
  Put("c/BIG.TXT", big + "\r\n" + big + "\nrest" + kEof + "after");
  ASSERT_EQ(OpenForReading(reader_, "BIG.TXT"), kOk);
  TextWriter out;
  ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
  bool found = true;
  ASSERT_EQ(CopyFileLinesUntil(reader_, out, "no such line", found), kOk);
  EXPECT_FALSE(found);
  bool at_end = false;
  EXPECT_EQ(AtFileEnd(reader_, at_end), kOk);
  EXPECT_TRUE(at_end);
  ASSERT_EQ(CloseFile(out), kOk);
  EXPECT_EQ(Get("c/OUT.TXT"), big + "\r\n" + big + "\nrest\r\n");
}

// Lines and marks around the edges of the read-ahead blocks, read a line
// (255 characters) at a time.
TEST_F(DosFilesTest, LinesAcrossReadBlocksAreReadAsWithin) {
  const std::size_t b = kReadBufferSize;
  std::string short_lines;
  std::vector<std::string> short_expected;
  for (int i = 0; short_lines.size() < 2 * b + 50; ++i) {
    short_expected.push_back("line " + std::to_string(i) + std::string(i % 50, '.'));
    short_lines += short_expected.back() + "\r\n";
  }
  const ReadCase cases[] = {
      {"short lines over three blocks", short_lines, short_expected},
      {"a line crossing a block boundary is cut at 255", "ab\r\n" + std::string(b, 'y') + "\r\nz",
       {"ab", std::string(255, 'y'), "z"}},
      {"the 255 characters end right at the boundary", std::string(b - 255, 'p') + "\r" +
       std::string(254, 'q') + "\r\nr", {std::string(255, 'p'), std::string(254, 'q'), "r"}},
      {"a lone CR last in a block", std::string(b - 1, 'a') + "\rb", {std::string(255, 'a'), "b"}},
      {"a mark in the middle of the second block",
       "a\r\n" + std::string(b, 'b') + "\r\nc" + kEof + "d\r\n", {"a", std::string(255, 'b'), "c"}},
      {"a mark first in the second block", std::string(b - 2, 'e') + "\r\n" + kEof + "f\r\n",
       {std::string(255, 'e')}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LIST.TXT", c.bytes);
    EXPECT_EQ(ReadAllLines("C:\\list.txt"), c.lines);
  }
}

// --- Copying lines --------------------------------------------------------

// Every write through the seam finds the medium full.
ssize_t WriteToFullMedium(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// Every read through the seam meets a bad sector.
ssize_t ReadMeetsABadSector(int, void*, size_t) {
  errno = EIO;
  return -1;
}

class CopyLinesTest : public DosFilesTest {
 protected:
  void TearDown() override {
    UseWideScan(true);
    DosFilesTest::TearDown();
  }
  // Runs `check` with the scan a machine with wide compares makes, and with
  // the one every other machine makes.
  template <typename Check>
  void EachScan(Check check) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(wide ? "wide compares" : "16 bytes at a time");
      UseWideScan(wide);
      check();
    }
  }
  // Copies C:\LIST.TXT to C:\OUT.TXT as the uninstall does, and gives the
  // copy's bytes.
  std::string Uninstall(const std::string& entry) {
    TextWriter out;
    EXPECT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
    EXPECT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
    for (int copies = 0;; ++copies) {
      bool found = false;
      EXPECT_EQ(CopyFileLinesUntil(reader_, out, entry, found), kOk);
      if (!found || copies > 1000) break;
      std::string name;
      EXPECT_EQ(ReadFileLine(reader_, name), kOk);
    }
    bool at_end = false;
    EXPECT_EQ(AtFileEnd(reader_, at_end), kOk);
    EXPECT_TRUE(at_end);
    EXPECT_EQ(CloseFile(reader_), kOk);
    EXPECT_EQ(CloseFile(out), kOk);
    return Get("c/OUT.TXT");
  }
};

struct CopyCase {
  std::string name;
  std::string bytes;
  std::string kept;
};

TEST_F(CopyLinesTest, EntryAndNameLineGoAndEveryOtherLineEndsInCrLf) {
  const std::string e = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
  const CopyCase cases[] = {
      {"empty list", "", ""},
      {"entry in the middle", "a\r\n" + e + "\r\nname\r\nb\r\n", "a\r\nb\r\n"},
      {"line ends become CR LF", "a\rb\nc\r\r\nd", "a\r\nb\nc\r\n\r\nd\r\n"},
      {"entry last, without a line end", "a\r\n" + e, "a\r\n"},
      {"name line last, without a line end", "a\r\n" + e + "\r\nname", "a\r\n"},
      {"every copy goes", e + "\r\n1\r\n" + e + "\r\n2\r\nx\r\n", "x\r\n"},
      {"an entry as the name line goes with the first", e + "\r\n" + e + "\r\nx\r\n", "x\r\n"},
      {"a longer line is no entry", e + "!\r\n!" + e + "\r\n", e + "!\r\n!" + e + "\r\n"},
      {"entry ended by a lone CR", e + "\rname\rx", "x\r\n"},
      {"the mark ends the text", "a\r\nb" + kEof + e + "\r\nc\r\n", "a\r\nb\r\n"},
      {"the mark right after a CR", "a\r" + kEof + "b", "a\r\n"},
      {"the mark right after the entry", "a\r\n" + e + kEof + "x\r\n", "a\r\n"},
      {"an LF-only list is one line", "x\n" + e + "\ny\n", "x\n" + e + "\ny\n\r\n"},
      {"a line longer than a block that ends like the entry",
       std::string(kReadBufferSize - 1, 'x') + e + "\r\nname\r\n",
       std::string(kReadBufferSize - 1, 'x') + e + "\r\nname\r\n"},
  };
  EachScan([&] {
    for (const CopyCase& c : cases) {
      SCOPED_TRACE(c.name);
      Put("c/LIST.TXT", c.bytes);
      EXPECT_EQ(Uninstall(e), c.kept);
      EXPECT_EQ(ListWithout(c.bytes, e), c.kept) << "the rules as this test reads them";
    }
  });
}

// The entry, its line ends and the mark at every offset around the end of
// the first read-ahead block.
TEST_F(CopyLinesTest, EntryAndLineEndsAtEveryOffsetAroundABlockEnd) {
  const std::string e = "ENTRY";
  const std::size_t b = kReadBufferSize;
  const std::string tails[] = {"\r\nname\r\nafter\r\n", "\rname\rafter", "\r", "",
                               "\r" + kEof + "x", kEof + "\r\nname\r\n", "\n\r\nname\r\n"};
  for (std::size_t end = b - 4; end <= b + 3; ++end) {
    for (const std::string& tail : tails) {
      // Filler lines, then the entry ending `end` bytes into the file.
      std::string bytes;
      while (bytes.size() + 20 < end - e.size()) bytes += "filler line ...\r\n";
      bytes += std::string(end - e.size() - bytes.size() - 2, 'f') + "\r\n" + e + tail;
      SCOPED_TRACE("entry ends at " + std::to_string(end) + ", then " + ::testing::PrintToString(tail));
      Put("c/LIST.TXT", bytes);
      EachScan([&] { EXPECT_EQ(Uninstall(e), ListWithout(bytes, e)); });
    }
  }
}

// Random lists of short and long lines, lone CRs and LFs, entries and the
// odd mark, over several read-ahead blocks.
TEST_F(CopyLinesTest, RandomListsKeepWhatTheRulesKeep) {
  const std::string e = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
  std::mt19937 rng(12);
  for (int round = 0; round < 60; ++round) {
    std::string bytes;
    const std::size_t size = rng() % (3 * kReadBufferSize);
    while (bytes.size() < size) {
      const unsigned pick = rng() % 100;
      if (pick < 60) {
        bytes += "C:\\LORD\\MOD" + std::to_string(rng() % 100000) + ".EXE *";
      } else if (pick < 70) {
        bytes += e;
      } else if (pick < 72) {
        bytes += std::string(rng() % (2 * kReadBufferSize), 'L');
      } else if (pick < 75) {
        bytes += e.substr(0, rng() % e.size());
      } else if (pick < 76 && rng() % 4 == 0) {
        bytes += kEof;
      }
      const unsigned end = rng() % 20;
      bytes += end < 15 ? "\r\n" : end < 17 ? "\r" : end < 19 ? "\n" : "";
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes");
    Put("c/LIST.TXT", bytes);
    EachScan([&] { EXPECT_EQ(Uninstall(e), ListWithout(bytes, e)); });
    if (HasFailure()) return;
  }
}

// A line far longer than the read-ahead block goes over whole, in pieces:
// the process grows by far less than the line.
TEST_F(CopyLinesTest, AVeryLongLineIsCarriedWholeInBoundedMemory) {
  const std::size_t line_size = 48u << 20;
  {
    std::ofstream out(Host("c/LIST.TXT"), std::ios::binary);
    const std::string piece(1 << 16, 'w');
    out << "first\r\n";
    for (std::size_t n = 0; n < line_size; n += piece.size()) out << piece;
    out << "\r\nENTRY\r\nname\r\nlast";
  }
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  TextWriter out;
  ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
  ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
  bool found = false;
  ASSERT_EQ(CopyFileLinesUntil(reader_, out, "ENTRY", found), kOk);
  EXPECT_TRUE(found);
  std::string name;
  ASSERT_EQ(ReadFileLine(reader_, name), kOk);
  EXPECT_EQ(name, "name");
  ASSERT_EQ(CopyFileLinesUntil(reader_, out, "ENTRY", found), kOk);
  EXPECT_FALSE(found);
  ASSERT_EQ(CloseFile(reader_), kOk);
  ASSERT_EQ(CloseFile(out), kOk);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 4096) << "KiB more at the peak";

  std::ifstream in(Host("c/OUT.TXT"), std::ios::binary);
  std::string head(7, '\0');
  in.read(head.data(), 7);
  EXPECT_EQ(head, "first\r\n");
  std::string piece(1 << 16, '\0');
  std::size_t ws = 0;
  while (ws < line_size && in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) {
    ASSERT_EQ(piece.find_first_not_of('w'), std::string::npos) << "at " << ws;
    ws += piece.size();
  }
  EXPECT_EQ(ws, line_size);
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "\r\nlast\r\n");
}

TEST_F(CopyLinesTest, TextBufferedBeforeGoesFirstAndClosedHandlesFail) {
  Put("c/LIST.TXT", "a\r\nb\r\n");
  TextWriter out, closed_writer;
  TextReader closed_reader;
  ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
  ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
  bool found = true;
  EXPECT_EQ(CopyFileLinesUntil(closed_reader, out, "a", found), kFileNotOpen);
  EXPECT_EQ(CopyFileLinesUntil(reader_, closed_writer, "a", found), kFileNotOpen);
  ASSERT_EQ(WriteFileText(out, "before "), kOk);
  ASSERT_EQ(CopyFileLinesUntil(reader_, out, "x", found), kOk);
  EXPECT_FALSE(found);
  ASSERT_EQ(CloseFile(out), kOk);
  EXPECT_EQ(CopyFileLinesUntil(reader_, out, "a", found), kFileNotOpen);
  EXPECT_EQ(Get("c/OUT.TXT"), "before a\r\nb\r\n");
}

// The writes of one file, as (offset, size), recorded through the seam.
struct WriteRecord {
  off_t at;
  size_t size;
};
std::vector<WriteRecord> g_writes;
ssize_t RecordWrite(int fd, const void* data, size_t size) {
  const ssize_t n = kHostDefaults.write(fd, data, size);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (n > 0) g_writes.push_back({end - n, static_cast<size_t>(n)});
  return n;
}

// The copy's writes end on whole granules of the file but for the last of
// each copy, and are as large as the read blocks allow; text that does not
// lie in the list as it goes (added line ends, the text before and after a
// dropped entry, text written before) changes none of that.
TEST_F(CopyLinesTest, WritesEndOnWholeGranulesButTheLast) {
  constexpr size_t kPage = kCopyWriteGranule;
  const std::string e = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
  std::string lines;
  for (int i = 0; lines.size() < 3 * kReadBufferSize + 1000; ++i)
    lines += "C:\\LORD\\MOD" + std::to_string(i) + "\\MOD" + std::to_string(i) + ".EXE *\r\n";
  const std::string half = lines.substr(0, lines.size() / 2 - 11);
  const std::string rest = lines.substr(lines.size() / 2 - 11);
  std::string lone_crs = lines;
  int lone = 0;
  for (size_t at = 5000; at < lone_crs.size(); at += 30011) {
    const size_t lf = lone_crs.find("\r\n", at);
    if (lf == std::string::npos) break;
    lone_crs.erase(lf + 1, 1);
    ++lone;
  }
  const struct {
    std::string name, before, bytes;
    int lone_crs;
  } cases[] = {
      {"plain lines", "", lines, 0},
      {"an entry in the middle", "", half + e + "\r\nname\r\n" + rest, 0},
      {"lone CRs now and then", "", lone_crs, lone},
      {"text written before", "header\r\n", lines, 0},
      {"a line longer than a block", "", half + std::string(kReadBufferSize + 77, 'L') + "\r\n" + rest, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LIST.TXT", c.bytes);
    TextWriter out;
    ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
    ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
    ASSERT_EQ(WriteFileText(out, c.before), kOk);
    g_writes.clear();
    host_calls.write = RecordWrite;
    int copies = 0;
    for (bool found = true; found; ++copies) {
      ASSERT_EQ(CopyFileLinesUntil(reader_, out, e, found), kOk);
      std::string name;
      if (found) {
        ASSERT_EQ(ReadFileLine(reader_, name), kOk);
      }
    }
    host_calls = kHostDefaults;
    ASSERT_EQ(CloseFile(reader_), kOk);
    ASSERT_EQ(CloseFile(out), kOk);
    EXPECT_EQ(Get("c/OUT.TXT"), c.before + ListWithout(c.bytes, e));
    // Each copy may end on a piece of a page; no other write does.
    ASSERT_FALSE(g_writes.empty());
    int unaligned = 0;
    off_t next = 0;
    for (const WriteRecord& w : g_writes) {
      if (next != 0) {
        EXPECT_EQ(w.at, next) << "the writes follow one another";
      }
      next = w.at + static_cast<off_t>(w.size);
      if (next % kPage != 0) ++unaligned;
    }
    EXPECT_LE(unaligned, copies);
    // Large writes: one per block read, two more where a piece was gathered.
    EXPECT_LE(g_writes.size(), c.bytes.size() / kCopyWriteGranule + 2 * (copies + c.lone_crs) + 2);
  }
}

// The bytes after an early end-of-file mark go over a block at a time, and
// a failure names the file whose call failed: the list for a read, the new
// copy for a write, whichever block it is.
TEST_F(CopyLinesTest, BytesAfterAnEarlyMarkNameTheFileThatFailed) {
  const std::string after = kEof + std::string(3 * kReadBufferSize, 'x');
  Put("c/LIST.TXT", "a\r\n" + after);
  static int calls = 0, fail_at = 0;
  for (bool reading : {true, false}) {
    for (int block : {1, 2}) {
      SCOPED_TRACE(std::string(reading ? "read" : "write") + " of block " + std::to_string(block));
      TextWriter out;
      ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
      ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
      bool found = true;
      ASSERT_EQ(CopyFileLinesUntil(reader_, out, "x", found), kOk);
      ASSERT_TRUE(reader_.at_mark);
      calls = 0;
      fail_at = block;
      if (reading) {
        host_calls.read = [](int fd, void* data, size_t size) -> ssize_t {
          if (++calls == fail_at) return errno = EIO, -1;
          return kHostDefaults.read(fd, data, size);
        };
      } else {
        host_calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
          if (++calls == fail_at) return errno = EIO, -1;
          return kHostDefaults.write(fd, data, size);
        };
      }
      const ErrorNumber e = CopyFromEarlyMark(reader_, out);
      host_calls = kHostDefaults;
      EXPECT_EQ(e, reading ? kReadFault : kWriteFault);
      EXPECT_EQ(DescribeFailure(e), std::string(reading ? "LIST.TXT" : "OUT.TXT") + ": " + std::strerror(EIO));
      EXPECT_EQ(CloseFile(reader_), kOk);
      (void)CloseFile(out);
    }
  }
  // And without a failure, every byte from the mark on.
  TextWriter out;
  ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
  ASSERT_EQ(CreateForWriting(out, "OUT.TXT"), kOk);
  bool found = true;
  ASSERT_EQ(CopyFileLinesUntil(reader_, out, "x", found), kOk);
  ASSERT_EQ(CopyFromEarlyMark(reader_, out), kOk);
  ASSERT_EQ(CloseFile(out), kOk);
  EXPECT_EQ(Get("c/OUT.TXT"), "a\r\n" + after);
}

TEST_F(CopyLinesTest, FullMediumIsReported) {
  Put("c/LIST.TXT", std::string(3 * kReadBufferSize, 'x') + "\r\n");
  TextWriter out;
  ASSERT_EQ(OpenForReading(reader_, "LIST.TXT"), kOk);
  ASSERT_EQ(CreateForWriting(out, "FULL"), kOk);
  host_calls.write = WriteToFullMedium;
  bool found = true;
  EXPECT_EQ(CopyFileLinesUntil(reader_, out, "x", found), kDiskFull);
  EXPECT_EQ(CloseFile(out), kOk) << "nothing left over to write";
}

TEST_F(DosFilesTest, OpenForReadingFailures) {
  Put("c/LORD/RO.DAT", "text\r\n");
  MakeReadOnly("c/LORD/RO.DAT");
  const std::string long_name(76, 'n');  // "\" + 76 + ".TX" = 80 characters
  Put("c/" + long_name + ".TX", "");
  Put("c/" + long_name + ".T", "");  // 79 characters
  const struct {
    std::string path;
    ErrorNumber error;
  } cases[] = {
      {"\\lord\\ro.dat", kOk},
      {"\\lord\\missing.dat", kFileNotFound},
      {"\\nowhere\\missing.dat", kPathNotFound},
      {"\\lord\\ro.dat\\x", kPathNotFound},
      {"\\lord\\kelmoor", kAccessDenied},
      {"\\", kAccessDenied},
      {"Q:\\lord\\ro.dat", kPathNotFound},
      {std::string("\\lord\\ro.dat\0", 13), kPathNotFound},
      {"\\" + long_name + ".T", kOk},
      {"\\" + long_name + ".TX", kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TextReader f;
    EXPECT_EQ(OpenForReading(f, c.path), c.error);
    EXPECT_EQ(f.file.open, c.error == kOk) << "a failed open leaves the file closed";
    if (f.file.open) {
      EXPECT_EQ(CloseFile(f), kOk);
    }
  }
}

TEST_F(DosFilesTest, TwoHostNamesDifferingInCase) {
  Put("c/list.txt", "lower\r\n");
  Put("c/LIST.TXT", "upper\r\n");
  Put("c/List.txt", "mixed\r\n");
  const struct {
    const char* path;
    const char* first_line;
  } cases[] = {
      {"list.txt", "lower"},  // exact name first
      {"LIST.TXT", "upper"},
      {"List.txt", "mixed"},
      {"LIST.txt", "upper"},  // else the first in byte order: "LIST.TXT" < "List.txt" < "list.txt"
      {"list.TXT", "upper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(ReadAllLines(c.path).at(0), c.first_line);
  }
}

// --- Writing --------------------------------------------------------------

TEST_F(DosFilesTest, TextGoesToTheMediumInBuffersOf128Bytes) {
  ASSERT_EQ(CreateForWriting(writer_, "OUT.TXT"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 0u);
  ASSERT_EQ(WriteFileText(writer_, std::string(127, 'a')), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 0u);
  ASSERT_EQ(WriteFileText(writer_, "b"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 128u);
  ASSERT_EQ(WriteFileText(writer_, std::string(300, 'c')), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 384u);
  ASSERT_EQ(WriteFileLine(writer_, ""), kOk);
  ASSERT_EQ(WriteFileLine(writer_, "end"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 384u);
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(Get("c/OUT.TXT"),
            std::string(127, 'a') + "b" + std::string(300, 'c') + "\r\nend\r\n");
}

TEST_F(DosFilesTest, EveryByteIsWrittenUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_EQ(CreateForWriting(writer_, "BYTES.BIN"), kOk);
  ASSERT_EQ(WriteFileText(writer_, all), kOk);
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(Get("c/BYTES.BIN"), all);
}

TEST_F(DosFilesTest, FullMediumIsReportedByTheFillingWriteAndByClose) {
  Put("c/FULL", "");
  ASSERT_EQ(CreateForWriting(writer_, "FULL"), kOk);
  host_calls.write = WriteToFullMedium;
  EXPECT_EQ(WriteFileText(writer_, std::string(127, 'a')), kOk);
  EXPECT_EQ(WriteFileText(writer_, "ab"), kDiskFull) << "the write that filled the buffer";
  EXPECT_EQ(WriteFileText(writer_, "c"), kOk);
  EXPECT_EQ(CloseFile(writer_), kDiskFull) << "the byte left in the buffer";
  EXPECT_FALSE(writer_.file.held()) << "closed even though it failed";
  EXPECT_NE(CloseFile(writer_), kOk);

  ASSERT_EQ(OpenForAppending(writer_, "full"), kOk);
  EXPECT_EQ(WriteFileLine(writer_, "short"), kOk);
  EXPECT_EQ(CloseFile(writer_), kDiskFull);
  EXPECT_FALSE(writer_.file.held());
  host_calls = kHostDefaults;
  EXPECT_EQ(Get("c/FULL"), "");
}

TEST_F(DosFilesTest, ShortWriteIsAFullMedium) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 200;
  ASSERT_EQ(CreateForWriting(writer_, "LIMIT.TXT"), kOk);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ErrorNumber first = WriteFileText(writer_, std::string(128, 'a'));
  const ErrorNumber second = WriteFileText(writer_, std::string(128, 'b'));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(first, kOk);
  EXPECT_EQ(second, kDiskFull);
  EXPECT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(fs::file_size(Host("c/LIMIT.TXT")), 200u);

  // A medium that takes nothing and names no reason is full too.
  ASSERT_EQ(CreateForWriting(writer_, "NONE.TXT"), kOk);
  host_calls.write = [](int, const void*, size_t) -> ssize_t { return 0; };
  const ErrorNumber none = WriteFileText(writer_, std::string(128, 'c'));
  host_calls = kHostDefaults;
  EXPECT_EQ(none, kDiskFull);
  EXPECT_EQ(DescribeFailure(none), "NONE.TXT: Disk full (short write)");
  EXPECT_EQ(CloseFile(writer_), kOk);
}

TEST_F(DosFilesTest, CreateForWriting) {
  Put("c/LORD/OLD.TXT", "old text\r\n");
  ASSERT_EQ(CreateForWriting(writer_, "\\lord\\old.txt"), kOk);
  EXPECT_EQ(Get("c/LORD/OLD.TXT"), "") << "cut before anything is written";
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"KELMOOR", "OLD.TXT"}));

  ASSERT_EQ(CreateForWriting(writer_, "\\lord\\New.Cfg"), kOk);
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_TRUE(fs::is_regular_file(Host("c/LORD/New.Cfg")));
  EXPECT_EQ(ModeOf("c/LORD/New.Cfg"), 0644u) << "an ordinary file, 0666 less the umask";
}

TEST_F(DosFilesTest, CreateForWritingFailures) {
  Put("c/RO.TXT", "keep");
  MakeReadOnly("c/RO.TXT");
  const struct {
    std::string path;
    ErrorNumber error;
  } cases[] = {
      {"\\nodir\\new.txt", kPathNotFound},
      {"ro.txt", kAccessDenied},  // even for root
      {"lord", kAccessDenied},
      {"lord\\", kPathNotFound},
      {"X:new.txt", kPathNotFound},
      {std::string(80, 'n'), kPathNotFound},
      {std::string("new\0.txt", 8), kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TextWriter f;
    EXPECT_EQ(CreateForWriting(f, c.path), c.error);
    EXPECT_FALSE(f.file.held());
  }
  EXPECT_EQ(Get("c/RO.TXT"), "keep");
  EXPECT_EQ(Names("c"), (std::vector<std::string>{"LORD", "RO.TXT"}));
}

// A name that is a link, even to a file not yet there, is made anew as a
// plain file: nothing is created or written where the link leads, whether
// the link's folder is there or not.
TEST_F(DosFilesTest, CreateForWritingMakesALinkToANewFileAPlainFile) {
  fs::create_symlink(Host("d/DATA/NEW.TXT"), Host("c/LORD/TO-NEW.TXT"));
  fs::create_symlink(Host("d/GONE/NEW.TXT"), Host("c/LORD/TO-GONE.TXT"));
  for (const char* name : {"TO-NEW.TXT", "TO-GONE.TXT"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(CreateForWriting(writer_, std::string("\\lord\\") + name), kOk);
    ASSERT_EQ(WriteFileLine(writer_, "under the name"), kOk);
    ASSERT_EQ(CloseFile(writer_), kOk);
    EXPECT_FALSE(fs::is_symlink(Host(std::string("c/LORD/") + name)));
    EXPECT_EQ(Get(std::string("c/LORD/") + name), "under the name\r\n");
  }
  EXPECT_FALSE(fs::exists(Host("d/DATA/NEW.TXT")));
  EXPECT_FALSE(fs::exists(Host("d/GONE")));
}

// A handle still open when it is opened anew is dropped first, as the end
// of the process would drop it: its buffered text goes nowhere, and its
// descriptor is given back, however often that happens.
TEST_F(DosFilesTest, OpeningAnOpenHandleDropsItFirst) {
  Put("c/OLD.TXT", "old\r\n");
  ASSERT_EQ(CreateForWriting(writer_, "FIRST.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(writer_, "buffered, never written"), kOk);
  ASSERT_EQ(CreateForWriting(writer_, "SECOND.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(writer_, "second"), kOk);
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(Get("c/FIRST.TXT"), "");
  EXPECT_EQ(Get("c/SECOND.TXT"), "second\r\n");

  ASSERT_EQ(CreateForWriting(writer_, "THIRD.TXT"), kOk);
  ASSERT_EQ(WriteFileText(writer_, "half a line"), kOk);
  ASSERT_EQ(OpenForAppending(writer_, "OLD.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(writer_, "new"), kOk);
  ASSERT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(Get("c/THIRD.TXT"), "");
  EXPECT_EQ(Get("c/OLD.TXT"), "old\r\nnew\r\n");

  ASSERT_EQ(OpenForReading(reader_, "OLD.TXT"), kOk);
  std::string line;
  ASSERT_EQ(ReadFileLine(reader_, line), kOk);
  ASSERT_EQ(OpenForReading(reader_, "THIRD.TXT"), kOk);
  ASSERT_EQ(ReadFileLine(reader_, line), kOk);
  EXPECT_EQ(line, "") << "the second file, from its start";
  ASSERT_EQ(CloseFile(reader_), kOk);

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  ErrorNumber worst = kOk;
  for (int i = 0; i < 200 && worst == kOk; ++i) worst = OpenForReading(reader_, "OLD.TXT");
  for (int i = 0; i < 200 && worst == kOk; ++i) worst = OpenForAppending(writer_, "OLD.TXT");
  for (int i = 0; i < 200 && worst == kOk; ++i) worst = CreateForWriting(writer_, "FOURTH.TXT");
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(worst, kOk) << "descriptors run out";
  EXPECT_EQ(CloseFile(reader_), kOk);
  EXPECT_EQ(CloseFile(writer_), kOk);
}

// --- Appending ------------------------------------------------------------

struct AppendCase {
  std::string name;
  std::string before;
  std::string after;  // once "NEW" and a line end are appended
  bool ends_with_line_end;
};

TEST_F(DosFilesTest, AppendingStartsOverTheFirstMarkOfTheLast128Bytes) {
  // 300 bytes with the mark at byte 100 and a line end at the very end.
  std::string mark_deep(300, 'x');
  mark_deep[99] = kEofMark;
  mark_deep[298] = '\r';
  mark_deep[299] = '\n';
  // The mark is the first of the last 128 bytes, after a line end.
  std::string mark_at_window = std::string(170, 'y') + "\r\n" + kEof + std::string(127, 'z');
  // One byte too far back to be looked at.
  std::string mark_beyond = std::string(171, 'y') + kEof + std::string(128, 'z');
  // Two marks, the first outside the last 128 bytes.
  std::string two_marks(200, 'w');
  two_marks[50] = kEofMark;
  two_marks[150] = kEofMark;
  const AppendCase cases[] = {
      {"empty", "", "NEW\r\n", true},
      {"ends with CR LF", "a\r\n", "a\r\nNEW\r\n", true},
      {"ends with CR", "a\r", "a\rNEW\r\n", true},
      {"ends with LF", "a\n", "a\nNEW\r\n", false},
      {"ends in the line", "a", "aNEW\r\n", false},
      {"mark only", kEof, "NEW\r\n", true},
      {"mark after CR LF", "a\r\n" + kEof, "a\r\nNEW\r\n", true},
      {"first of two marks", "a" + kEof + "b" + kEof, "aNEW\r\n", false},
      {"mark then text", "a\r\n" + kEof + "junk\r\n", "a\r\nNEW\r\n", true},
      {"mark 200 bytes before the end", mark_deep, mark_deep + "NEW\r\n", true},
      {"mark first of the last 128", mark_at_window, mark_at_window.substr(0, 172) + "NEW\r\n", true},
      {"mark 129 bytes before the end", mark_beyond, mark_beyond + "NEW\r\n", false},
      {"only the later mark is seen", two_marks, two_marks.substr(0, 150) + "NEW\r\n", false},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LORD/LOGNOW.TXT", c.before);
    ASSERT_EQ(OpenForAppending(writer_, "\\lord\\lognow.txt"), kOk);
    EXPECT_EQ(writer_.ends_with_line_end, c.ends_with_line_end);
    ASSERT_EQ(WriteFileLine(writer_, "NEW"), kOk);
    ASSERT_EQ(CloseFile(writer_), kOk);
    EXPECT_EQ(Get("c/LORD/LOGNOW.TXT"), c.after);
  }
}

// Opened to append later, a file keeps every byte, its end-of-file mark
// too, until StartAppending: then the mark goes and the lines follow.
TEST_F(DosFilesTest, OpenForAppendingLaterChangesNothingUntilItStarts) {
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"a mark at the end", "a\r\n" + kEof, "a\r\nNEW\r\n"},
      {"a mark and padding", "a\r\n" + kEof + "junk", "a\r\nNEW\r\n"},
      {"no mark", "a\r\n", "a\r\nNEW\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LORD/LOGNOW.TXT", c.before);
    ASSERT_EQ(OpenForAppendingLater(writer_, "\\lord\\lognow.txt"), kOk);
    EXPECT_EQ(Get("c/LORD/LOGNOW.TXT"), c.before);
    ASSERT_EQ(StartAppending(writer_), kOk);
    ASSERT_EQ(WriteFileLine(writer_, "NEW"), kOk);
    ASSERT_EQ(CloseFile(writer_), kOk);
    EXPECT_EQ(Get("c/LORD/LOGNOW.TXT"), c.after);
  }
}

TEST_F(DosFilesTest, OpenForAppendingFailuresChangeNothing) {
  Put("c/LORD/RO.DAT", "a\r\n" + kEof);
  MakeReadOnly("c/LORD/RO.DAT");
  Put("c/LORD/MARKED.DAT", "a\r\n" + kEof + "junk");
  const struct {
    const char* path;
    ErrorNumber error;
  } cases[] = {
      {"\\lord\\3rdparty.dat", kFileNotFound},
      {"\\nodir\\3rdparty.dat", kPathNotFound},
      {"\\lord\\ro.dat", kAccessDenied},
      {"\\lord\\kelmoor", kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TextWriter f;
    EXPECT_EQ(OpenForAppending(f, c.path), c.error);
    EXPECT_FALSE(f.file.held());
  }
  // A mark the medium will not let go of: nothing is appended after it.
  host_calls.ftruncate = [](int, off_t) {
    errno = EIO;
    return -1;
  };
  TextWriter f;
  EXPECT_EQ(OpenForAppending(f, "\\lord\\marked.dat"), kWriteFault);
  EXPECT_FALSE(f.file.held());
  host_calls = kHostDefaults;
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"KELMOOR", "MARKED.DAT", "RO.DAT"}));
  EXPECT_EQ(Get("c/LORD/RO.DAT"), "a\r\n" + kEof);
  EXPECT_EQ(Get("c/LORD/MARKED.DAT"), "a\r\n" + kEof + "junk");
}

// --- Erasing, renaming, replacing -----------------------------------------

TEST_F(DosFilesTest, EraseFile) {
  Put("c/LORD/KELMOOR/KELMOOR.EXE", "mz");
  Put("c/LORD/KELMOOR/RO.EXE", "mz");
  MakeReadOnly("c/LORD/KELMOOR/RO.EXE");
  Put("c/LORD/KELMOOR/" + std::string(66, 'e'), "");
  Put("c/LORD/KELMOOR/" + std::string(65, 'e'), "");
  const struct {
    std::string path;
    ErrorNumber error;
  } cases[] = {
      {"\\lord\\kelmoor\\kelmoor.exe", kOk},
      {"\\lord\\kelmoor\\kelmoor.exe", kFileNotFound},
      {"\\lord\\nodir\\kelmoor.exe", kPathNotFound},
      {"\\lord\\kelmoor\\ro.exe", kAccessDenied},
      {"\\lord\\kelmoor", kAccessDenied},
      {"\\lord\\kelmoor\\", kPathNotFound},
      {"\\lord\\kelmoor\\" + std::string(66, 'e'), kPathNotFound},  // 80 characters
      {"\\lord\\kelmoor\\" + std::string(65, 'e'), kOk},
      {std::string("\\lord\\kelmoor\\ro.exe\0", 21), kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(EraseFile(c.path), c.error);
  }
  EXPECT_EQ(Names("c/LORD/KELMOOR"), (std::vector<std::string>{"RO.EXE", std::string(66, 'e')}));
}

// Looks of the host at entries called g_looked_name.
std::string g_looked_name;
int g_looks = 0;
int CountLooks(int dir, const char* path, struct stat* st, int flags) {
  if (g_looked_name == path) ++g_looks;
  return kHostDefaults.fstatat(dir, path, st, flags);
}

// An erase right after the attribute query of the same path (a file removed
// if present) takes the entry the query found, with the same rules; after
// any other operation it looks again.
TEST_F(DosFilesTest, AnEraseRightAfterTheAttributeQueryTakesWhatItFound) {
  const std::string long_name(66, 'e');
  const struct {
    std::string path, name;
    ErrorNumber error;
    int looks;  // of the last name, by the erase
  } cases[] = {
      {"\\lord\\kelmoor\\kelmoor.exe", "kelmoor.exe", kOk, 0},
      {"\\lord\\kelmoor\\ro.exe", "ro.exe", kAccessDenied, 0},
      {"\\lord\\kelmoor", "kelmoor", kAccessDenied, 0},
      {"\\lord\\kelmoor\\" + long_name, long_name, kPathNotFound, 0},  // 80 characters
      {"\\lord\\kelmoor\\none.exe", "none.exe", kFileNotFound, 1},    // nothing found to take
  };
  Put("c/LORD/KELMOOR/KELMOOR.EXE", "mz");
  Put("c/LORD/KELMOOR/RO.EXE", "mz");
  MakeReadOnly("c/LORD/KELMOOR/RO.EXE");
  Put("c/LORD/KELMOOR/" + long_name, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    unsigned attributes = 0;
    (void)GetEntryAttributes(c.path, attributes);
    g_looked_name = c.name;
    g_looks = 0;
    host_calls.fstatat = CountLooks;
    EXPECT_EQ(EraseFile(c.path), c.error);
    host_calls = kHostDefaults;
    EXPECT_EQ(g_looks, c.looks);
  }
  EXPECT_EQ(Names("c/LORD/KELMOOR"), (std::vector<std::string>{"RO.EXE", long_name}));

  // An operation in between, or another path, and the erase sees the file
  // as it is now: made read-only meanwhile, it stays.
  const std::function<void()> between[] = {
      [] { unsigned a = 0; (void)GetEntryAttributes("\\lord", a); },
      [] { EXPECT_EQ(EraseFile("\\lord\\kelmoor\\none.exe"), kFileNotFound); },
      [] {},
  };
  for (std::size_t i = 0; i < std::size(between); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Put("c/LORD/KELMOOR/A.EXE", "mz");
    unsigned attributes = 0;
    ASSERT_EQ(GetEntryAttributes(i == 2 ? "\\lord\\kelmoor\\A.exe" : "\\lord\\kelmoor\\a.exe", attributes), kOk);
    MakeReadOnly("c/LORD/KELMOOR/A.EXE");
    between[i]();
    EXPECT_EQ(EraseFile("\\lord\\kelmoor\\a.exe"), kAccessDenied);
    EXPECT_TRUE(fs::exists(Host("c/LORD/KELMOOR/A.EXE")));
    chmod(Host("c/LORD/KELMOOR/A.EXE").c_str(), 0644);
  }
}

// The target's host entry, whatever letter case the program used, takes
// the new bytes and keeps its permission bits and owner.
struct ReplaceCase {
  const char* name;
  const char* from_host;  // below the top folder
  const char* from_dos;
};

TEST_F(DosFilesTest, ReplaceFileKeepsTheTargetsNameModeAndOwner) {
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  fs::create_directory_symlink(other, Host("c/SHM"));
  const ReplaceCase cases[] = {
      {"same directory", "c/LORD/TEMP.FIL", "temp.fil"},
      {"other directory", "c/LORD/KELMOOR/TEMP.FIL", "kelmoor\\temp.fil"},
      {"other drive", "d/DATA/TEMP.FIL", "D:\\data\\temp.fil"},
      {"other host file system", "c/SHM/TEMP.FIL", "\\shm\\temp.fil"},
  };
  ASSERT_EQ(ChangeDir("\\LORD"), kOk);
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
    chmod(Host("c/LORD/3RDPARTY.DAT").c_str(), 0640);
    ASSERT_EQ(chown(Host("c/LORD/3RDPARTY.DAT").c_str(), 1234, 4321), 0);
    ASSERT_EQ(Replace(c.from_dos, "C:\\lord\\3rdparty.dat"), kOk);
    EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new list\r\n");
    EXPECT_FALSE(fs::exists(Host(c.from_host)));
    EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}))
        << "no second file beside the target";
    EXPECT_TRUE(fs::is_empty(other));
    struct stat st {};
    ASSERT_EQ(stat(Host("c/LORD/3RDPARTY.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
}

// Between two drives on one host file system the new list is renamed into
// place (it keeps its inode); only another file system makes it a copy.
TEST_F(DosFilesTest, ReplaceFileRenamesBetweenDrivesOfOneFileSystem) {
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  MapDrives({{'C', top_ / "c"}, {'D', top_ / "d"}, {'S', other}}, top_ / "c");
  const struct {
    const char* from_host;
    const char* from_dos;
    bool renamed;
  } cases[] = {
      {"d/DATA/TEMP.FIL", "D:\\DATA\\TEMP.FIL", true},
      {"c/LORD/KELMOOR/TEMP.FIL", "C:\\LORD\\KELMOOR\\TEMP.FIL", true},
      {"", "S:\\TEMP.FIL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from_dos);
    Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
    const fs::path from = *c.from_host ? Host(c.from_host) : other / "TEMP.FIL";
    struct stat fresh {};
    ASSERT_EQ(Replace(c.from_dos, "C:\\LORD\\3RDPARTY.DAT", "new list\r\n",
                      [&] { ASSERT_EQ(stat(from.c_str(), &fresh), 0); }),
              kOk);
    struct stat now {};
    ASSERT_EQ(stat(Host("c/LORD/3RDPARTY.DAT").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == fresh.st_ino && now.st_dev == fresh.st_dev, c.renamed);
    EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new list\r\n");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}));
  }
}

// A host that gets in the way between the checks and the rename.
std::string g_intruder, g_swapped;  // host paths, for SwapInAnotherFile

int FchmodRefused(int, mode_t) {
  errno = EPERM;
  return -1;
}

// Another file takes the new list's name while its mode is handed over.
int SwapInAnotherFile(int fd, mode_t mode) {
  rename(g_intruder.c_str(), g_swapped.c_str());
  return kHostDefaults.fchmod(fd, mode);
}

// The read that finds the end leaves errno set, as a host may after a success.
ssize_t ReadLeavesErrnoSetAtTheEnd(int fd, void* data, size_t size) {
  const ssize_t n = kHostDefaults.read(fd, data, size);
  if (n == 0) errno = EIO;
  return n;
}

TEST_F(DosFilesTest, ReplaceFileOnAHostThatGetsInTheWay) {
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  MapDrives({{'C', top_ / "c"}, {'D', top_ / "d"}, {'S', other}}, top_ / "c");
  const auto defaults = kHostDefaults;
  const struct {
    const char* name;
    const char* from_dos;  // renamed from D:, copied from S:
    fs::path from_host;
    decltype(defaults.fchmod) fchmod;
    decltype(defaults.read) read;
    ErrorNumber error;
    std::string named;  // what the failure is named with
  } cases[] = {
      {"mode refused, renamed", "D:\\DATA\\TEMP.FIL", Host("d/DATA/TEMP.FIL"), FchmodRefused, defaults.read,
       kAccessDenied, "\\lord\\3rdparty.dat: Operation not permitted"},
      {"mode refused, copied", "S:\\TEMP.FIL", other / "TEMP.FIL", FchmodRefused, defaults.read, kAccessDenied,
       "\\lord\\3rdparty.dat: Operation not permitted"},
      {"another file swapped in", "D:\\DATA\\TEMP.FIL", Host("d/DATA/TEMP.FIL"), SwapInAnotherFile, defaults.read,
       kAccessDenied, "\\lord\\3rdparty.dat: Access denied (the file changed under its name)"},
      {"errno set at the end of the copy", "S:\\TEMP.FIL", other / "TEMP.FIL", defaults.fchmod,
       ReadLeavesErrnoSetAtTheEnd, kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
    Put("d/DATA/INTRUDER", "intruder\r\n");
    g_intruder = Host("d/DATA/INTRUDER");
    g_swapped = c.from_host;
    const ErrorNumber error = Replace(c.from_dos, "\\lord\\3rdparty.dat", "new list\r\n", [&] {
      host_calls.fchmod = c.fchmod;
      host_calls.read = c.read;
    });
    const std::string named = DescribeFailure(error);
    host_calls = kHostDefaults;
    EXPECT_EQ(error, c.error);
    if (c.error == kOk) {
      EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new list\r\n");
      EXPECT_FALSE(fs::exists(c.from_host));
    } else {
      EXPECT_EQ(named, c.named);
      EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "old list\r\n");
      EXPECT_TRUE(fs::exists(c.from_host)) << "the copy stays where it was written";
    }
    EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"})) << "no copy left";
    fs::remove(c.from_host);
  }
}

namespace {

// The descriptors open on plain files, of all the process has.
std::set<int> PlainFileDescriptors() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fds.insert(fd);
  }
  return fds;
}

}  // namespace

// The program never reads standard input, so it may be started with it
// closed; descriptor 0 then serves the layer like any other.
TEST_F(DosFilesTest, FilesWorkWithStandardInputClosed) {
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  fs::create_directory_symlink(other, Host("c/SHM"));
  Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  std::set<int> files_before = PlainFileDescriptors();
  files_before.erase(0);
  close(0);
  // The copy written on descriptor 0, and the list read on it, as an
  // uninstall copies it.
  TextReader list;
  TextWriter copy;
  const ErrorNumber created = CreateForWriting(copy, "\\shm\\temp.fil");
  const bool zero_taken = fcntl(0, F_GETFD) >= 0;
  const ErrorNumber opened = OpenForReading(list, "\\lord\\3rdparty.dat");
  const int list_fd = static_cast<int>(list.file.handle);
  bool found = true;
  const ErrorNumber copied = CopyFileLinesUntil(list, copy, "no such line", found);
  const ErrorNumber written = WriteFileLine(copy, "new list");
  const ErrorNumber replaced = ReplaceFile(copy, list);
  std::set<int> files_after = PlainFileDescriptors();
  files_after.erase(saved);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(created, kOk);
  EXPECT_TRUE(zero_taken) << "descriptor 0 is one like any other";
  EXPECT_EQ(opened, kOk);
  EXPECT_GE(list_fd, 0);
  EXPECT_EQ(copied, kOk);
  EXPECT_FALSE(found);
  EXPECT_EQ(written, kOk);
  EXPECT_EQ(replaced, kOk);
  EXPECT_EQ(files_after, files_before) << "the files' descriptors are given back at their close";
  EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "old list\r\nnew list\r\n");
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}));
  EXPECT_TRUE(fs::is_empty(other));
}

// A handle used after its close fails with the number of the DOS
// compilers' runtime error 103, not open. (Reading a file open for writing,
// or writing one open for reading, cannot be asked for: the reader and the
// writer are types of their own.)
TEST_F(DosFilesTest, ClosedHandlesFailWithTheirOwnNumber) {
  Put("c/IN.TXT", "line\r\n");
  TextReader closed_reader;
  TextWriter closed_writer;
  std::string line;
  bool at_end = false;
  EXPECT_EQ(ReadFileLine(closed_reader, line), 103);
  EXPECT_EQ(AtFileEnd(closed_reader, at_end), 103);
  EXPECT_EQ(CloseFile(closed_reader), 103);
  EXPECT_EQ(WriteFileText(closed_writer, "x"), 103);
  EXPECT_EQ(WriteFileLine(closed_writer, "x"), 103);
  EXPECT_EQ(SyncFile(closed_writer), 103);
  EXPECT_EQ(CloseFile(closed_writer), 103);
  ASSERT_EQ(OpenForReading(reader_, "IN.TXT"), kOk);
  EXPECT_EQ(CloseFile(reader_), kOk);
  EXPECT_EQ(CloseFile(reader_), 103) << "closed twice";
  ASSERT_EQ(CreateForWriting(writer_, "OUT.TXT"), kOk);
  EXPECT_EQ(CloseFile(writer_), kOk);
  EXPECT_EQ(CloseFile(writer_), 103) << "closed twice";
  EXPECT_EQ(Get("c/IN.TXT"), "line\r\n");
  EXPECT_EQ(Get("c/OUT.TXT"), "");

  // The commit of a replacement, and the list's: only what is open is put in place.
  PendingReplacement replacement, never_made;
  ASSERT_EQ(CreateReplacement(replacement, "IN.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(replacement.text, "new"), kOk);
  EXPECT_EQ(CommitReplacement(never_made), 103);
  EXPECT_EQ(CommitReplacement(replacement), kOk);
  EXPECT_EQ(CommitReplacement(replacement), 103) << "committed twice";
  EXPECT_EQ(Get("c/IN.TXT"), "new\r\n");
  TextReader list;
  TextWriter appended;
  ASSERT_EQ(OpenForReading(list, "IN.TXT"), kOk);
  EXPECT_EQ(ReplaceFile(closed_writer, list), 103);
  ASSERT_EQ(OpenForAppending(appended, "OUT.TXT"), kOk);
  EXPECT_EQ(ReplaceFile(appended, list), 103) << "only a file made anew takes the list's place";
  // The install's steps and the raw copies, with either side closed.
  EXPECT_EQ(StartAppending(closed_writer), 103);
  EXPECT_EQ(FlushReplacement(never_made), 103);
  EXPECT_EQ(CreateCopyBeside(closed_writer, closed_reader), 103);
  EXPECT_EQ(FlushNewCopy(closed_writer, list), 103);
  EXPECT_EQ(FlushNewCopy(appended, list), 103) << "only a file made anew is the list's copy";
  for (TextWriter* to : {&closed_writer, &appended}) {
    for (TextReader* from : {&closed_reader, &list}) {
      if (to == &appended && from == &list) continue;
      EXPECT_EQ(CopyAsAppendKeeps(*from, *to), 103);
      EXPECT_EQ(CopyFromEarlyMark(*from, *to), 103);
    }
  }
  EXPECT_EQ(CloseFile(appended), kOk);
  EXPECT_EQ(CloseFile(list), kOk);
  EXPECT_EQ(Get("c/IN.TXT"), "new\r\n");
}

TEST_F(DosFilesTest, ReplaceFileRefusesBeforeTouchingAnything) {
  Put("c/LORD/RO.DAT", "old");
  MakeReadOnly("c/LORD/RO.DAT");
  Put("c/LORD/LIST.DAT", "list");
  const struct {
    const char* copy;
    const char* list;
    ErrorNumber error;
  } cases[] = {
      {"temp.fil", "\\lord\\ro.dat", kAccessDenied},
      {"temp.fil", "\\lord\\kelmoor", kAccessDenied},
      {"temp.fil", "\\lord\\missing.dat", kFileNotFound},
      {"temp.fil", "\\nodir\\list.dat", kPathNotFound},
      // The copy made anew in the list's own place: the list's name is no
      // longer the file read.
      {"\\lord\\list.dat", "\\lord\\list.dat", kAccessDenied},
      {"\\LORD\\LIST.DAT", "\\lord\\List.Dat", kAccessDenied},
      {"\\nodir\\temp.fil", "\\lord\\list.dat", kPathNotFound},
      {"\\lord\\kelmoor", "\\lord\\list.dat", kAccessDenied},
      {"Z:\\temp.fil", "\\lord\\list.dat", kPathNotFound},
      {"temp.fil", "Z:\\list.dat", kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.copy) + " -> " + c.list);
    Put("c/LORD/LIST.DAT", "list");
    EXPECT_EQ(Replace(c.copy, c.list, "new"), c.error);
    EXPECT_EQ(Get("c/LORD/RO.DAT"), "old");
    std::vector<std::string> names = Names("c/LORD");
    std::erase(names, "LIST.DAT");
    EXPECT_EQ(names, (std::vector<std::string>{"KELMOOR", "RO.DAT"})) << "no copy beside the list";
  }
  EXPECT_EQ(Get("c/temp.fil"), "new") << "the copy stays where it was written";
}

// --- What a failure is named with -----------------------------------------

// Each failure keeps the DOS path as given and the host's reason, or the
// DOS rule's where no host call failed, for the line a stop writes.
TEST_F(DosFilesTest, EachFailureIsNamedWithItsReason) {
  Put("c/LORD/RO.DAT", "old");
  MakeReadOnly("c/LORD/RO.DAT");
  Put("c/TEMP.FIL", "new");
  const std::string long_path = "\\lord\\" + std::string(74, 'e');  // 80 characters
  const struct {
    const char* what;
    std::function<ErrorNumber()> op;
    std::string named;
  } cases[] = {
      {"erase read-only", [] { return EraseFile("\\lord\\ro.dat"); }, "\\lord\\ro.dat: Access denied (read-only)"},
      {"append read-only", [this] { return OpenForAppending(writer_, "\\LORD\\RO.DAT"); },
       "\\LORD\\RO.DAT: Access denied (read-only)"},
      {"open a directory", [this] { return OpenForReading(reader_, "\\lord"); }, "\\lord: Access denied (a directory)"},
      {"create the root", [this] { return CreateForWriting(writer_, "\\"); }, "\\: Access denied (the drive's root)"},
      {"missing file", [this] { return OpenForReading(reader_, "\\lord\\missing.dat"); },
       "\\lord\\missing.dat: No such file or directory"},
      {"missing step", [this] { return OpenForReading(reader_, "\\nodir\\x"); }, "\\nodir\\x: No such file or directory"},
      {"file as a step", [this] { return OpenForReading(reader_, "\\lord\\ro.dat\\x"); },
       "\\lord\\ro.dat\\x: Not a directory"},
      {"too long", [&] { return EraseFile(long_path); }, long_path + ": Path not found (longer than 79 characters)"},
      {"double separator", [] { return EraseFile("\\lord\\\\ro.dat"); },
       "\\lord\\\\ro.dat: Path not found (malformed path)"},
      {"no such drive", [] { return EraseFile("Z:\\x"); }, "Z:\\x: Path not found (no such drive)"},
      {"invalid drive", [] { return ChangeDir("Z:"); }, "Z:: Invalid drive"},
      {"current directory", [] { return RemoveDir("\\"); }, "\\: Cannot remove the current directory"},
      {"the list made anew under the copy", [this] { return Replace("temp.fil", "TEMP.FIL"); },
       "TEMP.FIL: Access denied (the file changed under its name)"},
      {"no name after the drive", [] { return EraseFile("C:"); }, "C:: Path not found (no name given)"},
      {"a read for the end check fails after work on another file",
       [this] {
         Put("c/LORD/LIST.DAT", "a\r\n");
         TextWriter other;
         if (OpenForReading(reader_, "\\lord\\list.dat") != kOk || CreateForWriting(other, "\\out.txt") != kOk ||
             CloseFile(other) != kOk) {
           return kOk;
         }
         host_calls.read = ReadMeetsABadSector;
         bool at_end = false;
         const ErrorNumber error = AtFileEnd(reader_, at_end);
         host_calls = kHostDefaults;
         return error;
       },
       "\\lord\\list.dat: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ErrorNumber error = c.op();
    ASSERT_NE(error, kOk);
    EXPECT_EQ(DescribeFailure(error), c.named);
  }
  // No failure outlives its operation: after one that succeeds nothing is named.
  const ErrorNumber refused = EraseFile("\\lord\\ro.dat");
  ASSERT_EQ(ChangeDir("\\lord"), kOk);
  EXPECT_EQ(DescribeFailure(refused), "Access denied");
}

// --- Attributes -----------------------------------------------------------

TEST_F(DosFilesTest, GetEntryAttributes) {
  Put("c/LORD/FILE.TXT", "");
  Put("c/LORD/RO.TXT", "");
  MakeReadOnly("c/LORD/RO.TXT");
  Put("c/LORD/.hidden", "");
  fs::create_directory(Host("c/LORD/RODIR"));
  chmod(Host("c/LORD/RODIR").c_str(), 0555);
  const std::string deep_name(120, 'd');
  fs::create_directory(Host("c/LORD/" + deep_name));
  const struct {
    std::string path;
    ErrorNumber error;
    unsigned attributes;
  } cases[] = {
      {"\\lord\\file.txt", kOk, kAttrArchive},
      {"\\lord\\ro.txt", kOk, kAttrArchive | kAttrReadOnly},
      {"\\lord\\.HIDDEN", kOk, kAttrArchive | kAttrHidden},
      {"\\lord\\kelmoor", kOk, kAttrDirectory},
      {"\\lord\\rodir", kOk, kAttrDirectory | kAttrReadOnly},
      {"\\lord\\" + deep_name, kOk, kAttrDirectory},  // no 79-character limit here
      {"\\", kOk, kAttrDirectory},
      {"\\lord\\missing", kFileNotFound, 0},
      {"\\nodir\\file.txt", kPathNotFound, 0},
      {"\\lord\\file.txt\\x", kPathNotFound, 0},
      {"Z:\\lord\\file.txt", kPathNotFound, 0},
      {std::string("\\lord\\file.txt\0", 15), kPathNotFound, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    unsigned attributes = 999;
    ASSERT_EQ(GetEntryAttributes(c.path, attributes), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(attributes, c.attributes);
    }
  }
}

// --- Directories ----------------------------------------------------------

// Drive A: is a drive like any other once it is mapped.
TEST_F(DosFilesTest, ChangeDirReachesDriveA) {
  fs::create_directories(Host("a/GAMES"));
  MapDrives({{'A', top_ / "a"}, {'C', top_ / "c"}}, top_ / "c");
  ASSERT_EQ(ChangeDir("a:\\games"), kOk);
  EXPECT_EQ(GetCurrentDir(), "A:\\GAMES");
  EXPECT_EQ(fs::current_path(), Host("a/GAMES"));
  ASSERT_EQ(ChangeDir("C:"), kOk);
  ASSERT_EQ(ChangeDir("A:"), kOk);
  EXPECT_EQ(GetCurrentDir(), "A:\\GAMES");
}

TEST_F(DosFilesTest, GetCurrentDirShowsTheHostSpelling) {
  EXPECT_EQ(GetCurrentDir(), "C:\\");
  ASSERT_EQ(ChangeDir("c:lord\\kelmoor"), kOk);
  EXPECT_EQ(GetCurrentDir(), "C:\\LORD\\KELMOOR");
  EXPECT_EQ(fs::current_path(), Host("c/LORD/KELMOOR"));
  ASSERT_EQ(ChangeDir("d:"), kOk);
  EXPECT_EQ(GetCurrentDir(), "D:\\");
  EXPECT_EQ(fs::current_path(), Host("d"));
}

struct ChangeDirCase {
  std::string path;
  ErrorNumber error;
  std::string current_after;  // GetCurrentDir afterwards
};

TEST_F(DosFilesTest, ChangeDir) {
  const std::string long_name(126, 'L');  // "\" and the name: 127 characters
  fs::create_directory(Host("c/" + long_name));
  fs::create_directory(Host("c/" + long_name + "X"));
  Put("c/LORD/FILE.TXT", "");
  const ChangeDirCase cases[] = {
      {"", kOk, "C:\\LORD"},
      {"C:", kOk, "C:\\LORD"},
      {"D:", kOk, "D:\\DATA"},
      {"C:", kOk, "C:\\LORD"},
      {"Q:", kInvalidDrive, "C:\\LORD"},
      {"q:\\lord", kInvalidDrive, "C:\\LORD"},
      {"1:\\", kInvalidDrive, "C:\\LORD"},
      {"kelmoor", kOk, "C:\\LORD\\KELMOOR"},
      {"..\\..\\..", kOk, "C:\\"},
      {"lord\\kelmoor\\", kOk, "C:\\LORD\\KELMOOR"},
      {"\\", kOk, "C:\\"},
      {"lord\\file.txt", kPathNotFound, "C:\\"},
      {"lord\\\\kelmoor", kPathNotFound, "C:\\"},
      {"nodir", kPathNotFound, "C:\\"},
      {"D:\\nodir", kPathNotFound, "D:\\DATA"},  // the drive change stays
      {"c:\\lord", kOk, "C:\\LORD"},
      {"\\" + long_name, kOk, "C:\\" + long_name},
      {"\\" + long_name + "X", kPathNotFound, "C:\\" + long_name},
      {std::string("\\lord\0", 6), kPathNotFound, "C:\\" + long_name},
  };
  ASSERT_EQ(ChangeDir("D:\\data"), kOk);
  ASSERT_EQ(ChangeDir("C:\\LORD"), kOk);
  for (const ChangeDirCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ChangeDir(c.path), c.error);
    EXPECT_EQ(GetCurrentDir(), c.current_after);
  }
}

// Folders entered, counted through the seam (those opened by name for a
// way, not the copies of a held one).
int g_entered = 0;
int CountEntered(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_PATH) != 0 && std::string_view(path) != "." && std::string_view(path) != "..") ++g_entered;
  return kHostDefaults.openat(dir, path, flags, mode);
}

// Back up to a folder of the current directory, the folder held is taken
// again, but only while its name still is that folder; another drive's
// letter, or the current one's, changes nothing more.
TEST_F(DosFilesTest, ChangeDirUpTheCurrentDirectoryTakesItsFoldersAgain) {
  const struct {
    const char* what;
    const char* path;
    bool replaced;  // the host's LORD made anew first
    int entered;
  } cases[] = {
      {"by the drive's path", "C:\\LORD", false, 0},
      {"in another letter case", "c:\\lord", false, 0},
      {"from the root", "\\LORD", false, 0},
      {"a folder made anew under the name", "C:\\LORD", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ChangeDir("C:\\LORD\\KELMOOR"), kOk);
    if (c.replaced) {
      fs::rename(Host("c/LORD"), Host("c/OLD"));
      fs::create_directories(Host("c/LORD/KELMOOR"));
    }
    g_entered = 0;
    host_calls.openat = CountEntered;
    EXPECT_EQ(ChangeDir(c.path), kOk);
    host_calls = kHostDefaults;
    EXPECT_EQ(g_entered, c.entered);
    EXPECT_EQ(GetCurrentDir(), "C:\\LORD");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), Host("c/LORD")));
    if (c.replaced) {
      fs::remove_all(Host("c/LORD"));
      fs::rename(Host("c/OLD"), Host("c/LORD"));
    }
  }
}

// A step of a path spelt as the current directory's folder there is the
// folder held, without a look at the host; any other spelling is looked up
// (and still reaches the held folder where it names it).
TEST_F(DosFilesTest, StepsAlongTheCurrentDirectoryAreItsHeldFolders) {
  Put("c/LORD/FILE.TXT", "x");
  const struct {
    const char* path;
    const char* looked;
    int looks;
  } cases[] = {
      {"C:\\LORD\\FILE.TXT", "LORD", 0},
      {"\\LORD\\FILE.TXT", "LORD", 0},
      {"C:\\lord\\FILE.TXT", "lord", 1},
      {"C:\\LORD\\KELMOOR\\..\\FILE.TXT", "KELMOOR", 0},
  };
  ASSERT_EQ(ChangeDir("C:\\LORD\\KELMOOR"), kOk);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    g_looked_name = c.looked;
    g_looks = 0;
    host_calls.fstatat = CountLooks;
    unsigned attributes = 0;
    EXPECT_EQ(GetEntryAttributes(c.path, attributes), kOk);
    host_calls = kHostDefaults;
    EXPECT_EQ(g_looks, c.looks);
  }
}

TEST_F(DosFilesTest, HostWorkingDirectoryFollowsTheCurrentDirectory) {
  ASSERT_EQ(ChangeDir("D:\\DATA"), kOk);
  EXPECT_EQ(fs::current_path(), Host("d/DATA"));
  EXPECT_EQ(ChangeDir("C:\\nodir"), kPathNotFound);
  EXPECT_EQ(fs::current_path(), Host("c"));
}

TEST_F(DosFilesTest, RemoveDir) {
  fs::create_directories(Host("c/LORD/EMPTY"));
  fs::create_directories(Host("c/LORD/KELMOOR/SUB"));
  Put("c/LORD/FILE.TXT", "");
  const std::string long_name(126, 'R');
  fs::create_directories(Host("c/" + long_name + "X"));
  ASSERT_EQ(ChangeDir("D:\\DATA"), kOk);
  ASSERT_EQ(ChangeDir("C:\\LORD\\KELMOOR\\SUB"), kOk);
  const struct {
    std::string path;
    ErrorNumber error;
  } cases[] = {
      {"\\lord\\empty", kOk},
      {"\\lord\\empty", kPathNotFound},
      {"\\lord\\kelmoor", kAccessDenied},
      {".", kCurrentDirectory},
      {"c:\\LORD\\kelmoor\\sub\\", kCurrentDirectory},
      {"D:\\data", kCurrentDirectory},  // the current directory of its own drive
      {"\\", kAccessDenied},            // a root is refused where it is not current too
      {"D:\\", kAccessDenied},
      {"\\lord\\file.txt", kPathNotFound},
      {"\\nodir\\x", kPathNotFound},
      {"", kPathNotFound},
      {"\\" + long_name + "X", kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoveDir(c.path), c.error);
  }
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"FILE.TXT", "KELMOOR"}));
  EXPECT_TRUE(fs::exists(Host("d/DATA")));
  EXPECT_TRUE(fs::exists(Host("c/" + long_name + "X")));
}

// Nested folders of DOS names below a drive's root, "\\AAAAAAAA\\BBBBBBBB...",
// `length` characters long.
std::string DeepPath(std::size_t length) {
  std::string path;
  for (char name = 'A'; path.size() < length; ++name) {
    const std::size_t left = length - path.size();
    std::size_t take = std::min<std::size_t>(left, 9);
    if (left - take == 1) take = 8;  // no lone backslash at the end
    path += '\\' + std::string(take - 1, name);
  }
  return path;
}

// The limits count every character of the path as given, the drive letter
// and its colon too: 127 for a directory to change to or remove, 79 for a
// file. One more is refused as a path not found, and nothing is done.
TEST_F(DosFilesTest, PathLimitsCountTheDriveLetter) {
  const auto make_dir = [this](const std::string& host) { fs::create_directories(Host(host)); };
  const auto make_file = [this](const std::string& host) {
    fs::create_directories(Host(host).parent_path());
    Put(host, "bytes\r\n");
  };
  const auto open_for_reading = [](const std::string& path) {
    TextReader f;
    const ErrorNumber e = OpenForReading(f, path);
    if (f.file.open) {
      EXPECT_EQ(CloseFile(f), kOk);
    }
    return e;
  };
  const auto create_for_writing = [](const std::string& path) {
    TextWriter f;
    const ErrorNumber e = CreateForWriting(f, path);
    if (f.file.open) {
      EXPECT_EQ(CloseFile(f), kOk);
    }
    return e;
  };
  const struct {
    const char* what;
    std::size_t limit;
    std::function<void(const std::string&)> arrange;  // given the host path below top_
    std::function<ErrorNumber(const std::string&)> run;
    std::function<bool(const std::string&)> done;  // the host shows the work (none: it shows nothing)
  } operations[] = {
      {"change into a directory", kDirPathMax, make_dir, [](const std::string& p) { return ChangeDir(p); },
       [this](const std::string& host) { return fs::current_path() == Host(host); }},
      {"remove a directory", kDirPathMax, make_dir, [](const std::string& p) { return RemoveDir(p); },
       [this](const std::string& host) { return !fs::exists(Host(host)); }},
      {"open a file", kFilePathMax, make_file, open_for_reading, nullptr},
      {"create a file", kFilePathMax, [](const std::string&) {}, create_for_writing,
       [this](const std::string& host) { return fs::exists(Host(host)); }},
      {"erase a file", kFilePathMax, make_file, [](const std::string& p) { return EraseFile(p); },
       [this](const std::string& host) { return !fs::exists(Host(host)); }},
  };
  for (const auto& op : operations) {
    for (const std::string drive : {"C:", "c:", ""}) {
      for (const std::size_t length : {op.limit, op.limit + 1}) {
        const std::string path = drive + DeepPath(length - drive.size());
        SCOPED_TRACE(std::string(op.what) + ", " + std::to_string(path.size()) + " characters: " + path);
        ASSERT_EQ(path.size(), length);
        std::string host = "c" + path.substr(drive.size());
        std::replace(host.begin(), host.end(), '\\', '/');
        fs::create_directories(Host(host).parent_path());
        op.arrange(host);
        const bool within = length == op.limit;
        EXPECT_EQ(op.run(path), within ? kOk : kPathNotFound);
        if (!within) {
          EXPECT_EQ(DescribeFailure(kPathNotFound),
                    path + ": Path not found (longer than " + std::to_string(op.limit) + " characters)");
        }
        if (op.done) {
          EXPECT_EQ(op.done(host), within);
        }
        ASSERT_EQ(ChangeDir("C:\\"), kOk);
        fs::remove_all(Host("c/" + std::string(8, 'A')));
      }
    }
  }
}

}  // namespace

// --- Hostile leftovers ----------------------------------------------------

namespace {

// What a name in the module folder may hold when a file is made there.
enum class Leftover { None, Plain, LinkOutside, LinkToHostFile, DanglingLink, HardLink, Directory, LinkToDirectory, Fifo, ReadOnly };

struct LeftoverCase {
  const char* name;
  Leftover leftover;
  ErrorNumber error;
};

const LeftoverCase kLeftovers[] = {
    {"nothing", Leftover::None, kOk},
    {"a plain file", Leftover::Plain, kOk},
    {"a link to a file outside every drive", Leftover::LinkOutside, kOk},
    {"a link to the host's list", Leftover::LinkToHostFile, kOk},
    {"a link that leads nowhere", Leftover::DanglingLink, kOk},
    {"a hard link to a file outside every drive", Leftover::HardLink, kOk},
    {"a directory", Leftover::Directory, kAccessDenied},
    {"a link to a directory", Leftover::LinkToDirectory, kAccessDenied},
    {"a FIFO", Leftover::Fifo, kAccessDenied},
    {"a read-only file", Leftover::ReadOnly, kAccessDenied},
};

}  // namespace

class HostileLeftovers : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    victim_ = top_ / "victim.txt";  // outside C: and D:
    Put("victim.txt", "victim\r\n");
    Put("c/LORD/3RDPARTY.DAT", "host list\r\n");
  }
  // Plants `l` as c/LORD/KELMOOR/<name>.
  void Plant(Leftover l, const std::string& name) {
    const fs::path at = Host("c/LORD/KELMOOR/" + name);
    switch (l) {
      case Leftover::None: break;
      case Leftover::Plain: Put("c/LORD/KELMOOR/" + name, "old bytes"); break;
      case Leftover::LinkOutside: fs::create_symlink(victim_, at); break;
      case Leftover::LinkToHostFile: fs::create_symlink("../3RDPARTY.DAT", at); break;
      case Leftover::DanglingLink: fs::create_symlink(top_ / "nowhere", at); break;
      case Leftover::HardLink: fs::create_hard_link(victim_, at); break;
      case Leftover::Directory: fs::create_directory(at); break;
      case Leftover::LinkToDirectory: fs::create_directory_symlink(top_ / "d/DATA", at); break;
      case Leftover::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); break;
      case Leftover::ReadOnly: Put("c/LORD/KELMOOR/" + name, "old bytes"); MakeReadOnly("c/LORD/KELMOOR/" + name); break;
    }
  }
  // The victim and the host's list kept their bytes; the name holds a
  // plain file of its own with `bytes`, or the leftover as planted.
  void ExpectOutcome(const LeftoverCase& c, const std::string& name, const std::string& bytes) {
    EXPECT_EQ(Get("victim.txt"), "victim\r\n");
    EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "host list\r\n");
    const fs::path at = Host("c/LORD/KELMOOR/" + name);
    struct stat st {};
    ASSERT_EQ(lstat(at.c_str(), &st), c.leftover == Leftover::None && c.error != kOk ? -1 : 0);
    if (c.error == kOk) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(Get("c/LORD/KELMOOR/" + name), bytes);
    } else if (c.leftover == Leftover::ReadOnly) {
      EXPECT_EQ(Get("c/LORD/KELMOOR/" + name), "old bytes");
    } else if (c.leftover == Leftover::Fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else if (c.leftover == Leftover::Directory) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else if (c.leftover == Leftover::LinkToDirectory) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
  fs::path victim_;
};

TEST_F(HostileLeftovers, CreateForWritingMakesTheFileAnewAndNeverFollowsALink) {
  for (const LeftoverCase& c : kLeftovers) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Host("c/LORD/KELMOOR/TEMP.FIL"));
    Plant(c.leftover, "TEMP.FIL");
    TextWriter f;
    ASSERT_EQ(CreateForWriting(f, "\\LORD\\KELMOOR\\TEMP.FIL"), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(WriteFileText(f, "new"), kOk);
      EXPECT_EQ(ModeOf("c/LORD/KELMOOR/TEMP.FIL"), 0600u) << "private while it is written";
      EXPECT_EQ(CloseFile(f), kOk);
      EXPECT_EQ(ModeOf("c/LORD/KELMOOR/TEMP.FIL"), 0644u) << "an ordinary file once closed";
    }
    ExpectOutcome(c, "TEMP.FIL", "new");
    EXPECT_EQ(Names("c/LORD/KELMOOR"), (std::vector<std::string>{"TEMP.FIL"}));
  }
}

TEST_F(HostileLeftovers, ReplacementKeepsTheOldBytesUntilItsCommitAndLeavesNoCopy) {
  for (const LeftoverCase& c : kLeftovers) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Host("c/LORD/KELMOOR/KELMOOR.CFG"));
    Plant(c.leftover, "KELMOOR.CFG");
    PendingReplacement f;
    ASSERT_EQ(CreateReplacement(f, "\\LORD\\KELMOOR\\KELMOOR.CFG"), c.error);
    if (c.error == kOk) {
      EXPECT_EQ(WriteFileText(f.text, std::string(300, 'n')), kOk);
      if (c.leftover == Leftover::Plain) {
        EXPECT_EQ(Get("c/LORD/KELMOOR/KELMOOR.CFG"), "old bytes");
      }
      EXPECT_EQ(Names("c/LORD/KELMOOR"),
                c.leftover == Leftover::None ? std::vector<std::string>{} : std::vector<std::string>{"KELMOOR.CFG"})
          << "the temporary file has no name while it is written";
      EXPECT_EQ(CommitReplacement(f), kOk);
      EXPECT_FALSE(f.text.file.held());
    }
    ExpectOutcome(c, "KELMOOR.CFG", std::string(300, 'n'));
    if (c.error == kOk) {
      EXPECT_EQ(ModeOf("c/LORD/KELMOOR/KELMOOR.CFG"), 0644u);
    }
    EXPECT_EQ(Names("c/LORD/KELMOOR"), (std::vector<std::string>{"KELMOOR.CFG"}));
  }
}

// A file system without unnamed files.
int OpenWithoutUnnamedFiles(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return kHostDefaults.openat(dir, path, flags, mode);
}

// A host without /proc, through which an unnamed file would get its name
// (and a pinned file be opened).
bool InProc(const char* path) { return std::string_view(path).starts_with("/proc/"); }
int OpenWithoutProc(int dir, const char* path, int flags, mode_t mode) {
  if (InProc(path)) {
    errno = ENOENT;
    return -1;
  }
  return kHostDefaults.openat(dir, path, flags, mode);
}
int LookWithoutProc(int dir, const char* path, struct stat* st, int flags) {
  if (InProc(path)) {
    errno = ENOENT;
    return -1;
  }
  return kHostDefaults.fstatat(dir, path, st, flags);
}

// No unnamed files, and every name the program would make is taken.
int g_exclusive_opens = 0;
int OpenWithEveryNameTaken(int dir, const char* path, int flags, mode_t mode) {
  if ((flags & O_EXCL) != 0) {
    ++g_exclusive_opens;
    errno = EEXIST;
    return -1;
  }
  return OpenWithoutUnnamedFiles(dir, path, flags, mode);
}

// Where the host cannot give the replacement's bytes a file without a
// name, they go to a hidden file of the program's naming beside the
// target, which takes the target's place at the commit or goes on a failure.
TEST_F(HostileLeftovers, ReplacementWithoutUnnamedFilesGoesUnderANameOfItsOwn) {
  const struct {
    const char* name;
    decltype(kHostDefaults.openat) openat;
    decltype(kHostDefaults.fstatat) fstatat;
  } hosts[] = {
      {"no unnamed files", OpenWithoutUnnamedFiles, kHostDefaults.fstatat},
      {"no /proc", OpenWithoutProc, LookWithoutProc},
  };
  const std::string dos = "\\LORD\\KELMOOR\\KELMOOR.CFG", host = "c/LORD/KELMOOR/KELMOOR.CFG";
  const std::string hidden = ".KELMOOR.CFG.kmsetup-" + std::to_string(getpid()) + "-";
  const std::vector<std::string> only_the_target = {"KELMOOR.CFG"};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.name);
    Put(host, "old bytes");
    host_calls.openat = h.openat;
    host_calls.fstatat = h.fstatat;
    PendingReplacement f;
    ASSERT_EQ(CreateReplacement(f, dos), kOk);
    EXPECT_EQ(WriteFileText(f.text, std::string(300, 'n')), kOk);
    const std::vector<std::string> during = Names("c/LORD/KELMOOR");
    EXPECT_EQ(CommitReplacement(f), kOk);
    host_calls = kHostDefaults;
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].substr(0, hidden.size()), hidden);
    EXPECT_EQ(during[1], "KELMOOR.CFG");
    EXPECT_EQ(Get(host), std::string(300, 'n'));
    EXPECT_EQ(ModeOf(host), 0644u);
    EXPECT_EQ(Names("c/LORD/KELMOOR"), only_the_target);

    // The last text cannot be written at the commit: the old file stays, no copy.
    Put(host, "old bytes");
    host_calls.openat = h.openat;
    host_calls.fstatat = h.fstatat;
    ASSERT_EQ(CreateReplacement(f, dos), kOk);
    EXPECT_EQ(WriteFileText(f.text, "short"), kOk);
    host_calls.write = WriteToFullMedium;
    EXPECT_EQ(CommitReplacement(f), kDiskFull);
    host_calls = kHostDefaults;
    EXPECT_EQ(Get(host), "old bytes");
    EXPECT_EQ(Names("c/LORD/KELMOOR"), only_the_target);
  }

  // Every name taken: a hundred are tried, then the replacement is refused.
  Put(host, "old bytes");
  host_calls.openat = OpenWithEveryNameTaken;
  g_exclusive_opens = 0;
  PendingReplacement f;
  const ErrorNumber refused = CreateReplacement(f, dos);
  host_calls = kHostDefaults;
  EXPECT_EQ(refused, kAccessDenied);
  EXPECT_EQ(DescribeFailure(refused), dos + ": Access denied (no free temporary name)");
  EXPECT_EQ(g_exclusive_opens, 100);
  EXPECT_FALSE(f.text.file.held());
  EXPECT_EQ(Get(host), "old bytes");
  EXPECT_EQ(Names("c/LORD/KELMOOR"), only_the_target);
}

// Opens that reach a FIFO or device for reading or writing (an open that
// only pins it, O_PATH, does not open it).
int g_special_opens = 0;
int OpenCountingSpecialFiles(int dir, const char* path, int flags, mode_t mode) {
  const int fd = kHostDefaults.openat(dir, path, flags, mode);
  struct stat st {};
  if (fd >= 0 && (flags & O_PATH) == 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
    ++g_special_opens;
  return fd;
}

// A FIFO, a link to it and a socket, made in the test's own folder: no
// file to open, erase, create or replace, and the FIFO never opened.
TEST_F(HostileLeftovers, NoFifoOrSocketIsOpenedAsAFile) {
  ASSERT_EQ(mkfifo(Host("c/PIPE").c_str(), 0666), 0);
  fs::create_symlink(Host("c/PIPE"), Host("c/TOPIPE"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Host("c/SOCKET").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  host_calls.openat = OpenCountingSpecialFiles;
  g_special_opens = 0;
  for (const char* path : {"PIPE", "TOPIPE", "SOCKET"}) {
    SCOPED_TRACE(path);
    TextReader r;
    TextWriter w;
    PendingReplacement p;
    EXPECT_EQ(OpenForReading(r, path), kAccessDenied);
    EXPECT_EQ(OpenForAppending(w, path), kAccessDenied);
    EXPECT_FALSE(r.file.held());
    EXPECT_FALSE(w.file.held());
    EXPECT_EQ(EraseFile(path), kAccessDenied);
    if (path[0] != 'T') {
      EXPECT_EQ(CreateForWriting(w, path), kAccessDenied);
      EXPECT_EQ(CreateReplacement(p, path), kAccessDenied);
    }
  }
  // (A new file takes the place of a link: that is the hostile leftovers' case above.)
  Put("c/TEMP.FIL", "new");
  EXPECT_EQ(Replace("TEMP.FIL", "PIPE"), kAccessDenied);
  EXPECT_EQ(Replace("TEMP.FIL", "SOCKET"), kAccessDenied);
  host_calls = kHostDefaults;
  close(listener);
  EXPECT_EQ(g_special_opens, 0);
  EXPECT_TRUE(fs::is_fifo(Host("c/PIPE")));
  EXPECT_TRUE(fs::is_socket(Host("c/SOCKET")));
  EXPECT_EQ(Get("c/TEMP.FIL"), "new");
}

// The machine's null, zero and full devices, made again in the test's own
// folder (drive F:): no file either, never opened and never erased.
TEST_F(HostileLeftovers, NoDeviceIsOpenedAsAFile) {
  fs::create_directory(Host("dev"));
  const std::pair<const char*, unsigned> devices[] = {{"NULL", 3}, {"ZERO", 5}, {"FULL", 7}};
  for (const auto& [name, minor] : devices)
    if (mknod(Host(std::string("dev/") + name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
      GTEST_SKIP() << "cannot make a device here (root makes them): " << std::strerror(errno);
  fs::create_symlink(Host("dev/NULL"), Host("dev/TONULL"));
  MapDrives({{'C', top_ / "c"}, {'F', top_ / "dev"}}, top_ / "c");
  host_calls.openat = OpenCountingSpecialFiles;
  g_special_opens = 0;
  for (const char* path : {"F:\\NULL", "F:\\ZERO", "F:\\FULL", "F:\\TONULL"}) {
    SCOPED_TRACE(path);
    TextReader r;
    TextWriter w;
    PendingReplacement p;
    EXPECT_EQ(OpenForReading(r, path), kAccessDenied);
    EXPECT_EQ(OpenForAppending(w, path), kAccessDenied);
    EXPECT_FALSE(r.file.held());
    EXPECT_FALSE(w.file.held());
    EXPECT_EQ(EraseFile(path), kAccessDenied);
    if (std::string_view(path) != "F:\\TONULL") {
      EXPECT_EQ(CreateForWriting(w, path), kAccessDenied);
      EXPECT_EQ(CreateReplacement(p, path), kAccessDenied);
    }
    EXPECT_FALSE(w.file.held());
  }
  Put("dev/TEMP.FIL", "new");
  EXPECT_EQ(Replace("F:\\TEMP.FIL", "F:\\NULL"), kAccessDenied);
  host_calls = kHostDefaults;
  EXPECT_EQ(g_special_opens, 0);
  for (const auto& [name, minor] : devices) {
    struct stat st {};
    ASSERT_EQ(lstat(Host(std::string("dev/") + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
    EXPECT_EQ(st.st_rdev, makedev(1, minor)) << name;
  }
}

// The fixture's own check: a drive on the machine's devices fails the test
// before anything is mapped (shown on stand-ins of them).
TEST_F(DosFilesTest, ADriveOnTheMachinesOwnFoldersFailsTheTest) {
  const StandInFolders machine(top_);
  for (const fs::path& root : {machine.dev, machine.proc / "self", machine.etc}) {
    SCOPED_TRACE(root);
    EXPECT_NONFATAL_FAILURE(MapDrives({{'C', top_ / "c"}, {'F', root}}, top_ / "c"),
                            "maps a drive onto the machine's own");
    EXPECT_FALSE(Drives().present['F' - 'A']);
  }
}

// The host's list behind a link: the link stays, and the file it leads to
// takes the new bytes in its own folder, with its mode, owner and group.
TEST_F(DosFilesTest, ReplaceFileFollowsALinkedListIntoItsOwnFolder) {
  const struct {
    const char* name;
    const char* temp_host;
    const char* temp_dos;
  } cases[] = {
      {"same drive", "c/LORD/KELMOOR/TEMP.FIL", "\\lord\\kelmoor\\temp.fil"},
      {"other drive", "d/DATA/TEMP.FIL", "D:\\data\\temp.fil"},
  };
  fs::create_directories(Host("c/REAL"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Host("c/LORD/3RDPARTY.DAT"));
    Put("c/REAL/LIST.DAT", "old list\r\n");
    chmod(Host("c/REAL/LIST.DAT").c_str(), 0660);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Host("c/REAL/LIST.DAT").c_str(), 1234, 4321), 0);
    }
    fs::create_symlink("../REAL/LIST.DAT", Host("c/LORD/3RDPARTY.DAT"));
    ASSERT_EQ(Replace(c.temp_dos, "\\lord\\3rdparty.dat"), kOk);
    EXPECT_TRUE(fs::is_symlink(Host("c/LORD/3RDPARTY.DAT")));
    EXPECT_EQ(fs::read_symlink(Host("c/LORD/3RDPARTY.DAT")), "../REAL/LIST.DAT");
    EXPECT_EQ(Get("c/REAL/LIST.DAT"), "new list\r\n");
    EXPECT_EQ(ModeOf("c/REAL/LIST.DAT"), 0660u);
    EXPECT_EQ(Names("c/REAL"), (std::vector<std::string>{"LIST.DAT"}));
    EXPECT_FALSE(fs::exists(Host(c.temp_host)));
    if (geteuid() == 0) {
      struct stat st {};
      ASSERT_EQ(stat(Host("c/REAL/LIST.DAT").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
  }
}

// The owner cannot be handed over: the group still is.
int FchownOwnerRefused(int fd, uid_t owner, gid_t group) {
  if (owner != static_cast<uid_t>(-1)) {
    errno = EPERM;
    return -1;
  }
  return kHostDefaults.fchown(fd, owner, group);
}

TEST_F(DosFilesTest, ReplaceFileKeepsTheGroupWhereTheOwnerIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the list a group of another";
  for (const char* temp : {"c/LORD/TEMP.FIL", "d/DATA/TEMP.FIL"}) {
    SCOPED_TRACE(temp);
    Put("c/LORD/3RDPARTY.DAT", "old\r\n");
    chmod(Host("c/LORD/3RDPARTY.DAT").c_str(), 0660);
    ASSERT_EQ(chown(Host("c/LORD/3RDPARTY.DAT").c_str(), 1234, 4321), 0);
    ASSERT_EQ(Replace(temp[0] == 'c' ? "\\lord\\temp.fil" : "D:\\data\\temp.fil", "\\lord\\3rdparty.dat",
                      "new\r\n", [] { host_calls.fchown = FchownOwnerRefused; }),
              kOk);
    host_calls = kHostDefaults;
    struct stat st {};
    ASSERT_EQ(stat(Host("c/LORD/3RDPARTY.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new\r\n");
  }
}

TEST_F(DosFilesTest, StrayTemporariesOfGoneRunsAreRemoved) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  fs::create_directories(Host("c/REAL"));
  Put("c/REAL/LIST.DAT", "list");
  fs::create_symlink("../REAL/LIST.DAT", Host("c/LORD/3RDPARTY.DAT"));
  const std::vector<std::string> stray = {".3RDPARTY.DAT.kmsetup-" + dead + "-1", ".KELMOOR.CFG.kmsetup-" + dead + "-7"};
  // Not of the program's naming: a live maker, no number, no leading dot,
  // no serial, no name before the mark, a number with a letter in it.
  const std::vector<std::string> kept = {".3RDPARTY.DAT.kmsetup-" + alive + "-1", ".LIST.kmsetup-x-1",
                                         "LIST.kmsetup-" + dead + "-1", ".LIST.kmsetup-" + dead + "-",
                                         ".kmsetup-" + dead + "-1", ".LIST.kmsetup-9999999x-1"};
  for (const char* dir : {"c/LORD/", "c/REAL/"}) {
    for (const std::string& name : stray) Put(dir + name, "copy");
    for (const std::string& name : kept) Put(dir + name, "other");
  }
  fs::create_directory(Host("c/LORD/.DIR.kmsetup-" + dead + "-2"));
  RemoveStrayTemporariesBeside("\\lord\\3rdparty.dat");
  for (const char* dir : {"c/LORD/", "c/REAL/"}) {
    SCOPED_TRACE(dir);
    for (const std::string& name : stray) EXPECT_FALSE(fs::exists(Host(dir + name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(Host(dir + name))) << name;
  }
  EXPECT_TRUE(fs::is_directory(Host("c/LORD/.DIR.kmsetup-" + dead + "-2")));
  EXPECT_EQ(Get("c/REAL/LIST.DAT"), "list");

  // Each look gives its listings back, however often it is made.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  for (int i = 0; i < 100; ++i) RemoveStrayTemporariesBeside("\\lord\\3rdparty.dat");
  const ErrorNumber opened = OpenForReading(reader_, "\\real\\list.dat");
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(opened, kOk) << "descriptors run out";
}

TEST_F(DosFilesTest, EditLockIsHeldByOneRunAtATime) {
  // Another run's lock, as a second open of the folder holds it.
  const int other = open(Host("c/LORD").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(TryLockFolderOf("\\lord\\3rdparty.dat", true), LockState::Busy);
  EXPECT_EQ(TryLockFolderOf("\\lord\\kelmoor\\kelmoor.cfg", false), LockState::Held);
  close(other);
  EXPECT_EQ(TryLockFolderOf("\\lord\\3rdparty.dat", true), LockState::Held);
  EXPECT_EQ(TryLockFolderOf("\\LORD\\LOGNOW.TXT", true), LockState::Held) << "the same folder again";
  const int again = open(Host("c/LORD").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0) << "held for this run";
  UnlockAllFolders();
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "released";
  close(again);
  EXPECT_EQ(TryLockFolderOf("\\lord\\3rdparty.dat", true), LockState::Held);
  const int third = open(Host("c/LORD").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(flock(third, LOCK_EX | LOCK_NB), 0) << "held again after its release";
  close(third);
  UnlockAllFolders();
  EXPECT_EQ(TryLockFolderOf("\\nodir\\x.dat", true), LockState::Held) << "nothing to lock";
  UnlockAllFolders();
}
