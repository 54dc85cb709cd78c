// The drive table: set-up from the environment and the working directory,
// and the resolution of DOS paths onto host paths.
#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"
#include "support/system_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the drive table and the DOS path resolver against real folders in a temporary tree.
// The fixtures build on each other: DrivesTest makes the tree and sets the drives directly,
// DrivesEnvironmentTest sets them through KMSETUP_DRIVE_ variables, and ResolveTest adds a fixed
// set of files to resolve against. The drive table, the working directory and the environment
// belong to the whole process, so each test sets the table up before it reads it, and the fixtures
// put the tree and the variables away again.
int Letter(char c) { return c - 'A'; }

// Gives each test a fresh folder of its own in top_, below which every drive root and file of the
// test is made.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/km_drives_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // Set-up stores roots with symlinks resolved, so the expected paths must be resolved too;
    // where /tmp is itself a link, a plain comparison would fail.
    top_ = fs::canonical(templ);
    fs::current_path(top_);
  }
  void TearDown() override {
    // Set-up may have left the process inside the tree, so it steps out before the tree is
    // deleted.
    fs::current_path("/");
    fs::remove_all(top_);
  }
  // Makes missing parents as well and accepts a folder that already exists, so calls may overlap
  // in any order.
  fs::path MakeDir(const std::string& rel) {
    fs::create_directories(top_ / rel);
    return top_ / rel;
  }
  // The parent folder must exist already, since opening a stream creates no folders. The temporary
  // stream is closed at the end of the statement, so the file is complete on return.
  void MakeFile(const std::string& rel) { std::ofstream(top_ / rel) << "x"; }
  // Letters must be capitals A to Z, as they index the table directly. A letter left out keeps an
  // empty root and gives no drive, while an empty relative path stands for top_ itself.
  void Init(std::initializer_list<std::pair<char, std::string>> drives, const fs::path& cwd) {
    std::array<std::string, 26> roots;
    for (const auto& [letter, rel] : drives) {
      // An empty answer means the root is accepted; anything else stops the set-up before the
      // table is touched.
      const std::string refused = DriveOntoSystemFolder(std::string(1, letter) + ":", top_ / rel, top_);
      // A fatal assertion in a helper returns from the helper only, so the calling test would go
      // on with the table as it was.
      ASSERT_EQ(refused, "");
      roots[Letter(letter)] = (top_ / rel).string();
    }
    InitDrivesForTest(roots, cwd.string());
  }
  fs::path top_;
};

// D: lies inside C:, so both roots hold the working directory and the longer one has to win. The
// remembered folder is relative to its root, with host slashes and no leading slash: c/d/games/x
// below c/d is "games/x".
TEST_F(DrivesTest, CurrentDriveIsTheDeepestRootHoldingTheWorkingDirectory) {
  MakeDir("c/srv/bbs");
  MakeDir("c/d/games/x");
  Init({{'C', "c"}, {'D', "c/d"}, {'E', "missing"}}, top_ / "c/d/games/x");
  const DriveTable& t = Drives();
  EXPECT_TRUE(t.present[Letter('C')]);
  EXPECT_TRUE(t.present[Letter('D')]);
  EXPECT_FALSE(t.present[Letter('E')]) << "a drive whose directory is missing is no drive";
  EXPECT_EQ(t.current, Letter('D'));
  EXPECT_EQ(t.cwd[Letter('D')], "games/x");
  EXPECT_EQ(t.cwd[Letter('C')], "");
  EXPECT_EQ(fs::current_path(), top_ / "c/d/games/x");
}

// F: is listed before D:, yet D: is chosen: the order of the letters counts, not that of the list.
// The process itself is moved to the chosen root.
TEST_F(DrivesTest, WorkingDirectoryOutsideEveryDriveGivesTheFirstDriveAtItsRoot) {
  MakeDir("d");
  MakeDir("f");
  MakeDir("elsewhere");
  Init({{'F', "f"}, {'D', "d"}}, top_ / "elsewhere");
  EXPECT_EQ(Drives().current, Letter('D'));
  EXPECT_EQ(Drives().cwd[Letter('D')], "");
  EXPECT_EQ(fs::current_path(), top_ / "d");
}

