/*
 * Turns the arguments into one CommandLine: the first picks the mode, and the parser of that mode
 * reads the rest. Parsers and helpers share one Parse, and the first mistake ends the work, as
 * Fail stores the message with UsageError and its false is passed up. Answers from options and
 * from an answers file both go through SetAnswer, so the two can be mixed, but an answer named in
 * both is refused. A drives run is merely recognised here, its further arguments left unread.
 */
#include "app/command_line.h"

#include <array>
#include <string_view>

#include "app/answer_text.h"
#include "app/answers_file.h"
#include "platform/charset/printable_text.h"
#include "platform/host/small_file.h"

namespace {

// The install's answers, in the order its prompts ask for them.
constexpr std::array<std::string_view, 5> kAnswerNames = {
    "lord-dir", "sysop-first", "sysop-last", "bbs-name", "bbs-type",
};

// The state of one parse, of which the caller gets `result`. `given` is kept apart from the
// answers because an empty answer counts as given. `mode_name` must be set before a parser runs,
// since Fail puts it into the message.
struct Parse {
  CommandLine result;
  std::array<bool, kAnswerNames.size()> given{};
  bool answers_file_given = false;
  std::string mode_name;
};

// The line names what the sysop gave (a file's name, its lines): text from
// outside, shown as text.
bool Fail(Parse& p, const std::string& why) {
  p.result.mode = RunMode::UsageError;
  p.result.error = PrintableText("kmsetup: " + p.mode_name + ": " + why);
  return false;
}

// The position found is also the index into `answers` and `given`, so the three must keep the same
// order; -1 means the name is no answer.
int AnswerIndex(std::string_view name) {
  for (std::size_t i = 0; i < kAnswerNames.size(); ++i)
    if (kAnswerNames[i] == name) return static_cast<int>(i);
  return -1;
}

// `where` names the answer in a message: "--bbs-name" or "FILE:3: bbs-name".
bool SetAnswer(Parse& p, int index, const std::string& utf8, const std::string& where) {
  // The index must not be negative, and `answers` must already have its slots, which ParseInstall
  // makes before it reads any option.
  if (p.given[index]) return Fail(p, where + " given twice");
  std::string reason;
  if (!AnswerFromUtf8(utf8, p.result.answers[index], reason)) return Fail(p, where + ": " + reason);
  p.given[index] = true;
  return true;
}

// The answers of the file at `path`, each as its option's would be.
bool ReadAnswersFile(Parse& p, const std::string& path) {
  if (p.answers_file_given) return Fail(p, "--answers given twice");
  p.answers_file_given = true;
  std::string bytes, reason;
  if (!ReadSmallFile(path, kAnswersFileLimit, bytes, reason)) return Fail(p, "--answers " + path + ": " + reason);
  std::vector<AnswersFileEntry> entries;
  int bad_line = 0;
  if (!ParseAnswersFile(bytes, entries, bad_line))
    return Fail(p, path + ":" + std::to_string(bad_line) + ": expected \"name = value\"");
  for (const AnswersFileEntry& e : entries) {
    const std::string where = path + ":" + std::to_string(e.line);
    const int index = AnswerIndex(e.name);
    // An empty name, from a line such as "= x", gets through the file's syntax and is refused
    // here.
    if (index < 0) return Fail(p, where + ": unknown name \"" + e.name + "\"");
    if (!SetAnswer(p, index, e.value, where + ": " + e.name)) return false;
  }
  return true;
}

// The drives of a DOSBox-style configuration instead of the settings'.
bool SetDosboxConf(Parse& p, const std::string& path) {
  // An empty dosbox_conf stands for not given. That is why an empty path is refused below: stored,
  // it would let a second option pass unnoticed.
  if (!p.result.dosbox_conf.empty()) return Fail(p, "--dosbox-conf given twice");
  if (path.empty()) return Fail(p, "--dosbox-conf needs a file");
  p.result.dosbox_conf = path;
  return true;
}

bool TakeDryRun(Parse& p) {
  if (p.result.dry_run) return Fail(p, "--dry-run given twice");
  p.result.dry_run = true;
  return true;
}

// --help, and its short forms.
bool AsksForHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Reads the options from left to right, then checks that no answer is missing. A call for help
// ends the parse at once and needs no answers, but a mistake that stands before it is reported
// instead.
bool ParseInstall(Parse& p, int argc, const char* const* argv) {
  p.result.answers.assign(kAnswerNames.size(), std::string());
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (AsksForHelp(arg)) {
      p.result.mode = RunMode::Help;
      return true;
    }
    if (!arg.starts_with("-")) return Fail(p, "unexpected argument \"" + std::string(arg) + "\"");
    if (!arg.starts_with("--")) return Fail(p, "unknown option " + std::string(arg) + " (see kmsetup --help)");
    if (arg == "--dry-run") {
      if (!TakeDryRun(p)) return false;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without a = the position is npos and the whole argument is the option. The first = splits,
    // so --bbs-name=A=B gives --bbs-name and the value A=B.
    const std::string option(arg.substr(0, equals));
    const std::string_view name = std::string_view(option).substr(2);
    const int index = AnswerIndex(name);
    if (index < 0 && name != "answers" && name != "dosbox-conf")
      return Fail(p, "unknown option " + option + " (see kmsetup --help)");
    std::string value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it looks like: in "--bbs-name --dry-run" the name
      // is --dry-run, and no dry run is asked for.
      value = argv[++i];
    } else {
      return Fail(p, option + " needs a value");
    }
    if (name == "dosbox-conf") {
      if (!SetDosboxConf(p, value)) return false;
    } else if (index < 0) {
      // A negative index can only mean --answers here, as dosbox-conf was taken just above and
      // other unknown names were refused before.
      if (!ReadAnswersFile(p, value)) return false;
    } else if (!SetAnswer(p, index, value, option)) {
      return false;
    }
  }
  // Looked at after the last argument, because a file named late may still supply answers. The
  // gaps go into one message, such as "missing --sysop-last, --bbs-type".
  std::string missing;
  for (std::size_t i = 0; i < kAnswerNames.size(); ++i)
    if (!p.given[i]) missing += (missing.empty() ? "--" : ", --") + std::string(kAnswerNames[i]);
  if (!missing.empty()) return Fail(p, "missing " + missing + " (see kmsetup --help)");
  return true;
}

