// File and directory operations with DOS semantics over temporary drives.
#include "platform/dos_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drives.h"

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
    if (file_.fd >= 0) CloseFile(file_);
    fs::current_path("/");
    for (const fs::path& extra : extra_dirs_) fs::remove_all(extra);
    fs::remove_all(top_);
  }
  void MapDrives(std::initializer_list<std::pair<char, fs::path>> drives, const fs::path& cwd) {
    std::array<std::string, 26> roots;
    for (const auto& [letter, root] : drives) roots[letter - 'A'] = root.string();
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
    EXPECT_EQ(OpenForReading(file_, dos_path), kOk);
    bool at_end = false;
    while (true) {
      EXPECT_EQ(AtFileEnd(file_, at_end), kOk);
      if (at_end) break;
      std::string line;
      EXPECT_EQ(ReadFileLine(file_, line), kOk);
      lines.push_back(line);
      if (lines.size() > 10000) break;
    }
    for (int i = 0; i < 2; ++i) {
      std::string line = "stale";
      EXPECT_EQ(ReadFileLine(file_, line), kOk);
      EXPECT_EQ(line, "");
      EXPECT_EQ(AtFileEnd(file_, at_end), kOk);
      EXPECT_TRUE(at_end);
    }
    EXPECT_EQ(CloseFile(file_), kOk);
    return lines;
  }

  fs::path top_;
  std::vector<fs::path> extra_dirs_;
  TextFile file_;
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
  ASSERT_EQ(OpenForReading(file_, "A.TXT"), kOk);
  std::string line;
  EXPECT_EQ(ReadFileLine(file_, line), kOk);
  EXPECT_EQ(line, "only");
  for (int i = 0; i < 3; ++i) {
    line = "stale";
    EXPECT_EQ(ReadFileLine(file_, line), kOk);
    EXPECT_EQ(line, "");
  }
}

TEST_F(DosFilesTest, WholeLinesAreReadUncut) {
  const std::string big(3 * kReadBufferSize + 17, 'q');
  Put("c/BIG.TXT", big + "\r\n" + big + "\nrest" + kEof + "after");
  ASSERT_EQ(OpenForReading(file_, "BIG.TXT"), kOk);
  std::string line;
  ASSERT_EQ(ReadFileLineWhole(file_, line), kOk);
  EXPECT_EQ(line, big);
  ASSERT_EQ(ReadFileLineWhole(file_, line), kOk);
  EXPECT_EQ(line, big + "\nrest");
  bool at_end = false;
  EXPECT_EQ(AtFileEnd(file_, at_end), kOk);
  EXPECT_TRUE(at_end);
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
    TextFile f;
    EXPECT_EQ(OpenForReading(f, c.path), c.error);
    EXPECT_EQ(f.fd >= 0, c.error == kOk) << "a failed open leaves the file closed";
    if (f.fd >= 0) {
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
  ASSERT_EQ(CreateForWriting(file_, "OUT.TXT"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 0u);
  ASSERT_EQ(WriteFileText(file_, std::string(127, 'a')), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 0u);
  ASSERT_EQ(WriteFileText(file_, "b"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 128u);
  ASSERT_EQ(WriteFileText(file_, std::string(300, 'c')), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 384u);
  ASSERT_EQ(WriteFileLine(file_, ""), kOk);
  ASSERT_EQ(WriteFileLine(file_, "end"), kOk);
  EXPECT_EQ(fs::file_size(Host("c/OUT.TXT")), 384u);
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Get("c/OUT.TXT"),
            std::string(127, 'a') + "b" + std::string(300, 'c') + "\r\nend\r\n");
}

TEST_F(DosFilesTest, EveryByteIsWrittenUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  ASSERT_EQ(CreateForWriting(file_, "BYTES.BIN"), kOk);
  ASSERT_EQ(WriteFileText(file_, all), kOk);
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Get("c/BYTES.BIN"), all);
}

TEST_F(DosFilesTest, FullMediumIsReportedByTheFillingWriteAndByClose) {
  MapDrives({{'C', top_ / "c"}, {'F', "/dev"}}, top_ / "c");
  ASSERT_EQ(CreateForWriting(file_, "F:\\FULL"), kOk);
  EXPECT_EQ(WriteFileText(file_, std::string(127, 'a')), kOk);
  EXPECT_EQ(WriteFileText(file_, "ab"), kDiskFull) << "the write that filled the buffer";
  EXPECT_EQ(WriteFileText(file_, "c"), kOk);
  EXPECT_EQ(CloseFile(file_), kDiskFull) << "the byte left in the buffer";
  EXPECT_EQ(file_.fd, -1) << "closed even though it failed";
  EXPECT_NE(CloseFile(file_), kOk);

  ASSERT_EQ(OpenForAppending(file_, "F:\\full"), kOk);
  EXPECT_EQ(WriteFileLine(file_, "short"), kOk);
  EXPECT_EQ(CloseFile(file_), kDiskFull);
  EXPECT_EQ(file_.fd, -1);
}

TEST_F(DosFilesTest, ShortWriteIsAFullMedium) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 200;
  ASSERT_EQ(CreateForWriting(file_, "LIMIT.TXT"), kOk);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ErrorNumber first = WriteFileText(file_, std::string(128, 'a'));
  const ErrorNumber second = WriteFileText(file_, std::string(128, 'b'));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(first, kOk);
  EXPECT_EQ(second, kDiskFull);
  EXPECT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(fs::file_size(Host("c/LIMIT.TXT")), 200u);
}

