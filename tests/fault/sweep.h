#pragma once
// What the fault and crash sweeps share: a whole install or uninstall of the
// real binary in a fresh host folder, with the fault library preloaded, and
// the judgement of what the run left behind.
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class Kind { Install, Uninstall };
const char* KindName(Kind kind);
inline void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

// The host errors a call of `family` can meet, of ENOENT, ENOTDIR, ENOSPC,
// EIO, EACCES, EROFS and EMFILE: EIO everywhere (a failing device), ENOENT
// and ENOTDIR where a call looks a name up, EACCES where the host checks
// permissions, EROFS where the call would change the medium, ENOSPC where it
// may need room on it, EMFILE only where a descriptor is made.
const std::vector<std::string>& ErrorsFor(const std::string& family);

// The errno an error name stands for.
int ErrnoNamed(const std::string& name);

// The seam's entries on files and directories, which the sweeps fail.
const std::vector<std::string>& SweptFamilies();

// The seam's entries on the terminal (tty_<entry> for an entry on a
// descriptor, used on the terminal) and of the process, which the terminal
// sweep fails; and those no host can fail (POSIX gives them no error; an
// absent variable is no failure of getenv).
const std::vector<std::string>& TerminalFamilies();
const std::vector<std::string>& NeverFailingFamilies();

// What the library is told: count only (n == 0), fail call n of `family`
// with `error`, or kill the process at call n ("any" counts all families).
struct Fault {
  std::string family = "any";
  long n = 0;
  std::string error = "EIO";
  bool kill = false;
  bool eintr = false;  // every call first interrupted once
};

// One line of the library's log.
struct HostCall {
  std::string family;
  long index = 0;       // within its family
  std::string action;   // "-", "fail:<ERRNO>" or "kill"
  std::string detail;   // paths as the host saw them, the temporary root as <tmp>
  std::string path;     // the first path of the detail
  std::string mode;     // "r", "w", "rw" for calls on a descriptor
};

struct RunResult {
  std::optional<int> exit_code;  // nullopt: the program hung
  std::string out, err, screen;
  bool terminal_restored = false;
  std::vector<HostCall> calls;          // on files and directories
  std::vector<HostCall> process_calls;  // on the terminal and of the process
  // Calls made before each step of the dialogue was asked for.
  std::vector<std::size_t> calls_before_step;
  // The files afterwards (nullopt: absent), by their name in the host folder.
  std::map<std::string, std::optional<std::string>> files;
  bool module_dir = false;
};

// Runs a whole install or uninstall, typing each answer when it is asked for.
RunResult RunScenario(Kind kind, const Fault& fault);

// The judgement of one run: which outcome it was, how many checks were
// made, and what did not hold (empty when all did).
struct Verdict {
  std::string outcome;
  int checks = 0;
  std::vector<std::string> problems;
};

// A run without a fault: the complete result.
Verdict JudgeCleanRun(Kind kind, const RunResult& run);
// A run with `fault` failing one call, against the counting run.
Verdict JudgeFailedCall(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault);
// A run with `fault` failing one call on the terminal or of the process.
Verdict JudgeTerminalFault(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault);
// A run killed at call `fault.n` of all.
Verdict JudgeKilledRun(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault);

// The figures of one sweep, printed at its end.
struct Tally {
  int runs = 0;
  int checks = 0;
  std::map<std::string, int> outcomes;
  void Add(const Verdict& v);
  std::string Summary() const;
};

// The DOS number the host-error table gives for `error` on a call of
// `family` (a descriptor opened with `mode`).
int ExpectedDosError(const std::string& error, const std::string& family, const std::string& mode);
// The numbers the table may give, where the caller decides between them.
std::vector<int> ExpectedDosErrors(const std::string& error, const std::string& family, const std::string& mode);