// A root holds the folders below it, not a folder whose name merely begins
// with the root's: `.../bbs` does not take in `.../bbs2`.
TEST_F(DrivesTest, ARootDoesNotHoldAFolderThatOnlySharesItsName) {
  MakeDir("bbs/lord");
  MakeDir("bbs2/lord");
  // The empty path makes the top folder the root of D:, so D: holds bbs2 while C: at bbs must not
  // claim it.
  Init({{'C', "bbs"}, {'D', ""}}, top_ / "bbs2/lord");
  EXPECT_EQ(Drives().current, Letter('D'));
  EXPECT_EQ(Drives().cwd[Letter('D')], "bbs2/lord");
  EXPECT_EQ(Drives().cwd[Letter('C')], "");
  EXPECT_EQ(fs::current_path(), top_ / "bbs2/lord");

  // A second set-up replaces the whole table. If D: were still there from the first one, it would
  // hold bbs2/lord and be current again.
  Init({{'C', "bbs"}}, top_ / "bbs2/lord");
  EXPECT_EQ(Drives().current, Letter('C'));
  EXPECT_EQ(Drives().cwd[Letter('C')], "") << "outside every drive: the first drive at its root";
  EXPECT_EQ(fs::current_path(), top_ / "bbs");
}

// A: has index 0, the lowest value a search can give, and must count as a drive like the others.
TEST_F(DrivesTest, FirstDriveOfTheTableMayBeA) {
  MakeDir("a");
  MakeDir("c");
  MakeDir("elsewhere");
  Init({{'C', "c"}, {'A', "a"}}, top_ / "elsewhere");
  EXPECT_EQ(Drives().current, Letter('A'));
  EXPECT_EQ(fs::current_path(), top_ / "a");
}

TEST_F(DrivesTest, SymlinksInRootAndWorkingDirectoryAreResolved) {
  MakeDir("real/lord/kelmoor");
  fs::create_directory_symlink(top_ / "real", top_ / "link");
  // The root is given through the link and the working directory through the real folder, so they
  // match only once the root has been resolved.
  Init({{'C', "link"}}, top_ / "real/lord/kelmoor");
  EXPECT_EQ(Drives().root[Letter('C')], (top_ / "real").string());
  EXPECT_EQ(Drives().cwd[Letter('C')], "lord/kelmoor");
}

// A root spelt with "." and ".." steps, as a variable may give it, holds the
// working directory as its plain spelling would.
TEST_F(DrivesTest, DotStepsInARootAreResolved) {
  MakeDir("real/lord/kelmoor");
  // This folder is there so that the step through "other/.." exists on the host as well.
  MakeDir("other");
  // The steps cancel out one by one: other/.. is the top folder, real/. is real, and lord/.. leads
  // back to real.
  Init({{'C', "other/../real/./lord/.."}}, top_ / "real/lord/kelmoor");
  EXPECT_EQ(Drives().root[Letter('C')], (top_ / "real").string());
  EXPECT_EQ(Drives().current, Letter('C'));
  EXPECT_EQ(Drives().cwd[Letter('C')], "lord/kelmoor");
  // Empty here because C: holds the folder the run started in.
  EXPECT_EQ(StartFolderOutsideDrives(), "");
}

// Clears the drive variables before and after each test, so that neither the caller's environment
// nor an earlier test decides which drives exist.
class DrivesEnvironmentTest : public DrivesTest {
 protected:
  void SetUp() override {
    DrivesTest::SetUp();
    ClearVariables();
  }
  void TearDown() override {
    ClearVariables();
    DrivesTest::TearDown();
  }
  static void ClearVariables() {
    for (char c = 'A'; c <= 'Z'; ++c) {
      unsetenv((std::string("KMSETUP_DRIVE_") + c).c_str());
      unsetenv((std::string("KMSETUP_DRIVE_") + static_cast<char>(c - 'A' + 'a')).c_str());
    }
    // The characters that follow Z and z in ASCII; one test sets these two names, and the loop
    // above does not reach them.
    unsetenv("KMSETUP_DRIVE_[");
    unsetenv("KMSETUP_DRIVE_{");
  }
};

TEST_F(DrivesEnvironmentTest, WithoutVariablesDriveCIsTheHostRoot) {
  MakeDir("work");
  fs::current_path(top_ / "work");
  ASSERT_TRUE(InitDrivesFromEnvironment());
  const DriveTable& t = Drives();
  EXPECT_TRUE(t.present[Letter('C')]);
  // The host's root is stored as an empty string, so joining "/" and a relative path gives one
  // slash, not two. HostPathOf must then return "/" for the root itself instead of an empty path.
  EXPECT_EQ(t.root[Letter('C')], "");
  EXPECT_EQ(t.current, Letter('C'));
  // substr(1) drops the leading slash, as the remembered folder is relative to the root "/".
  EXPECT_EQ(t.cwd[Letter('C')], (top_ / "work").string().substr(1));
  for (int d = 0; d < 26; ++d) EXPECT_EQ(t.present[d], d == Letter('C'));
  EXPECT_EQ(HostPathOf(Letter('C'), ""), "/");
  ResolvedPath root;
  ASSERT_EQ(ResolveDosPath("C:\\", PathUse::Directory, root), kOk);
  EXPECT_TRUE(root.is_root);
  EXPECT_EQ(root.host, "/");
}