TEST_F(DosFilesTest, CreateForWriting) {
  Put("c/LORD/OLD.TXT", "old text\r\n");
  ASSERT_EQ(CreateForWriting(file_, "\\lord\\old.txt"), kOk);
  EXPECT_EQ(Get("c/LORD/OLD.TXT"), "") << "cut before anything is written";
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"KELMOOR", "OLD.TXT"}));

  ASSERT_EQ(CreateForWriting(file_, "\\lord\\New.Cfg"), kOk);
  ASSERT_EQ(CloseFile(file_), kOk);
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
    TextFile f;
    EXPECT_EQ(CreateForWriting(f, c.path), c.error);
    EXPECT_EQ(f.fd, -1);
  }
  EXPECT_EQ(Get("c/RO.TXT"), "keep");
  EXPECT_EQ(Names("c"), (std::vector<std::string>{"LORD", "RO.TXT"}));
}

// A name that is a link to a file not yet there creates that file; where the
// link's folder is missing, the place is not found (3), not the file (2).
TEST_F(DosFilesTest, CreateForWritingThroughALinkToANewFile) {
  fs::create_symlink(Host("d/DATA/NEW.TXT"), Host("c/LORD/TO-NEW.TXT"));
  fs::create_symlink(Host("d/GONE/NEW.TXT"), Host("c/LORD/TO-GONE.TXT"));
  ASSERT_EQ(CreateForWriting(file_, "\\lord\\to-new.txt"), kOk);
  ASSERT_EQ(WriteFileLine(file_, "via the link"), kOk);
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Get("d/DATA/NEW.TXT"), "via the link\r\n");

  TextFile f;
  EXPECT_EQ(CreateForWriting(f, "\\lord\\to-gone.txt"), kPathNotFound);
  EXPECT_EQ(f.fd, -1);
  EXPECT_FALSE(fs::exists(Host("d/GONE")));
}

