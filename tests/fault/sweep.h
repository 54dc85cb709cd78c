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

// How a run is driven, and so how it ends.
enum class Drive {
  Terminal,  // in a pseudo-terminal, each answer typed when it is asked for
  Scripted,  // from the command line without a terminal: the install's answers from an
             // answers file and drive C: through a link, the uninstall as the terminal's
  Break,     // the install in the terminal, continued after a stop, then broken off with Ctrl-Break
             // at the first name (and with a locale named without its codeset)
  Crash,     // the install in the terminal, at the first name sent the signal of a crash
};

struct Scenario {
  Kind kind = Kind::Install;
  Drive drive = Drive::Terminal;
  Scenario(Kind k = Kind::Install, Drive d = Drive::Terminal) : kind(k), drive(d) {}
};
std::string ScenarioName(const Scenario& s);
inline void PrintTo(const Scenario& s, std::ostream* os) { *os << ScenarioName(s); }

// Every scenario the sweeps run, and whether a scenario's calls on files and
// directories are swept too (those of a run broken off or crashed are the
// install's first ones, swept there).
const std::vector<Scenario>& SweptScenarios();
bool SweepsFiles(const Scenario& s);

// The seam's entries, read from its own list (host_calls.def), each with
// whether it works on files and directories (a path, a descriptor, a
// listing) or on the terminal and the process.
struct SeamEntry {
  std::string name;
  bool on_files = false;
};
const std::vector<SeamEntry>& SeamEntries();
inline void PrintTo(const SeamEntry& e, std::ostream* os) { *os << e.name; }

// What a sweep of `entry` fails, as the fault library names the calls: an
// entry on files counts its calls on files apart from those on the terminal
// (tty_<entry>); a terminal or process entry has its one family.
std::vector<std::string> FamiliesOf(const SeamEntry& entry);
bool IsFileFamily(const std::string& family);

// Entries no host can fail: POSIX gives them no error, and an absent
// variable is no failure of getenv. Their sweep only sees them used.
bool NeverFails(const std::string& entry);

// The host errors a call of `family` can meet, of ENOENT, ENOTDIR, ENOSPC,
// EIO, EACCES, EROFS and EMFILE: EIO everywhere (a failing device), ENOENT
// and ENOTDIR where a call looks a name up, EACCES where the host checks
// permissions, EROFS where the call would change the medium, ENOSPC where it
// may need room on it, EMFILE only where a descriptor is made. (The
// terminal's and the process's calls have their own.)
const std::vector<std::string>& ErrorsFor(const std::string& family);

// The errno an error name stands for.
int ErrnoNamed(const std::string& name);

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
  std::string out, err;
  // What the sysop saw: the terminal's screen, or standard output's lines
  // where no terminal was.
  std::string screen;
  bool terminal_restored = false;
  std::vector<HostCall> calls;          // on files and directories
  std::vector<HostCall> process_calls;  // on the terminal and of the process
  // Calls on files made before each step of the dialogue was asked for. A
  // scripted run has no dialogue: its counting run takes the steps of the
  // terminal's run, which makes the same calls once it has started.
  std::vector<std::size_t> calls_before_step;
  // The files afterwards (nullopt: absent), by their name in the host folder.
  std::map<std::string, std::optional<std::string>> files;
  bool module_dir = false;
};

// Runs a whole install or uninstall, typing each answer when it is asked for.
RunResult RunScenario(const Scenario& scenario, const Fault& fault);
// The run without a fault that a sweep fails the calls of, with its steps.
RunResult CountingRun(const Scenario& scenario);

// The judgement of one run: which outcome it was, how many checks were
// made, and what did not hold (empty when all did).
struct Verdict {
  std::string outcome;
  int checks = 0;
  std::vector<std::string> problems;
};

// A run without a fault: the complete result.
Verdict JudgeCleanRun(const Scenario& scenario, const RunResult& run);
// A run with `fault` failing one call on files or directories, against the counting run.
Verdict JudgeFailedCall(const Scenario& scenario, const RunResult& counting, const RunResult& run, const Fault& fault);
// A run with `fault` failing one call on the terminal or of the process.
Verdict JudgeTerminalFault(const Scenario& scenario, const RunResult& counting, const RunResult& run,
                           const Fault& fault);
// A run killed at call `fault.n` of all.
Verdict JudgeKilledRun(const Scenario& scenario, const RunResult& counting, const RunResult& run, const Fault& fault);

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
