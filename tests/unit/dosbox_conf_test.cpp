// The mount lines of a DOSBox-style configuration, read as Debian's dosbox
// 0.74 was seen to run them; then the drive table made from a file.
#include "platform/dos/dosbox_conf.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/name_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One parsed mount or unmount reduced to three comparable fields, so that a whole configuration
// can be set against a brace list.
struct Seen {
  int line;
  char letter;      // '-' for an unmount
  std::string folder;
};

// Parses with a fixed base folder and home folder, which is why "bbs" is expected as
// "/conf/dir/bbs" and "~/bbs" as "/home/sysop/bbs". Notes are dropped here; the second test looks
// at them.
std::vector<Seen> Mounts(const std::string& text) {
  std::vector<Seen> seen;
  // m.drive counts from 0 for A:, so C: is 2. The cast is needed because 'A' + m.drive is an int,
  // which a braced initializer will not narrow to char.
  for (const DosboxMount& m : ParseDosboxConf(text, "/conf/dir", "/home/sysop").mounts)
    seen.push_back({m.line, m.unmount ? '-' : static_cast<char>('A' + m.drive), m.folder});
  return seen;
}

// Stands in the same namespace as Seen so that the comparison of two vectors finds it by
// argument-dependent lookup.
bool operator==(const Seen& a, const Seen& b) { return a.line == b.line && a.letter == b.letter && a.folder == b.folder; }

// GoogleTest calls this for a failed comparison, which then shows "2:C:/srv/bbs" instead of raw
// bytes.
void PrintTo(const Seen& s, std::ostream* os) { *os << s.line << ":" << s.letter << ":" << s.folder; }

TEST(DosboxConf, MountLinesAsTheEmulatorTakesThem) {
  const struct {
    const char* what;
    std::string text;
    // In file order, with an empty list where no line mounts anything. Folders are expected as
    // joined text, not normalized: "./x/../y" stays "/conf/dir/./x/../y".
    std::vector<Seen> want;
  } cases[] = {
      {"a plain mount", "[autoexec]\nmount c /srv/bbs\n", {{2, 'C', "/srv/bbs"}}},
      {"upper case, a colon, @, blanks around", "[AUTOEXEC]\r\n  @MOUNT D: /srv/d  \r\n", {{2, 'D', "/srv/d"}}},
      {"quotes keep blanks, what is glued after them is dropped",
       "[autoexec]\nmount c \"/srv/with space\"\nmount d \"/srv/x\"y\n",
       {{2, 'C', "/srv/with space"}, {3, 'D', "/srv/x"}}},
      {"~ is the home folder, in quotes too", "[autoexec]\nmount c ~/bbs\nmount d ~\nmount e \"~/x y\"\n",
       {{2, 'C', "/home/sysop/bbs"}, {3, 'D', "/home/sysop"}, {4, 'E', "/home/sysop/x y"}}},
      {"a relative folder from the base folder", "[autoexec]\nmount c bbs\nmount d ./x/../y\n",
       {{2, 'C', "/conf/dir/bbs"}, {3, 'D', "/conf/dir/./x/../y"}}},
      {"options before and after, with and without values",
       "[autoexec]\nmount -t dir c /a -freesize 100\nmount d /b -label GAMES -nocachedir\n",
       {{2, 'C', "/a"}, {3, 'D', "/b"}}},
      {"repeated letters and an unmount, in order", "[autoexec]\nmount c /a\nmount c /b\nmount -u c\nmount c /c\n",
       {{2, 'C', "/a"}, {3, 'C', "/b"}, {4, '-', ""}, {5, 'C', "/c"}}},
      {"other sections, comments, other commands and exit",
       "[sdl]\nmount x /no\n[autoexec]\n# mount c /no\nc:\ndir\nmount\nmount c\nmount e /e\nexit\nmount f /no\n",
       {{9, 'E', "/e"}}},
      {"a tab after the command is no mount; a later section ends the autoexec",
       "[autoexec]\nmount\tc /no\n[dos]\nmount d /no\n", {}},
      {"CD-ROM, floppy, overlay, image and Z: left out",
       "[autoexec]\nmount d /cd -t cdrom\nmount a /fl -t floppy\nmount o /ov -t overlay\nimgmount e x.iso\n"
       "mount z /z\nmount 1 /one\n",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Mounts(c.text), c.want) << c.what;
}

TEST(DosboxConf, EachLineLeftOutIsNoted) {
  const DosboxAutoexec conf = ParseDosboxConf(
      "[autoexec]\nmount d /cd -t cdrom\nmount a /fl -t floppy\nmount o /ov -t overlay\nimgmount e x.iso\nmount z /z\n",
      "/", "/home");
  std::vector<int> lines;
  for (const DosboxLineNote& n : conf.notes) lines.push_back(n.line);
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_NE(conf.notes[0].text.find("CD-ROM"), std::string::npos);
  EXPECT_NE(conf.notes[1].text.find("floppy"), std::string::npos);
  EXPECT_NE(conf.notes[2].text.find("overlay"), std::string::npos);
  EXPECT_NE(conf.notes[3].text.find("imgmount"), std::string::npos);
}

// The drive table from a file on the host, as the start makes it.
class DosboxConfDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/km_conf_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // /tmp may itself be a link; the paths compared below must be the resolved ones.
    top_ = fs::canonical(templ);
    fs::create_directories(top_ / "bbs" / "lord");
    fs::create_directories(top_ / "other");
    // This decides the current drive and folder: with C: on bbs, the start lands on C: in "lord".
    fs::current_path(top_ / "bbs" / "lord");
    // The environment belongs to the whole process, so a value from the shell or an earlier test
    // would otherwise decide the drives here.
    unsetenv("KMSETUP_DOSBOX_CONF");
    unsetenv("KMSETUP_NAMES");
    unsetenv("KMSETUP_DRIVE_C");
    unsetenv("KMSETUP_DRIVE_D");
    setenv("HOME", top_.c_str(), 1);
  }
  void TearDown() override {
    // The process must leave the tree before it is removed, or its working folder would no longer
    // exist.
    fs::current_path("/");
    fs::remove_all(top_);
    unsetenv("KMSETUP_DRIVE_D");
    // Name rules outlive a test, and reading a configuration switches them to Dosbox.
    SetNameRules(NameRules::Host);
  }
  std::string Conf(const std::string& autoexec) {
    const fs::path file = top_ / "dosbox.conf";
    // The stream is a temporary, flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(file) << "[sdl]\nfullscreen=false\n[autoexec]\n" << autoexec;
    return file.string();
  }
  fs::path top_;
};