// A handle still open when it is opened anew is dropped first, as the end
// of the process would drop it: its buffered text goes nowhere, and its
// descriptor is given back, however often that happens.
TEST_F(DosFilesTest, OpeningAnOpenHandleDropsItFirst) {
  Put("c/OLD.TXT", "old\r\n");
  ASSERT_EQ(CreateForWriting(file_, "FIRST.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(file_, "buffered, never written"), kOk);
  ASSERT_EQ(CreateForWriting(file_, "SECOND.TXT"), kOk);
  ASSERT_EQ(WriteFileLine(file_, "second"), kOk);
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Get("c/FIRST.TXT"), "");
  EXPECT_EQ(Get("c/SECOND.TXT"), "second\r\n");

  ASSERT_EQ(CreateForWriting(file_, "THIRD.TXT"), kOk);
  ASSERT_EQ(WriteFileText(file_, "half a line"), kOk);
  ASSERT_EQ(OpenForReading(file_, "OLD.TXT"), kOk);
  std::string line;
  ASSERT_EQ(ReadFileLine(file_, line), kOk);
  EXPECT_EQ(line, "old");
  ASSERT_EQ(CloseFile(file_), kOk);
  EXPECT_EQ(Get("c/THIRD.TXT"), "");

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  ErrorNumber worst = kOk;
  for (int i = 0; i < 200 && worst == kOk; ++i) worst = OpenForReading(file_, "OLD.TXT");
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(worst, kOk) << "descriptors run out";
  EXPECT_EQ(CloseFile(file_), kOk);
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
    ASSERT_EQ(OpenForAppending(file_, "\\lord\\lognow.txt"), kOk);
    EXPECT_EQ(file_.ends_with_line_end, c.ends_with_line_end);
    ASSERT_EQ(WriteFileLine(file_, "NEW"), kOk);
    ASSERT_EQ(CloseFile(file_), kOk);
    EXPECT_EQ(Get("c/LORD/LOGNOW.TXT"), c.after);
  }
}

TEST_F(DosFilesTest, OpenForAppendingFailuresChangeNothing) {
  Put("c/LORD/RO.DAT", "a\r\n" + kEof);
  MakeReadOnly("c/LORD/RO.DAT");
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
    TextFile f;
    EXPECT_EQ(OpenForAppending(f, c.path), c.error);
    EXPECT_EQ(f.fd, -1);
  }
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"KELMOOR", "RO.DAT"}));
  EXPECT_EQ(Get("c/LORD/RO.DAT"), "a\r\n" + kEof);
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

TEST_F(DosFilesTest, RenameFileMovesWithinADrive) {
  Put("c/LORD/KELMOOR/TEMP.FIL", "list");
  ASSERT_EQ(RenameFile("\\lord\\kelmoor\\temp.fil", "\\Lord\\3rdParty.Dat"), kOk);
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3rdParty.Dat", "KELMOOR"}));
  EXPECT_EQ(Get("c/LORD/3rdParty.Dat"), "list");
}

TEST_F(DosFilesTest, RenameFileFailures) {
  Put("c/A.TXT", "a");
  Put("c/B.TXT", "b");
  // C:\SHM lies on another host file system than the rest of C:.
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  fs::create_directory_symlink(other, Host("c/SHM"));
  const struct {
    const char* from;
    const char* to;
    ErrorNumber error;
  } cases[] = {
      {"a.txt", "b.txt", kAccessDenied},
      {"a.txt", "B.tXt", kAccessDenied},
      {"a.txt", "A.TXT", kAccessDenied},
      {"a.txt", "lord", kAccessDenied},
      {"missing.txt", "c.txt", kFileNotFound},
      {"\\nodir\\a.txt", "c.txt", kPathNotFound},
      {"a.txt", "\\nodir\\c.txt", kPathNotFound},
      {"a.txt", "D:\\c.txt", kNotSameDevice},
      {"D:\\DATA\\none", "c.txt", kNotSameDevice},
      {"a.txt", "\\shm\\a.txt", kNotSameDevice},  // host says EXDEV
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(RenameFile(c.from, c.to), c.error);
  }
  EXPECT_EQ(Get("c/A.TXT"), "a");
  EXPECT_EQ(Get("c/B.TXT"), "b");
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_TRUE(fs::is_empty(Host("d/DATA")));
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
    Put(c.from_host, "new list\r\n");
    ASSERT_EQ(ReplaceFile(c.from_dos, "C:\\lord\\3rdparty.dat"), kOk);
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

// The program never reads standard input, so it may be started with it
// closed; a file then gets descriptor 0 and works like any other.
TEST_F(DosFilesTest, FilesWorkWithStandardInputClosed) {
  const fs::path other = fs::path("/dev/shm") / top_.filename();
  fs::create_directories(other);
  extra_dirs_.push_back(other);
  fs::create_directory_symlink(other, Host("c/SHM"));
  Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  const ErrorNumber created = CreateForWriting(file_, "\\shm\\temp.fil");
  const int fd = file_.fd;
  const ErrorNumber written = WriteFileLine(file_, "new list");
  const ErrorNumber closed = CloseFile(file_);
  const ErrorNumber replaced = ReplaceFile("\\shm\\temp.fil", "\\lord\\3rdparty.dat");
  const bool zero_free = fcntl(0, F_GETFD) < 0;
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(created, kOk);
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(written, kOk);
  EXPECT_EQ(closed, kOk);
  EXPECT_TRUE(zero_free) << "the file's descriptor is given back at its close";
  EXPECT_EQ(replaced, kOk);
  EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new list\r\n");
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}));
  EXPECT_TRUE(fs::is_empty(other));
}

