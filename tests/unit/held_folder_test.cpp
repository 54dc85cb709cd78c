// Held folders and files, and the rules they carry: the link rule for
// every write, files made private and given their folder's owner, the
// list's replacement only while its name is the file copied, and names
// removed only while they are what was held.
#include "platform/dos/held_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos/dos_entries.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/pending_replacement.h"
#include "platform/dos/replace_file.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 1234, kOther = 5678;
constexpr gid_t kGroup = 4321;

// C: over a temporary folder, C:\ current.
class HeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/km_held_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    top_ = fs::canonical(templ);
    fs::create_directories(top_ / "c/LORD/KELMOOR");
    umask(022);
    std::array<std::string, 26> roots;
    roots['C' - 'A'] = (top_ / "c").string();
    InitDrivesForTest(roots, (top_ / "c").string());
  }
  void TearDown() override {
    host_calls = kHostDefaults;
    fs::current_path("/");
    fs::remove_all(top_);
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
  struct stat Stat(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(Host(rel).c_str(), &st), 0) << rel;
    return st;
  }
  // A link at `rel` to `to`, owned by `owner`.
  void Link(const std::string& rel, const std::string& to, uid_t owner) {
    fs::create_symlink(to, Host(rel));
    ASSERT_EQ(lchown(Host(rel).c_str(), owner, kGroup), 0);
  }
  void Own(const std::string& rel, uid_t owner) { ASSERT_EQ(lchown(Host(rel).c_str(), owner, kGroup), 0); }
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Host(rel))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path top_;
};

#define NEED_ROOT()                                                        \
  if (geteuid() != 0) {                                                    \
    GTEST_SKIP() << "skipped: needs root to give files to other users";   \
  }

// ---- The link rule ------------------------------------------------------------

struct LinkCase {
  const char* what;
  // Links made in c/LORD, in order: name, target, owner.
  std::vector<std::tuple<std::string, std::string, uid_t>> links;
  const char* path;  // the DOS path appended to
  bool writable;
};

// A write goes through a link only where root owns it or its owner owns what
// it leads to; reading goes through any. Every link on the way counts.
TEST_F(HeldFolderTest, WritesGoThroughALinkOnlyWhereItsOwnerOwnsWhatItLeadsTo) {
  NEED_ROOT();
  fs::create_directories(Host("c/ROOTS"));
  fs::create_directories(Host("c/USERS"));
  Own("c/USERS", kUser);
  const std::string roots = Host("c/ROOTS").string(), users = Host("c/USERS").string();
  const LinkCase cases[] = {
      {"root's link to root's file", {{"NEWS", "../ROOTS/NEWS.TXT", 0}}, "\\lord\\news", true},
      {"root's link to the user's file", {{"NEWS", "../USERS/NEWS.TXT", 0}}, "\\lord\\news", true},
      {"the user's link to the user's file", {{"NEWS", "../USERS/NEWS.TXT", kUser}}, "\\lord\\news", true},
      {"the user's link to root's file", {{"NEWS", "../ROOTS/NEWS.TXT", kUser}}, "\\lord\\news", false},
      {"the user's link to another user's file", {{"NEWS", "../USERS/OTHER.TXT", kUser}}, "\\lord\\news", false},
      {"the user's link, absolute, to root's file", {{"NEWS", roots + "/NEWS.TXT", kUser}}, "\\lord\\news",
       false},
      {"the user's link to root's link to root's file",
       {{"ROOTS", "../ROOTS/NEWS.TXT", 0}, {"NEWS", "ROOTS", kUser}}, "\\lord\\news", false},
      {"root's link to the user's link to root's file",
       {{"USERS", "../ROOTS/NEWS.TXT", kUser}, {"NEWS", "USERS", 0}}, "\\lord\\news", false},
      {"root's link to root's link to the user's file",
       {{"MID", "../USERS/NEWS.TXT", 0}, {"NEWS", "MID", 0}}, "\\lord\\news", true},
      {"the user's folder link to root's folder", {{"DIR", "../ROOTS", kUser}}, "\\lord\\dir\\news.txt", false},
      {"the user's folder link to the user's folder", {{"DIR", users, kUser}}, "\\lord\\dir\\news.txt", true},
      {"root's folder link to root's folder", {{"DIR", "../ROOTS", 0}}, "\\lord\\dir\\news.txt", true},
      {"the user's link in a root's link's target",
       {{"UP", "../USERS/DOWN/NEWS.TXT", 0}}, "\\lord\\up", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"c/ROOTS", "c/USERS"}) {
      Put(std::string(dir) + "/NEWS.TXT", "news\r\n");
      Own(std::string(dir) + "/NEWS.TXT", std::string(dir) == "c/USERS" ? kUser : 0);
    }
    Put("c/USERS/OTHER.TXT", "news\r\n");
    Own("c/USERS/OTHER.TXT", kOther);
    fs::remove(Host("c/USERS/DOWN"));
    Link("c/USERS/DOWN", "../ROOTS", kUser);
    for (const auto& [name, to, owner] : c.links) Link("c/LORD/" + name, to, owner);

    TextReader reader;
    EXPECT_EQ(OpenForReading(reader, c.path), kOk) << "reading goes through any link";
    EXPECT_EQ(CloseFile(reader), kOk);
    TextWriter writer;
    const ErrorNumber appended = OpenForAppending(writer, c.path);
    if (c.writable) {
      EXPECT_EQ(appended, kOk);
      EXPECT_EQ(WriteFileLine(writer, "more"), kOk);
      EXPECT_EQ(CloseFile(writer), kOk);
    } else {
      EXPECT_EQ(appended, kAccessDenied);
      EXPECT_EQ(DescribeFailure(appended), std::string(c.path) + ": Access denied (a link of another user)");
      // Nothing was written, nor erased, through the refused link.
      if (std::string(c.path).find("\\dir\\") != std::string::npos) {
        EXPECT_EQ(EraseFile(c.path), kAccessDenied);
      }
      for (const char* file : {"c/ROOTS/NEWS.TXT", "c/USERS/NEWS.TXT", "c/USERS/OTHER.TXT"})
        EXPECT_EQ(Get(file), "news\r\n") << file;
    }
    for (const auto& link : c.links) fs::remove(Host(std::string("c/LORD/") + std::get<0>(link)));
  }
}