TEST_F(DrivesEnvironmentTest, VariablesInEitherCaseSetTheDrives) {
  MakeDir("dd/sub");
  MakeDir("ee");
  setenv("KMSETUP_DRIVE_D", (top_ / "dd").c_str(), 1);
  setenv("KMSETUP_DRIVE_e", (top_ / "ee").c_str(), 1);
  // A variable naming a missing folder gives no drive, but does not fail the set-up while other
  // drives are usable.
  setenv("KMSETUP_DRIVE_G", (top_ / "nothing").c_str(), 1);
  fs::current_path(top_ / "dd/sub");
  ASSERT_TRUE(InitDrivesFromEnvironment());
  const DriveTable& t = Drives();
  EXPECT_FALSE(t.present[Letter('C')]) << "no default drive once a variable is set";
  EXPECT_TRUE(t.present[Letter('D')]);
  EXPECT_TRUE(t.present[Letter('E')]);
  EXPECT_FALSE(t.present[Letter('G')]);
  EXPECT_EQ(t.current, Letter('D'));
  EXPECT_EQ(t.cwd[Letter('D')], "sub");
}

// The characters after Z and z are no drive letters: C: stays the default.
TEST_F(DrivesEnvironmentTest, AVariablePastZSetsNoDrive) {
  MakeDir("x");
  setenv("KMSETUP_DRIVE_[", (top_ / "x").c_str(), 1);
  setenv("KMSETUP_DRIVE_{", (top_ / "x").c_str(), 1);
  ASSERT_TRUE(InitDrivesFromEnvironment());
  const DriveTable& t = Drives();
  for (int d = 0; d < 26; ++d) EXPECT_EQ(t.present[d], d == Letter('C'));
  EXPECT_EQ(t.root[Letter('C')], "");
}

TEST_F(DrivesEnvironmentTest, NoUsableDriveIsReported) {
  // One set variable is enough to switch off the default C:, so a missing folder leaves no drive
  // at all and the set-up fails instead of falling back to the host's root.
  setenv("KMSETUP_DRIVE_C", (top_ / "nothing").c_str(), 1);
  EXPECT_FALSE(InitDrivesFromEnvironment());
  EXPECT_EQ(EmptyDriveVariable(), "") << "a drive that is missing, not a setting that is empty";
}

// A variable that is set but empty is a mistake, never "unset": without it
// C: would be the host's root. The start is refused, naming the variable,
// in either case and whatever else is set.
TEST_F(DrivesEnvironmentTest, AnEmptyVariableRefusesTheStart) {
  MakeDir("dd");
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> set;
    const char* named;
  } cases[] = {
      {"C: alone, empty", {{"KMSETUP_DRIVE_C", ""}}, "KMSETUP_DRIVE_C"},
      {"in lower case", {{"KMSETUP_DRIVE_c", ""}}, "KMSETUP_DRIVE_c"},
      {"beside a drive that is set", {{"KMSETUP_DRIVE_D", (top_ / "dd").string()}, {"KMSETUP_DRIVE_Q", ""}},
       "KMSETUP_DRIVE_Q"},
      {"the lower case empty, the upper set", {{"KMSETUP_DRIVE_D", (top_ / "dd").string()}, {"KMSETUP_DRIVE_d", ""}},
       "KMSETUP_DRIVE_d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the empty variable of the previous round would still be set and could be the
    // one named.
    ClearVariables();
    for (const auto& [name, value] : c.set) setenv(name, value.c_str(), 1);
    EXPECT_FALSE(InitDrivesFromEnvironment());
    EXPECT_EQ(EmptyDriveVariable(), c.named);
  }
  // The last round ended in a refusal, so this set-up also shows that a success clears the
  // remembered name.
  ClearVariables();
  fs::current_path(top_ / "dd");
  ASSERT_TRUE(InitDrivesFromEnvironment());
  EXPECT_EQ(EmptyDriveVariable(), "") << "forgotten by the next set-up";
}