// A handle used the wrong way fails with the numbers of the DOS compilers'
// runtime errors: 103 not open, 104 not open for reading, 105 not open for
// writing.
TEST_F(DosFilesTest, MisusedHandlesFailWithTheirOwnNumbers) {
  Put("c/IN.TXT", "line\r\n");
  TextFile closed, reader, writer;
  ASSERT_EQ(OpenForReading(reader, "IN.TXT"), kOk);
  ASSERT_EQ(CreateForWriting(writer, "OUT.TXT"), kOk);
  std::string line;
  bool at_end = false;
  EXPECT_EQ(ReadFileLine(closed, line), 103);
  EXPECT_EQ(ReadFileLineWhole(closed, line), 103);
  EXPECT_EQ(AtFileEnd(closed, at_end), 103);
  EXPECT_EQ(WriteFileText(closed, "x"), 103);
  EXPECT_EQ(WriteFileLine(closed, "x"), 103);
  EXPECT_EQ(CloseFile(closed), 103);
  EXPECT_EQ(ReadFileLine(writer, line), 104);
  EXPECT_EQ(AtFileEnd(writer, at_end), 104);
  EXPECT_EQ(WriteFileText(reader, "x"), 105);
  EXPECT_EQ(WriteFileLine(reader, "x"), 105);
  EXPECT_EQ(CloseFile(reader), kOk);
  EXPECT_EQ(CloseFile(reader), 103) << "closed twice";
  EXPECT_EQ(CloseFile(writer), kOk);
  EXPECT_EQ(Get("c/IN.TXT"), "line\r\n");
  EXPECT_EQ(Get("c/OUT.TXT"), "");
}

TEST_F(DosFilesTest, ReplaceFileRefusesBeforeTouchingAnything) {
  Put("c/TEMP.FIL", "new");
  Put("c/LORD/RO.DAT", "old");
  MakeReadOnly("c/LORD/RO.DAT");
  const struct {
    const char* from;
    const char* target;
    ErrorNumber error;
  } cases[] = {
      {"temp.fil", "\\lord\\ro.dat", kAccessDenied},
      {"temp.fil", "\\lord\\kelmoor", kAccessDenied},
      {"temp.fil", "\\lord\\missing.dat", kFileNotFound},
      {"temp.fil", "\\nodir\\list.dat", kPathNotFound},
      {"missing.fil", "\\lord\\ro.dat", kAccessDenied},
      {"missing.fil", "temp.fil", kFileNotFound},
      {"temp.fil", "TEMP.FIL", kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.target);
    EXPECT_EQ(ReplaceFile(c.from, c.target), c.error);
  }
  EXPECT_EQ(Get("c/TEMP.FIL"), "new");
  EXPECT_EQ(Get("c/LORD/RO.DAT"), "old");
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"KELMOOR", "RO.DAT"}));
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

}  // namespace