// The list's replacement goes through the same rule: a list that is the
// user's link to root's file is read, and then refused before anything changes.
TEST_F(HeldFolderTest, TheListBehindALinkOfAnotherUserIsNotReplaced) {
  NEED_ROOT();
  fs::create_directories(Host("c/ROOTS"));
  Put("c/ROOTS/LIST.DAT", "root's list\r\n");
  chmod(Host("c/ROOTS/LIST.DAT").c_str(), 0600);
  Link("c/LORD/3RDPARTY.DAT", "../ROOTS/LIST.DAT", kUser);
  TextReader list;
  TextWriter copy;
  ASSERT_EQ(OpenForReading(list, "\\lord\\3rdparty.dat"), kOk);
  ASSERT_EQ(CreateForWriting(copy, "\\lord\\kelmoor\\temp.fil"), kOk);
  ASSERT_EQ(WriteFileLine(copy, "the user's text"), kOk);
  const ErrorNumber refused = ReplaceFile(copy, list);
  EXPECT_EQ(refused, kAccessDenied);
  EXPECT_EQ(DescribeFailure(refused), "\\lord\\3rdparty.dat: Access denied (a link of another user)");
  EXPECT_EQ(Get("c/ROOTS/LIST.DAT"), "root's list\r\n");
  EXPECT_TRUE(fs::is_symlink(Host("c/LORD/3RDPARTY.DAT")));
  // The copy stays, private: root's bytes are not shown to the folder's owner.
  const struct stat st = Stat("c/LORD/KELMOOR/temp.fil");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file written in place whose other name lies in a folder of another user
// may be that user's link to a file it could not write: refused.
TEST_F(HeldFolderTest, AFileWithANameInAnotherUsersFolderIsNotAppendedTo) {
  NEED_ROOT();
  fs::create_directories(Host("c/USERS"));
  Own("c/USERS", kUser);
  Put("c/ROOT.TXT", "root's\r\n");
  fs::create_hard_link(Host("c/ROOT.TXT"), Host("c/USERS/NEWS.TXT"));
  TextWriter writer;
  EXPECT_EQ(OpenForAppending(writer, "\\users\\news.txt"), kAccessDenied);
  Own("c/ROOT.TXT", kUser);
  EXPECT_EQ(OpenForAppending(writer, "\\users\\news.txt"), kOk) << "the user's own file under two names";
  EXPECT_EQ(CloseFile(writer), kOk);
  EXPECT_EQ(Get("c/ROOT.TXT"), "root's\r\n");
}

// ---- Files the program makes ----------------------------------------------------

// Private while they are written; then the owner and group of the folder
// they are made in, and the mode of a new file.
TEST_F(HeldFolderTest, FilesMadeArePrivateUntilTheyTakeTheirFoldersOwner) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Host("c/LORD/KELMOOR").c_str(), kUser, kGroup), 0);
  }
  const uid_t owner = root ? kUser : geteuid();
  TextWriter made;
  ASSERT_EQ(CreateForWriting(made, "\\lord\\kelmoor\\temp.fil"), kOk);
  ASSERT_EQ(WriteFileLine(made, "bytes"), kOk);
  struct stat st = Stat("c/LORD/KELMOOR/temp.fil");
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(CloseFile(made), kOk);
  st = Stat("c/LORD/KELMOOR/temp.fil");
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, owner);

  // The replacement's temporary has no name while it is written, and takes
  // the folder's owner and the new file's mode before it takes the name.
  Put("c/LORD/KELMOOR/KELMOOR.CFG", "old");
  std::vector<std::uint32_t> modes_at_flush;
  static std::vector<std::uint32_t>* flushed;
  flushed = &modes_at_flush;
  host_calls.fsync = [](int fd) {
    struct stat now {};
    if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode)) flushed->push_back((now.st_mode & 07777) | now.st_uid << 12);
    return kHostDefaults.fsync(fd);
  };
  PendingReplacement config;
  ASSERT_EQ(CreateReplacement(config, "\\lord\\kelmoor\\kelmoor.cfg"), kOk);
  ASSERT_EQ(WriteFileLine(config.text, "new"), kOk);
  EXPECT_EQ(Names("c/LORD/KELMOOR"), (std::vector<std::string>{"KELMOOR.CFG", "temp.fil"}));
  ASSERT_EQ(CommitReplacement(config), kOk);
  host_calls = kHostDefaults;
  st = Stat("c/LORD/KELMOOR/KELMOOR.CFG");
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Get("c/LORD/KELMOOR/KELMOOR.CFG"), "new\r\n");
  ASSERT_EQ(modes_at_flush.size(), 1u);
  EXPECT_EQ(modes_at_flush[0], 0644u | owner << 12) << "owner and mode before the flush";
}

