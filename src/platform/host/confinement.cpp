#include "platform/host/confinement.h"

#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/host/host_calls.h"

namespace {

// The kernel's interface, spelt out here: the C library has no wrappers, and
// the headers of older or cross toolchains lack the later versions. The
// numbers are the same on every architecture.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_add_rule
#define SYS_landlock_add_rule 445
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

constexpr unsigned kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

// File access rights, by the ABI version that brought them.
constexpr std::uint64_t kExecute = 1ull << 0;
constexpr std::uint64_t kWriteFile = 1ull << 1;
constexpr std::uint64_t kReadFile = 1ull << 2;
constexpr std::uint64_t kReadDir = 1ull << 3;
constexpr std::uint64_t kRemoveDir = 1ull << 4;
constexpr std::uint64_t kRemoveFile = 1ull << 5;
constexpr std::uint64_t kMakeChar = 1ull << 6;
constexpr std::uint64_t kMakeDir = 1ull << 7;
constexpr std::uint64_t kMakeReg = 1ull << 8;
constexpr std::uint64_t kMakeSock = 1ull << 9;
constexpr std::uint64_t kMakeFifo = 1ull << 10;
constexpr std::uint64_t kMakeBlock = 1ull << 11;
constexpr std::uint64_t kMakeSym = 1ull << 12;
constexpr std::uint64_t kRefer = 1ull << 13;        // 2: renames between folders
constexpr std::uint64_t kTruncate = 1ull << 14;     // 3
constexpr std::uint64_t kIoctlDev = 1ull << 15;     // 5
constexpr std::uint64_t kBindTcp = 1ull << 0;       // 4, network
constexpr std::uint64_t kConnectTcp = 1ull << 1;    // 4, network
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;              // 6

constexpr std::uint64_t kFsRightsOfAbi1 = kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile |
                                          kMakeChar | kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock |
                                          kMakeSym;

// What the program does beneath its drives: files read, written, truncated,
// made, removed and renamed (between folders too), folders listed and removed.
// It never makes a folder, a link or a special file, never starts a program.
constexpr std::uint64_t kAllowedBeneathRoots =
    kReadFile | kWriteFile | kReadDir | kRemoveDir | kRemoveFile | kMakeReg | kRefer | kTruncate;

int g_abi = -1;

std::uint64_t HandledFsRights(int abi) {
  std::uint64_t rights = kFsRightsOfAbi1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

// The ruleset of what the ABI `abi` can refuse.
long MakeRuleset(int abi, RulesetAttr& attr) {
  attr = RulesetAttr{};
  attr.handled_access_fs = HandledFsRights(abi);
  if (abi >= 4) attr.handled_access_net = kBindTcp | kConnectTcp;
  if (abi >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  // An older kernel takes the longer structure as long as what it does not
  // know is zero.
  return host::syscall(SYS_landlock_create_ruleset, reinterpret_cast<long>(&attr), sizeof attr, 0, 0);
}

constexpr int kNewestAbiKnown = 6;

// Lets `rights` (those the ruleset handles) beneath the folder held by `fd`.
bool AllowBeneath(int ruleset_fd, int fd, std::uint64_t rights) {
  PathBeneathAttr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  return host::syscall(SYS_landlock_add_rule, ruleset_fd, kRulePathBeneath, reinterpret_cast<long>(&rule), 0) == 0;
}

bool TurnedOff() {
  const char* setting = host::getenv("KMSETUP_CONFINE");
  return setting != nullptr && std::strcmp(setting, "off") == 0;
}

}  // namespace

int ConfinementAbi() {
  if (g_abi < 0) {
    const long abi = host::syscall(SYS_landlock_create_ruleset, 0, 0, kCreateRulesetVersion, 0);
    g_abi = abi > 0 ? static_cast<int>(abi) : 0;
  }
  return g_abi;
}

Confinement ConfineToFolders(const std::vector<std::intptr_t>& roots) {
  if (TurnedOff()) return Confinement::TurnedOff;
  // What the newest ABI known here refuses, first: a kernel that offers it
  // takes the ruleset at once; an older one refuses it, and its version
  // says what it can take.
  RulesetAttr attr{};
  long ruleset = g_abi < 0 || g_abi >= kNewestAbiKnown ? MakeRuleset(kNewestAbiKnown, attr) : -1;
  if (ruleset < 0) {
    const int abi = ConfinementAbi();
    if (abi <= 0) return Confinement::Unavailable;
    ruleset = MakeRuleset(abi, attr);
  }
  if (ruleset < 0) return Confinement::Unavailable;
  const int ruleset_fd = static_cast<int>(ruleset);

  bool complete = true;
  for (std::intptr_t root : roots) {
    complete = AllowBeneath(ruleset_fd, static_cast<int>(root), kAllowedBeneathRoots & attr.handled_access_fs);
    if (!complete) break;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker of a sanitizer build reads the process's threads and
  // maps in /proc at exit: it may read there, and nothing else.
  if (complete) {
    const int proc = host::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    complete = proc >= 0 && AllowBeneath(ruleset_fd, proc, (kReadFile | kReadDir) & attr.handled_access_fs);
    if (proc >= 0) host::close(proc);
  }
#endif
  // A ruleset that lacks a drive would refuse the sysop's own files; without
  // no_new_privs the kernel refuses the ruleset. Either way the run goes on
  // as it would on a kernel without Landlock.
  bool confined = complete && host::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                  host::syscall(SYS_landlock_restrict_self, ruleset_fd, 0, 0, 0) == 0;
  host::close(ruleset_fd);
  return confined ? Confinement::Confined : Confinement::Unavailable;
}

std::string ConfinementSummary() {
  if (TurnedOff()) return "turned off (KMSETUP_CONFINE=off)";
  const int abi = ConfinementAbi();
  if (abi <= 0) return "not available";
  return "Landlock ABI " + std::to_string(abi);
}