// The options of the modes that take no answers: --dosbox-conf for each,
// --quiet for status, --dry-run for uninstall.
bool ParseModeOptions(Parse& p, int argc, const char* const* argv, bool quiet_allowed) {
  // Help counts here as the first option only; further on it is refused like an unknown one.
  if (argc > 2 && AsksForHelp(argv[2])) {
    p.result.mode = RunMode::Help;
    return true;
  }
  const std::string allowed = quiet_allowed ? "--quiet and --dosbox-conf" : "--dry-run and --dosbox-conf";
  for (int next = 2; next < argc;) {
    const std::string_view arg = argv[next];
    if (!quiet_allowed && arg == "--dry-run") {
      if (!TakeDryRun(p)) return false;
      ++next;
    } else if (quiet_allowed && arg == "--quiet") {
      if (p.result.quiet) return Fail(p, "--quiet given twice");
      p.result.quiet = true;
      ++next;
    } else if (arg.starts_with("--dosbox-conf=")) {
      // 14 is the length of "--dosbox-conf=". With nothing after it the path is empty, and
      // SetDosboxConf refuses it.
      if (!SetDosboxConf(p, std::string(arg.substr(14)))) return false;
      ++next;
    } else if (arg == "--dosbox-conf") {
      if (next + 1 >= argc) return Fail(p, "--dosbox-conf needs a value");
      if (!SetDosboxConf(p, argv[next + 1])) return false;
      next += 2;
    } else {
      return Fail(p, "takes no option but " + allowed + ", got \"" + std::string(arg) + "\"");
    }
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  Parse p;
  if (argc < 2) return p.result;
  const std::string_view first = argv[1];
  if (AsksForHelp(first) || first == "help") {
    p.result.mode = RunMode::Help;
  } else if (first == "--version") {
    p.result.mode = RunMode::Version;
  } else if (first == "install") {
    p.result.mode = RunMode::Install;
    p.mode_name = "install";
    // The returned bool is not needed, since a mistake or a call for help has already replaced the
    // mode in the result.
    ParseInstall(p, argc, argv);
  } else if (first == "drives") {
    p.result.mode = RunMode::Drives;  // its own arguments are the report's
  } else if (first == "uninstall") {
    p.result.mode = RunMode::Uninstall;
    p.mode_name = "uninstall";
    ParseModeOptions(p, argc, argv, false);
  } else if (first == "status") {
    p.result.mode = RunMode::Status;
    p.mode_name = "status";
    ParseModeOptions(p, argc, argv, true);
  } else {
    // A mistyped mode must not start something else: with a terminal the
    // menu would wait for a key, without one the run would fail for want of it.
    const std::string what = first.starts_with("-") ? "unknown option " + std::string(first)
                                                    : "unknown mode \"" + std::string(first) + "\"";
    p.result.mode = RunMode::UsageError;
    p.result.error = "kmsetup: " + what +
                     " (the modes are install, uninstall, status and drives, or none for the interactive "
                     "installer; see kmsetup --help)";
  }
  // An install parse that ended in help or a mistake may have filled in some answers; they are
  // dropped so that no other mode carries any.
  if (p.result.mode != RunMode::Install) p.result.answers.clear();
  return p.result;
}