// ---- The list's replacement --------------------------------------------------------

// The list's name taken by another file after the list was read: both stay.
TEST_F(HeldFolderTest, TheListIsReplacedOnlyWhileItsNameIsTheFileCopied) {
  Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
  Put("c/LORD/OTHER.DAT", "another file\r\n");
  TextReader list;
  TextWriter copy;
  ASSERT_EQ(OpenForReading(list, "\\lord\\3rdparty.dat"), kOk);
  ASSERT_EQ(CreateForWriting(copy, "\\lord\\kelmoor\\temp.fil"), kOk);
  ASSERT_EQ(WriteFileLine(copy, "new list"), kOk);
  fs::rename(Host("c/LORD/OTHER.DAT"), Host("c/LORD/3RDPARTY.DAT"));
  const ErrorNumber refused = ReplaceFile(copy, list);
  EXPECT_EQ(refused, kAccessDenied);
  EXPECT_EQ(DescribeFailure(refused), "\\lord\\3rdparty.dat: Access denied (the file changed under its name)");
  EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "another file\r\n");
  EXPECT_EQ(Get("c/LORD/KELMOOR/temp.fil"), "new list\r\n");
  EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}));
}

// A host that cannot trade two names, or refuse to replace one, still gets
// the list replaced, with nothing left beside it.
TEST_F(HeldFolderTest, HostsWithoutTheRenameModesStillReplaceTheList) {
  static unsigned refused_flags;
  for (unsigned flags : {unsigned{RENAME_EXCHANGE}, unsigned{RENAME_NOREPLACE}, unsigned{RENAME_EXCHANGE | RENAME_NOREPLACE}}) {
    SCOPED_TRACE(flags);
    refused_flags = flags;
    Put("c/LORD/3RDPARTY.DAT", "old list\r\n");
    TextReader list;
    TextWriter copy;
    ASSERT_EQ(OpenForReading(list, "\\lord\\3rdparty.dat"), kOk);
    ASSERT_EQ(CreateForWriting(copy, "\\lord\\kelmoor\\temp.fil"), kOk);
    ASSERT_EQ(WriteFileLine(copy, "new list"), kOk);
    host_calls.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned f) {
      if ((f & refused_flags) != 0) {
        errno = EINVAL;
        return -1;
      }
      return kHostDefaults.renameat2(from_dir, from, to_dir, to, f);
    };
    EXPECT_EQ(ReplaceFile(copy, list), kOk);
    host_calls = kHostDefaults;
    EXPECT_EQ(Get("c/LORD/3RDPARTY.DAT"), "new list\r\n");
    EXPECT_EQ(Names("c/LORD"), (std::vector<std::string>{"3RDPARTY.DAT", "KELMOOR"}));
    EXPECT_EQ(Names("c/LORD/KELMOOR"), std::vector<std::string>{});
  }
}