TEST_F(DosboxConfDrives, LettersFoldersAndWhereEachCameFrom) {
  const std::string conf = Conf("mount c bbs\nmount c ~/other\nmount d ~/other\nmount e ~/missing\n");
  setenv("KMSETUP_DRIVE_D", (top_ / "bbs").c_str(), 1);
  ASSERT_TRUE(InitDrivesFromSettings(conf)) << DriveSourcesOfTable().refusal;
  const DriveTable& t = Drives();
  const DriveSources& s = DriveSourcesOfTable();
  EXPECT_EQ(t.root[2], (top_ / "bbs").string());  // the first mount of C: holds
  EXPECT_EQ(s.origin[2], conf + ":4");
  EXPECT_EQ(t.root[3], (top_ / "bbs").string());  // the setting wins for its letter
  EXPECT_EQ(s.origin[3], "KMSETUP_DRIVE_D");
  EXPECT_FALSE(t.present[4]);
  // C: and D: both have bbs as their root here, and the working folder lies under both; C: is the
  // one made current.
  EXPECT_EQ(t.current, 2);
  EXPECT_EQ(t.cwd[2], "lord");
  EXPECT_EQ(CurrentNameRules(), NameRules::Dosbox);
  ASSERT_EQ(s.notes.size(), 3u);
  EXPECT_NE(s.notes[0].find(conf + ":4: C: has a relative folder"), std::string::npos) << s.notes[0];
  EXPECT_NE(s.notes[1].find(conf + ":5: C: is mounted already (line 4)"), std::string::npos) << s.notes[1];
  EXPECT_NE(s.notes[2].find(conf + ":7: mount e ~/missing"), std::string::npos) << s.notes[2];
}

TEST_F(DosboxConfDrives, AnUnmountFreesTheLetterForALaterLine) {
  const std::string conf = Conf("mount c " + (top_ / "other").string() + "\nmount -u c\nmount c " +
                                (top_ / "bbs").string() + "\n");
  setenv("KMSETUP_DOSBOX_CONF", conf.c_str(), 1);
  ASSERT_TRUE(InitDrivesFromSettings(""));
  EXPECT_EQ(Drives().root[2], (top_ / "bbs").string());
  EXPECT_EQ(DriveSourcesOfTable().origin[2], conf + ":6");
}

TEST_F(DosboxConfDrives, ARefusalNamesTheFileAndTheLine) {
  EXPECT_FALSE(InitDrivesFromSettings((top_ / "none.conf").string()));
  EXPECT_EQ(DriveSourcesOfTable().refusal,
            "the DOSBox configuration " + (top_ / "none.conf").string() + " cannot be read: No such file or directory");

  const std::string empty = Conf("echo hello\n");
  EXPECT_FALSE(InitDrivesFromSettings(empty));
  EXPECT_EQ(DriveSourcesOfTable().refusal,
            "the DOSBox configuration " + empty + " mounts no drive (no mount line in its [autoexec])");

  const std::string missing = Conf("mount d /cd -t cdrom\nmount c /no/such/folder\n");
  EXPECT_FALSE(InitDrivesFromSettings(missing));
  EXPECT_EQ(DriveSourcesOfTable().refusal, missing + ":5: mount c /no/such/folder: /no/such/folder is no folder, " +
                                               "and no line of the configuration mounts a drive");

  EXPECT_FALSE(InitDrivesFromSettings(top_.string()));  // a folder is no configuration
  EXPECT_NE(DriveSourcesOfTable().refusal.find("cannot be read"), std::string::npos);
}

TEST_F(DosboxConfDrives, NamesRulesBySetting) {
  setenv("KMSETUP_DRIVE_C", top_.c_str(), 1);
  setenv("KMSETUP_NAMES", "dosbox", 1);
  ASSERT_TRUE(InitDrivesFromSettings(""));
  EXPECT_EQ(CurrentNameRules(), NameRules::Dosbox);
  setenv("KMSETUP_NAMES", "windows", 1);
  EXPECT_FALSE(InitDrivesFromSettings(""));
  EXPECT_EQ(DriveSourcesOfTable().refusal, "KMSETUP_NAMES=windows names no rules (the one value is dosbox)");
  unsetenv("KMSETUP_NAMES");
  // The rules were Dosbox after the first call, so this shows that a start without the setting
  // puts them back to Host.
  ASSERT_TRUE(InitDrivesFromSettings(""));
  EXPECT_EQ(CurrentNameRules(), NameRules::Host);
  // TearDown does not clear this one, and it would reach tests outside this fixture.
  unsetenv("KMSETUP_DRIVE_C");
}

}  // namespace