// The tree every resolution case below runs on, with C: at c and the
// current directory C:\LORD; D: is a second drive.
class ResolveTest : public DrivesTest {
 protected:
  void SetUp() override {
    DrivesTest::SetUp();
    MakeDir("c/LORD/KELMOOR");
    MakeFile("c/LORD/3RDPARTY.DAT");
    MakeDir("c/Mixed");
    // Names that differ only in case need a host file system that tells case apart. The xyz group
    // has no all-capital or all-small member, so a request for "xyz" cannot match exactly.
    MakeFile("c/Mixed/abc");
    MakeFile("c/Mixed/ABC");
    MakeFile("c/Mixed/xyZ");
    MakeFile("c/Mixed/XyZ");
    MakeFile("c/Mixed/xYz");
    MakeDir("c/real");
    MakeFile("c/real/inside.txt");
    fs::create_directory_symlink(top_ / "c/real", top_ / "c/link");
    MakeDir("d/DATA");
    // Lies beside c and d, outside both roots: a path that climbed past its drive's root would
    // find it.
    MakeFile("outside.txt");
    Init({{'C', "c"}, {'D', "d"}}, top_ / "c/LORD");
  }
};

// kOk with found false means a name that does not exist yet but whose folder does, so it may be
// created. For an error only the code is compared in the main table.
struct ResolveCase {
  const char* path;
  PathUse use;
  ErrorNumber error;
  const char* host;  // below the top folder, for successes
  bool found;
  bool is_root;
};

// An Entry needs a last name, so "C:", an empty path and a trailing backslash fail for it, while
// Directory accepts "C:" and one trailing backslash. The bare root is accepted for both. An exact
// name wins; otherwise the expected match is the first in byte order, so "xyz" finds XyZ before
// xYz and xyZ. Surplus ".." steps stop at the drive's root: "..\..\..\outside.txt" from C:\LORD
// becomes c/outside.txt, which is not found although the file exists one level higher.
TEST_F(ResolveTest, PathsResolveOntoHostNames) {
  const PathUse E = PathUse::Entry, D = PathUse::Directory;
  const ResolveCase cases[] = {
      {"C:\\LORD\\3RDPARTY.DAT", E, kOk, "c/LORD/3RDPARTY.DAT", true, false},
      {"c:/lord/3rdparty.dat", E, kOk, "c/LORD/3RDPARTY.DAT", true, false},
      {"3rdParty.Dat", E, kOk, "c/LORD/3RDPARTY.DAT", true, false},
      {"kelmoor\\new.cfg", E, kOk, "c/LORD/KELMOOR/new.cfg", false, false},
      {"\\lord\\kelmoor\\", D, kOk, "c/LORD/KELMOOR", true, false},
      {"\\lord\\kelmoor\\", E, kPathNotFound, "", false, false},
      {"\\lord\\kelmoor\\\\", D, kPathNotFound, "", false, false},
      {"\\lord\\\\kelmoor", E, kPathNotFound, "", false, false},
      {"\\\\", D, kPathNotFound, "", false, false},
      {"\\nodir\\x", E, kPathNotFound, "", false, false},
      {"\\lord\\3rdparty.dat\\x", E, kPathNotFound, "", false, false},
      {"\\", E, kOk, "c", true, true},
      {"C:", D, kOk, "c/LORD", true, false},
      {"C:", E, kPathNotFound, "", false, false},
      {"", E, kPathNotFound, "", false, false},
      {".", D, kOk, "c/LORD", true, false},
      {"..", D, kOk, "c", true, true},
      {"..\\..\\..\\..", D, kOk, "c", true, true},
      {"..\\..\\..\\mixed\\ABC", E, kOk, "c/Mixed/ABC", true, false},
      {"\\..\\LORD\\.\\KELMOOR\\..\\3RDPARTY.DAT", E, kOk, "c/LORD/3RDPARTY.DAT", true, false},
      {"..\\..\\..\\outside.txt", E, kOk, "c/outside.txt", false, false},
      {"\\mixed\\abc", E, kOk, "c/Mixed/abc", true, false},
      {"\\mixed\\Abc", E, kOk, "c/Mixed/ABC", true, false},
      {"\\mixed\\xyz", E, kOk, "c/Mixed/XyZ", true, false},
      {"\\mixed\\xYz", E, kOk, "c/Mixed/xYz", true, false},
      {"\\link\\INSIDE.TXT", E, kOk, "c/link/inside.txt", true, false},
      {"d:data", D, kOk, "d/DATA", true, false},
      {"D:\\", D, kOk, "d", true, true},
      {"X:\\LORD", E, kPathNotFound, "", false, false},
      {"1:\\LORD", E, kPathNotFound, "", false, false},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath out;
    ASSERT_EQ(ResolveDosPath(c.path, c.use, out), c.error);
    if (c.error != kOk) continue;
    EXPECT_EQ(out.host, (top_ / c.host).string());
    EXPECT_EQ(out.found, c.found);
    EXPECT_EQ(out.is_root, c.is_root);
  }
}