// ---- Held folders -------------------------------------------------------------------

// A folder is removed through its held parent, and only while its name is
// still the folder held.
TEST_F(HeldFolderTest, AFolderIsRemovedOnlyWhileItsNameIsTheFolderHeld) {
  fs::create_directory(Host("c/EMPTY"));
  HeldFolder root;
  std::string real;
  ASSERT_EQ(HoldHostFolder(Host("c").string(), root, real), kOk);
  EXPECT_EQ(real, Host("c").string());
  EntryFacts held;
  ASSERT_EQ(LookAgain(root, "EMPTY", held), kOk);
  ASSERT_EQ(held.kind, EntryKind::Folder);
  fs::rename(Host("c/EMPTY"), Host("c/MOVED"));
  fs::create_directory(Host("c/EMPTY"));
  EXPECT_EQ(RemoveEmptyFolder(root, "EMPTY", held.identity), kAccessDenied);
  EXPECT_TRUE(fs::is_directory(Host("c/EMPTY")));
  fs::remove(Host("c/EMPTY"));
  fs::create_symlink(Host("c/MOVED"), Host("c/EMPTY"));
  EXPECT_EQ(RemoveEmptyFolder(root, "EMPTY", held.identity), kAccessDenied) << "a link to it is not it";
  fs::remove(Host("c/EMPTY"));
  fs::rename(Host("c/MOVED"), Host("c/EMPTY"));
  EXPECT_EQ(RemoveEmptyFolder(root, "EMPTY", held.identity), kOk);
  EXPECT_FALSE(fs::exists(Host("c/EMPTY")));
}

