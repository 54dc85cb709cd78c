// The Windows host of the DOS layer's held folders and files, under wine:
// names found as the file system matches them, identities from the file
// index, files made exclusively, renames in the modes Windows has, locks
// between processes, and the running program's own file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/held_folder.h"
#include "platform/host/last_failure.h"
#include "platform/win32/wide_text.h"

namespace {

// A fresh folder in the temporary folder, removed with what it holds.
class Scratch : public testing::Test {
 protected:
  // The process id and tick count make the folder name new to each run, and CreateDirectoryW fails
  // on a name that exists, so a test starts from an empty folder or stops here. folder_ then holds
  // the folder open until TearDown.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    path_ = std::wstring(temp) + L"kmsetup-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
    ASSERT_NE(CreateDirectoryW(path_.c_str(), nullptr), 0);
    std::string real;
    ASSERT_EQ(HoldHostFolder(Utf8OfWide(path_), folder_, real), kOk);
    real_ = real;
  }
  void TearDown() override {
    // Our hold is given up before the removal, since a handle still open on the folder can keep
    // its name in place.
    folder_ = HeldFolder{};
    Remove(path_);
  }
  // Works depth first: a folder can be removed only once it is empty, so inner folders are emptied
  // by recursion and files deleted before RemoveDirectoryW. Failures are ignored, and a path that
  // does not exist does nothing.
  static void Remove(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        // Without this the recursion would enter the folder itself and then its parent, and delete
        // what lies outside the test folder.
        if (name == L"." || name == L"..") continue;
        const std::wstring inner = path + L"\\" + name;
        // DeleteFileW refuses a read-only file, and IdentitiesComeFromTheFileIndex leaves A.TXT in
        // that state.
        SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          Remove(inner);
        } else {
          DeleteFileW(inner.c_str());
        }
      } while (FindNextFileW(find, &data) != 0);
      // The search holds a handle on the folder, so it is closed before the folder is removed.
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }
  // Takes the name in UTF-8 and replaces a file already there. A failed ASSERT here leaves only
  // this helper, and the test goes on, marked as failed.
  void Write(const std::string& name, const std::string& bytes) {
    HANDLE h = CreateFileW((path_ + L"\\" + WideOfUtf8(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
  }
  std::string Read(const std::string& name) {
    HANDLE h = CreateFileW((path_ + L"\\" + WideOfUtf8(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    char buf[256];
    DWORD got = 0;
    ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    return std::string(buf, got);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_EQ(ListFolder(folder_, names), kOk);
    // The order of a folder listing is not fixed, so the names are sorted to compare with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::wstring path_;
  std::string real_;
  HeldFolder folder_;
};

TEST_F(Scratch, TheHostFolderHasItsRealPath) {
  EXPECT_EQ(folder_.facts.kind, EntryKind::Folder);
  // Stops the test before the characters at 0 and 1 are read from a path too short to have them.
  ASSERT_GE(real_.size(), 3u);
  EXPECT_EQ(real_[1], ':');
  EXPECT_TRUE(real_[0] >= 'A' && real_[0] <= 'Z') << real_;
  EXPECT_EQ(real_.find('\\'), std::string::npos) << real_;
  EXPECT_NE(real_.back(), '/');
  HeldFolder again;
  std::string real;
  ASSERT_EQ(HoldHostFolder(real_, again, real), kOk) << "the real path leads back to it";
  EXPECT_EQ(again.facts.identity, folder_.facts.identity);
  HeldFolder none;
  EXPECT_EQ(HoldHostFolder(real_ + "/missing", none, real), kPathNotFound);
}

TEST_F(Scratch, NamesAreFoundAsTheFileSystemMatchesThem) {
  Write("3rdparty.dat", "x");
  std::string host;
  EntryFacts facts;
  // The file was written in lower case and is asked for in upper case; the name handed back must
  // be the one on disk.
  ASSERT_EQ(FindName(folder_, "3RDPARTY.DAT", host, facts), kOk);
  EXPECT_EQ(host, "3rdparty.dat") << "the entry's own name, whatever was typed";
  EXPECT_EQ(facts.kind, EntryKind::File);
  ASSERT_EQ(FindName(folder_, "NEW.TXT", host, facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::Absent);
  EXPECT_EQ(host, "NEW.TXT") << "an absent name as the program spells it";
  // Byte 0x90 is É in code page 437, which is U+00C9 and so C3 89 in UTF-8. No such file exists
  // yet; the answer is still kOk, with the converted name ready for making one.
  ASSERT_EQ(FindName(folder_, "CAF\x90", host, facts), kOk);
  EXPECT_EQ(host, "CAF\xc3\x89") << "code page 437 letters as their glyphs";
  // 3rdparty.dat would match this pattern if it reached a Windows file search as it stands.
  ASSERT_EQ(FindName(folder_, "*.DAT", host, facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::Absent) << "a wildcard names no entry";
  // Once the file exists under its Unicode name, the same code page 437 spelling must find it.
  Write("CAF\xc3\x89", "y");
  ASSERT_EQ(FindName(folder_, "CAF\x90", host, facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::File);
}

TEST_F(Scratch, IdentitiesComeFromTheFileIndex) {
  Write("A.TXT", "a");
  Write("B.TXT", "b");
  EntryFacts a, a_again, b;
  ASSERT_EQ(LookAgain(folder_, "A.TXT", a), kOk);
  // Two spellings of one name must give one identity, while B.TXT, equally long, must give
  // another.
  ASSERT_EQ(LookAgain(folder_, "a.txt", a_again), kOk);
  ASSERT_EQ(LookAgain(folder_, "B.TXT", b), kOk);
  EXPECT_EQ(a.identity, a_again.identity);
  EXPECT_NE(a.identity, b.identity);
  EXPECT_NE(a.identity.index, 0u) << "never the C runtime's inode 0";
  EXPECT_EQ(a.names, 1u);
  EXPECT_FALSE(a.read_only);
  SetFileAttributesW((path_ + L"\\A.TXT").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(LookAgain(folder_, "A.TXT", a), kOk);
  EXPECT_TRUE(a.read_only);
  // 0222 masks the write bits of owner, group and others; the read-only attribute must leave none
  // of them set.
  EXPECT_EQ(a.mode & 0222, 0u);
}

TEST_F(Scratch, FilesAreMadeExclusivelyAndReadBackInBinary) {
  HeldFile made;
  ASSERT_EQ(MakeFile(folder_, "KELMOOR.CFG", made), kOk);
  // The 11 bytes are seven for C:\LORD, then CR, LF, 0x1A and LF. Text mode would turn each LF
  // into CR LF and take 0x1A as the end of the file on reading, so the length and the text read
  // back show that neither happens.
  ASSERT_EQ(WriteToFile(made, "C:\\LORD\r\n\x1a\n", 11), kOk);
  ASSERT_EQ(FlushFile(made), kOk);
  std::uint64_t length = 0;
  ASSERT_EQ(LengthOfFile(made, length), kOk);
  EXPECT_EQ(length, 11u);
  ASSERT_EQ(MoveInFile(made, 2), kOk);
  // Cutting to 9 bytes drops the 0x1A and the last LF. The position is still 2, so the X written
  // next replaces the backslash and gives C:XLORD, CR, LF.
  ASSERT_EQ(CutFile(made, 9), kOk);
  ASSERT_EQ(WriteToFile(made, "X", 1), kOk) << "the position stays where it was";
  ASSERT_EQ(CloseHeldFile(made), kOk);
  EXPECT_EQ(Read("KELMOOR.CFG"), "C:XLORD\r\n");
  HeldFile again;
  EXPECT_EQ(MakeFile(folder_, "kelmoor.cfg", again), kAccessDenied) << "an entry of that name";

  HeldFile pinned;
  // Pinning takes hold of the entry without opening it for data, as the open flag shows;
  // OpenPinnedFile then makes the same HeldFile readable.
  ASSERT_EQ(PinFile(folder_, "KELMOOR.CFG", pinned), kOk);
  EXPECT_FALSE(pinned.open);
  ASSERT_EQ(OpenPinnedFile(folder_, "KELMOOR.CFG", false, pinned), kOk);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(ReadFromFile(pinned, buf, sizeof buf, got), kOk);
  EXPECT_EQ(std::string(buf, got), "C:XLORD\r\n");
  EXPECT_EQ(FlushFile(pinned), kOk) << "a file only read has nothing to flush";
  EXPECT_EQ(CloseHeldFile(pinned), kOk);
}

TEST_F(Scratch, ATemporaryHasANameOfTheProgramsNamingAndTakesTheListsPlace) {
  Write("3RDPARTY.DAT", "OLD\r\n");
  HeldFile temporary;
  ASSERT_EQ(MakeTemporary(folder_, "3RDPARTY.DAT", temporary), kOk);
  EXPECT_FALSE(temporary.unnamed);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the name free.
  EXPECT_EQ(temporary.temporary.rfind(".3RDPARTY.DAT.kmsetup-", 0), 0u) << temporary.temporary;
  ASSERT_EQ(WriteToFile(temporary, "NEW\r\n", 5), kOk);
  ASSERT_EQ(FlushFile(temporary), kOk);
  bool unsupported = false;
  // The refused rename must leave both names as they were, as the calls below use the same
  // temporary again.
  EXPECT_EQ(RenameEntry(folder_, temporary.temporary, folder_, "3RDPARTY.DAT", RenameMode::NoReplace, unsupported),
            kAccessDenied);
  // kOk alone does not mean the exchange was done: a caller must look at unsupported as well.
  // Nothing has moved here, so the Replace below still finds the temporary under its own name.
  EXPECT_EQ(RenameEntry(folder_, temporary.temporary, folder_, "3RDPARTY.DAT", RenameMode::Exchange, unsupported), kOk);
  EXPECT_TRUE(unsupported) << "Windows cannot trade two names";
  ASSERT_EQ(RenameEntry(folder_, temporary.temporary, folder_, "3RDPARTY.DAT", RenameMode::Replace, unsupported), kOk)
      << "a file of ours still open is renamed";
  // The call before left the flag true, so this shows that a rename which works sets it back.
  EXPECT_FALSE(unsupported);
  EXPECT_EQ(CloseHeldFile(temporary), kOk);
  EXPECT_EQ(Read("3RDPARTY.DAT"), "NEW\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"3RDPARTY.DAT"});
}

TEST_F(Scratch, FoldersAreEnteredRemovedOnlyAsHeldAndListed) {
  ASSERT_NE(CreateDirectoryW((path_ + L"\\KELMOOR").c_str(), nullptr), 0);
  HeldFolder module;
  bool safe = true;
  ASSERT_EQ(EnterFolder(folder_, "KELMOOR", module, safe), kOk);
  EXPECT_TRUE(safe);
  HeldFolder none;
  EXPECT_EQ(EnterFolder(folder_, "NOPE", none, safe), kPathNotFound);
  Write("FILE", "f");
  EXPECT_EQ(EnterFolder(folder_, "FILE", none, safe), kPathNotFound) << "a file is no folder";
  HeldFolder copy;
  ASSERT_EQ(CopyFolder(module, copy), kOk);
  EXPECT_EQ(copy.facts.identity, module.facts.identity);
  EXPECT_EQ(Names(), (std::vector<std::string>{"FILE", "KELMOOR"}));
  // The identity passed is that of the parent, standing for a name that has come to mean another
  // folder since it was held.
  EXPECT_EQ(RemoveEmptyFolder(folder_, "KELMOOR", folder_.facts.identity), kAccessDenied)
      << "only while the name is the folder held";
  // Both module and copy still hold KELMOOR open at this point.
  EXPECT_EQ(RemoveEmptyFolder(folder_, "KELMOOR", module.facts.identity), kOk) << "our own handles are in no way";
  EXPECT_EQ(RemoveName(folder_, "FILE"), kOk);
  EXPECT_EQ(RemoveName(folder_, "FILE"), kFileNotFound);
  // Windows lets a removed folder's name go with the last handle held on it.
  module = HeldFolder{};
  copy = HeldFolder{};
  EXPECT_TRUE(Names().empty());
}

TEST_F(Scratch, AFolderIsLockedAgainstOtherProcessesUntilItsLockGoes) {
  HeldFolder lock;
  ASSERT_EQ(LockFolder(folder_, lock), LockResult::Locked);
  // Another process: a second copy of this test program asks for the same lock.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Returns the child's exit code. 99 means it did not start, 98 that its code could not be read,
  // 97 that it could not hold the folder. A child still running after 20 s reports STILL_ACTIVE
  // (259), which matches neither expected value.
  auto other_run = [&]() -> DWORD {
    // The filter keeps the child to the probe, or it would run this test again and start children
    // of its own. The second flag is needed because the probe's name begins with DISABLED_.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=LockProbe.* --gtest_also_run_disabled_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Set before the start, because the child gets a copy of this process's environment as it is
    // at that moment.
    SetEnvironmentVariableW(L"KM_LOCK_PROBE", path_.c_str());
    if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) == 0)
      return 99;
    WaitForSingleObject(process.hProcess, 20000);
    DWORD code = 98;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  };
  EXPECT_EQ(other_run(), static_cast<DWORD>(LockResult::Busy) + 10);
  // Assigning an empty HeldFolder gives up the lock, so the same probe must now get it.
  lock = HeldFolder{};
  EXPECT_EQ(other_run(), static_cast<DWORD>(LockResult::Locked) + 10);
}

// Run by the test above in a process of its own: exits with 10 + what LockFolder said.
TEST(LockProbe, DISABLED_TakesTheLock) {
  const wchar_t* path = _wgetenv(L"KM_LOCK_PROBE");
  if (path == nullptr) GTEST_SKIP() << "only as the probe of the lock test";
  HeldFolder folder, lock;
  std::string real;
  if (HoldHostFolder(Utf8OfWide(path), folder, real) != kOk) ExitProcess(97);
  // Adding 10 keeps the answer apart from the 0 or 1 with which a gtest program normally ends, so
  // a skipped or failed probe is not taken for a lock result. The lock goes with the process.
  ExitProcess(10 + static_cast<UINT>(LockFolder(folder, lock)));
}

// The running program cannot delete its own file: a copy of this test
// program, started from a folder of its own, removes itself; the file goes
// once it has ended, and its folder with it.
TEST_F(Scratch, TheRunningProgramsOwnFileGoesOnceItHasEnded) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring module = path_ + L"\\KELMOOR", copy = module + L"\\KMSETUP.EXE";
  ASSERT_NE(CreateDirectoryW(module.c_str(), nullptr), 0);
  ASSERT_NE(CopyFileW(self, copy.c_str(), TRUE), 0);
  std::wstring command = L"\"" + copy + L"\" --gtest_filter=OwnProgramProbe.* --gtest_also_run_disabled_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  SetEnvironmentVariableW(L"KM_OWN_PROBE", module.c_str());
  // The child's working folder is path_, not KELMOOR: Windows keeps a running process's current
  // folder from being removed.
  ASSERT_NE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, path_.c_str(), &startup,
                           &process),
            0);
  WaitForSingleObject(process.hProcess, 20000);
  DWORD code = 98;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // 10 stands for a RemoveName result of 0; 97 would mean that the copy could not hold its folder.
  EXPECT_EQ(code, 10u) << "RemoveName answered " << code - 10;
  bool gone = false;
  // The removal may finish some time after the process ends, so the folder is looked for up to 100
  // times, 100 ms apart.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = GetFileAttributesW(module.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (!gone) Sleep(100);
  }
  EXPECT_TRUE(gone) << "the file and its folder are gone within 10 s of the end";
}

// Run by the test above as the copy it starts: exits with 10 + what RemoveName said.
TEST(OwnProgramProbe, DISABLED_RemovesItself) {
  const wchar_t* module = _wgetenv(L"KM_OWN_PROBE");
  if (module == nullptr) GTEST_SKIP() << "only as the probe of the own-file test";
  HeldFolder folder;
  std::string real;
  if (HoldHostFolder(Utf8OfWide(module), folder, real) != kOk) ExitProcess(97);
  const ErrorNumber removed = RemoveName(folder, "KMSETUP.EXE");
  // ExitProcess runs no destructors of locals, so the hold on the folder is dropped by hand, after
  // RemoveName has used it.
  folder = HeldFolder{};
  ExitProcess(10 + static_cast<UINT>(removed));
}

TEST(Processes, AGoneProcessIsToldFromARunningOne) {
  EXPECT_FALSE(ProcessIsGone(ProcessNumber()));
  EXPECT_EQ(ProcessNumber(), static_cast<long>(GetCurrentProcessId()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Listing the tests runs none of them, so the child ends soon by itself.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  ASSERT_NE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                           &process),
            0);
  WaitForSingleObject(process.hProcess, 20000);
  // The number is kept before the handles are closed. A process object lives on while a handle to
  // it is open, so ours must go before ProcessIsGone is asked.
  const long number = static_cast<long>(process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_TRUE(ProcessIsGone(number));
}

}  // namespace