// Host names in UTF-8 against DOS names in code page 437 (0x90 É, 0x82 é,
// 0xA5 Ñ, 0xA3 ú): the exact bytes and the case-insensitive match come first.
TEST_F(ResolveTest, CodePage437NamesFindTheirUtf8Spelling) {
  MakeDir("c/CAF\xc3\x89");
  // The literal is split because a hex escape takes every hex digit that follows: "\x91and" would
  // read the a as part of the number.
  MakeFile("c/CAF\xc3\x89/\xc3\x91" "and\xc3\xba.txt");
  MakeFile("c/X\x82");         // a name in code page 437 bytes, as DOS left it
  MakeFile("c/X\xc3\xa9");     // the same name in UTF-8
  // Only UTF-8 spellings exist for this pair, so the case of the Y alone decides which file is
  // found. For X the name in code page 437 bytes comes before the UTF-8 one, even when x is typed
  // small.
  MakeFile("c/y\xc3\xa9");
  MakeFile("c/Y\xc3\xa9");
  const PathUse E = PathUse::Entry, D = PathUse::Directory;
  const ResolveCase cases[] = {
      {"\\CAF\x90", D, kOk, "c/CAF\xc3\x89", true, false},
      {"\\caf\x90\\\xa5" "AND\xa3.TXT", E, kOk, "c/CAF\xc3\x89/\xc3\x91" "and\xc3\xba.txt", true, false},
      {"\\X\x82", E, kOk, "c/X\x82", true, false},
      {"\\x\x82", E, kOk, "c/X\x82", true, false},
      {"\\y\x82", E, kOk, "c/y\xc3\xa9", true, false},
      {"\\Y\x82", E, kOk, "c/Y\xc3\xa9", true, false},
      {"\\caf\x82", D, kOk, "c/caf\x82", false, false},  // no folding beyond a-z
      {"\\CAF\xc3\x89", D, kOk, "c/CAF\xc3\x89", true, false},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath out;
    ASSERT_EQ(ResolveDosPath(c.path, c.use, out), c.error);
    EXPECT_EQ(out.host, (top_ / c.host).string());
    EXPECT_EQ(out.found, c.found);
    EXPECT_EQ(out.is_root, c.is_root);
  }
}

// The last argument changes only which error a bad drive gives, whether the letter has no drive
// (X) or is no letter at all (1 and the colon).
TEST_F(ResolveTest, BadDriveIsFifteenOnlyWhenAsked) {
  for (const char* path : {"X:\\LORD", "x:", "1:\\", "::"}) {
    SCOPED_TRACE(path);
    ResolvedPath out;
    EXPECT_EQ(ResolveDosPath(path, PathUse::Directory, out, true), kInvalidDrive);
    EXPECT_EQ(ResolveDosPath(path, PathUse::Directory, out, false), kPathNotFound);
  }
}

TEST_F(ResolveTest, NulByteIsMalformed) {
  ResolvedPath out;
  // The explicit length keeps what follows the NUL: 5 bytes of \LORD, the NUL and 2 more make 8.
  // In the next call the NUL is byte 19, and a path cut there would name a file that exists.
  EXPECT_EQ(ResolveDosPath(std::string("\\LORD\0\\x", 8), PathUse::Entry, out), kPathNotFound);
  EXPECT_EQ(ResolveDosPath(std::string("\\LORD\\3RDPARTY.DAT\0", 19), PathUse::Entry, out),
            kPathNotFound);
}

TEST_F(ResolveTest, NewNameKeepsTheProgramsSpelling) {
  ResolvedPath out;
  ASSERT_EQ(ResolveDosPath("\\lord\\kelmoor\\Temp.Fil", PathUse::Entry, out), kOk);
  EXPECT_FALSE(out.found);
  // Folders that exist take the host's spelling, while the last name, not found, stays as the
  // program wrote it.
  EXPECT_EQ(out.dir, "LORD/KELMOOR");
  EXPECT_EQ(out.name, "Temp.Fil");
  EXPECT_EQ(out.drive, Letter('C'));
}

TEST_F(ResolveTest, HostPathOfJoinsUnderTheRoot) {
  // An empty folder gives the root without a trailing slash.
  EXPECT_EQ(HostPathOf(Letter('C'), ""), (top_ / "c").string());
  EXPECT_EQ(HostPathOf(Letter('D'), "DATA"), (top_ / "d/DATA").string());
}

}  // namespace