// The folder's listing is read again at every look, from its start: names
// made, renamed and removed since the last look are seen as they are now,
// and the folder still flushes between the looks.
TEST_F(HeldFolderTest, EveryLookAtAHeldFolderListsItAsItIsNow) {
  HeldFolder lord;
  std::string real;
  ASSERT_EQ(HoldHostFolder(Host("c/LORD").string(), lord, real), kOk);
  std::string name;
  EntryFacts facts;
  ASSERT_EQ(FindName(lord, "NEWS.TXT", name, facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::Absent);
  Put("c/LORD/news.txt", "x");
  EXPECT_EQ(FlushFolder(lord), kOk);
  ASSERT_EQ(FindName(lord, "NEWS.TXT", name, facts), kOk);
  EXPECT_EQ(name, "news.txt");
  EXPECT_EQ(facts.kind, EntryKind::File);
  fs::rename(Host("c/LORD/news.txt"), Host("c/LORD/News.Txt"));
  ASSERT_EQ(FindName(lord, "NEWS.TXT", name, facts), kOk);
  EXPECT_EQ(name, "News.Txt");
  std::vector<std::string> names;
  ASSERT_EQ(ListFolder(lord, names), kOk);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KELMOOR", "News.Txt"}));
  fs::remove(Host("c/LORD/News.Txt"));
  ASSERT_EQ(ListFolder(lord, names), kOk);
  EXPECT_EQ(names, std::vector<std::string>{"KELMOOR"});
  // A held folder moved to another holder keeps listing the same folder.
  HeldFolder moved = std::move(lord);
  ASSERT_EQ(ListFolder(moved, names), kOk);
  EXPECT_EQ(names, std::vector<std::string>{"KELMOOR"});
  EXPECT_EQ(FlushFolder(moved), kOk);
}

// Links followed by hand end where the host's own resolution ends, through
// ".." and absolute targets; a loop is a path not found.
TEST_F(HeldFolderTest, LinksEndWhereTheHostWouldEndThem) {
  fs::create_directories(Host("c/A/B"));
  Put("c/A/B/FILE", "x");
  fs::create_symlink("A/B/../B/FILE", Host("c/REL"));
  fs::create_symlink(Host("c/A/B/FILE"), Host("c/ABS"));
  fs::create_symlink("A/B/", Host("c/DIR"));
  fs::create_symlink("A/..", Host("c/UP"));
  fs::create_symlink("LOOP2", Host("c/LOOP1"));
  fs::create_symlink("LOOP1", Host("c/LOOP2"));
  fs::create_symlink("A/NONE", Host("c/DANGLING"));
  HeldFolder root;
  std::string real;
  ASSERT_EQ(HoldHostFolder(Host("c").string(), root, real), kOk);
  struct stat file {};
  ASSERT_EQ(stat(Host("c/A/B/FILE").c_str(), &file), 0);
  for (const char* name : {"REL", "ABS"}) {
    SCOPED_TRACE(name);
    LinkEnd end;
    ASSERT_EQ(FollowLink(root, name, end), kOk);
    EXPECT_EQ(end.name, "FILE");
    EXPECT_EQ(end.facts.kind, EntryKind::File);
    EXPECT_EQ(end.facts.identity.index, file.st_ino);
  }
  for (const char* name : {"DIR", "UP"}) {
    SCOPED_TRACE(name);
    LinkEnd end;
    ASSERT_EQ(FollowLink(root, name, end), kOk);
    EXPECT_EQ(end.name, "") << "a folder named by its steps";
    EXPECT_EQ(end.facts.kind, EntryKind::Folder);
  }
  LinkEnd dangling;
  ASSERT_EQ(FollowLink(root, "DANGLING", dangling), kOk);
  EXPECT_EQ(dangling.facts.kind, EntryKind::Absent);
  EXPECT_EQ(dangling.name, "NONE");
  LinkEnd loop;
  EXPECT_EQ(FollowLink(root, "LOOP1", loop), kPathNotFound);
  EXPECT_EQ(DescribeFailure(kPathNotFound).find("Too many levels of symbolic links") != std::string::npos, true);
}

// A drive's host folder is held with its path without links, whether the
// host tells that path at once or the folder is walked to a name at a time
// (a host without /proc), and a path that is no folder fails alike.
TEST_F(HeldFolderTest, HostFoldersAreHeldByTheirRealPathEitherWay) {
  fs::create_directories(Host("c/A/B"));
  Put("c/A/FILE", "x");
  fs::create_symlink(Host("c/A"), Host("c/TOA"));
  fs::create_symlink("../A/B", Host("c/A/UPB"));
  const std::string real_b = Host("c/A/B").string();
  const struct {
    std::string path, real;
    ErrorNumber error;
  } cases[] = {
      {Host("c/A/B").string(), real_b, kOk},
      {Host("c/TOA/B").string(), real_b, kOk},
      {Host("c/TOA/UPB/").string(), real_b, kOk},
      {Host("c/A/B/../../A/./B").string(), real_b, kOk},
      {"/", "/", kOk},
      {Host("c/A/FILE").string(), "", kPathNotFound},
      {Host("c/A/NONE").string(), "", kPathNotFound},
  };
  struct stat want {};
  ASSERT_EQ(stat(real_b.c_str(), &want), 0);
  for (const bool walked : {false, true}) {
    int proc_reads = 0;
    static int* counted;
    counted = &proc_reads;
    if (walked) {
      host_calls.readlinkat = [](int dir, const char* path, char* buf, size_t size) -> ssize_t {
        if (std::string_view(path).starts_with("/proc/")) {
          ++*counted;
          errno = ENOENT;
          return -1;
        }
        return kHostDefaults.readlinkat(dir, path, buf, size);
      };
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (walked ? ", walked" : ", at once"));
      HeldFolder held;
      std::string real;
      ASSERT_EQ(HoldHostFolder(c.path, held, real), c.error);
      if (c.error != kOk) continue;
      EXPECT_EQ(real, c.real);
      if (c.real == real_b) {
        EXPECT_EQ(held.facts.identity.index, want.st_ino);
      }
    }
    host_calls = kHostDefaults;
    if (walked) {
      EXPECT_GT(proc_reads, 0) << "the host was asked first";
    }
  }
}

}  // namespace
