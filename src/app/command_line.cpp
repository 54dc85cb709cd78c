#include "app/command_line.h"

#include "platform/host/confinement.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/term/console_primitives.h"
#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"

#ifndef KMSETUP_VERSION
#define KMSETUP_VERSION "0.0.0"
#endif

namespace {

// The install's answers, in the order its prompts ask for them.
constexpr std::array<std::string_view, 5> kAnswerNames = {
    "lord-dir", "sysop-first", "sysop-last", "bbs-name", "bbs-type",
};

struct Parse {
  CommandLine result;
  std::array<bool, kAnswerNames.size()> given{};
  bool answers_file_given = false;
  std::string mode_name;
};

bool Fail(Parse& p, const std::string& why) {
  p.result.mode = RunMode::UsageError;
  p.result.error = "kmsetup: " + p.mode_name + ": " + why;
  return false;
}

int AnswerIndex(std::string_view name) {
  for (std::size_t i = 0; i < kAnswerNames.size(); ++i)
    if (kAnswerNames[i] == name) return static_cast<int>(i);
  return -1;
}

// `where` names the answer in a message: "--bbs-name" or "FILE:3: bbs-name".
bool SetAnswer(Parse& p, int index, const std::string& utf8, const std::string& where) {
  if (p.given[index]) return Fail(p, where + " given twice");
  std::string reason;
  if (!AnswerFromUtf8(utf8, p.result.answers[index], reason)) return Fail(p, where + ": " + reason);
  p.given[index] = true;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = std::strerror(errno);
  std::fclose(file);
  return !failed;
}

// One "name = value" a line; blank lines and lines starting with # are
// skipped; blanks around the name and the value do not count, double
// quotes around the value keep them.
bool ReadAnswersFile(Parse& p, const std::string& path) {
  if (p.answers_file_given) return Fail(p, "--answers given twice");
  p.answers_file_given = true;
  std::string bytes, reason;
  if (!ReadWholeFile(path, bytes, reason)) return Fail(p, "--answers " + path + ": " + reason);
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string where = path + ":" + std::to_string(line_number);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Fail(p, where + ": expected \"name = value\"");
    const std::string name(Trim(line.substr(0, equals)));
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const int index = AnswerIndex(name);
    if (index < 0) return Fail(p, where + ": unknown name \"" + name + "\"");
    if (!SetAnswer(p, index, std::string(value), where + ": " + name)) return false;
  }
  return true;
}

// The drives of a DOSBox-style configuration instead of the settings'.
bool SetDosboxConf(Parse& p, const std::string& path) {
  if (!p.result.dosbox_conf.empty()) return Fail(p, "--dosbox-conf given twice");
  if (path.empty()) return Fail(p, "--dosbox-conf needs a file");
  p.result.dosbox_conf = path;
  return true;
}

bool ParseInstall(Parse& p, int argc, const char* const* argv) {
  p.result.answers.assign(kAnswerNames.size(), std::string());
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      p.result.mode = RunMode::Help;
      return true;
    }
    if (!arg.starts_with("-")) return Fail(p, "unexpected argument \"" + std::string(arg) + "\"");
    if (!arg.starts_with("--")) return Fail(p, "unknown option " + std::string(arg) + " (see kmsetup --help)");
    const std::size_t equals = arg.find('=');
    const std::string option(arg.substr(0, equals));
    const std::string_view name = std::string_view(option).substr(2);
    const int index = AnswerIndex(name);
    if (index < 0 && name != "answers" && name != "dosbox-conf")
      return Fail(p, "unknown option " + option + " (see kmsetup --help)");
    std::string value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Fail(p, option + " needs a value");
    }
    if (name == "dosbox-conf") {
      if (!SetDosboxConf(p, value)) return false;
    } else if (index < 0) {
      if (!ReadAnswersFile(p, value)) return false;
    } else if (!SetAnswer(p, index, value, option)) {
      return false;
    }
  }
  std::string missing;
  for (std::size_t i = 0; i < kAnswerNames.size(); ++i)
    if (!p.given[i]) missing += (missing.empty() ? "--" : ", --") + std::string(kAnswerNames[i]);
  if (!missing.empty()) return Fail(p, "missing " + missing + " (see kmsetup --help)");
  return true;
}

bool ParseUninstall(Parse& p, int argc, const char* const* argv) {
  if (argc > 2 && std::string_view(argv[2]) == "--help") {
    p.result.mode = RunMode::Help;
    return true;
  }
  int next = 2;
  if (next < argc && std::string_view(argv[next]).starts_with("--dosbox-conf")) {
    const std::string_view arg = argv[next];
    if (arg.starts_with("--dosbox-conf=")) {
      if (!SetDosboxConf(p, std::string(arg.substr(14)))) return false;
      ++next;
    } else if (arg == "--dosbox-conf") {
      if (next + 1 >= argc) return Fail(p, "--dosbox-conf needs a value");
      if (!SetDosboxConf(p, argv[next + 1])) return false;
      next += 2;
    }
  }
  if (argc > next) return Fail(p, "takes no option but --dosbox-conf, got \"" + std::string(argv[next]) + "\"");
  return true;
}

}  // namespace

bool AnswerFromUtf8(const std::string& utf8, std::string& cp437, std::string& reason) {
  cp437.clear();
  std::size_t at = 0;
  std::size_t characters = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[at]);
    ++characters;
    const std::string place = "character " + std::to_string(characters);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", lead);
        reason = place + " is the control character " + code + ", which cannot be typed";
        return false;
      }
      cp437 += static_cast<char>(lead);
      ++at;
      continue;
    }
    // The keyboard's rules.
    const std::size_t continuations = static_cast<std::size_t>(Utf8Continuations(lead));
    const std::size_t length = continuations + 1;
    bool valid = continuations != 0 && at + length <= utf8.size();
    char32_t c = Utf8LeadBits(lead);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(utf8[at + k]);
      valid = Utf8ContinuationFits(lead, b, k == 1);
      c = (c << 6) | (b & 0x3F);
    }
    if (!valid) {
      reason = place + " is not valid UTF-8";
      return false;
    }
    const int code = Cp437FromUnicode(c);
    if (code < 0x7F) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
      reason = place + " (" + utf8.substr(at, length) + ", " + name + ") has no code page 437 code";
      return false;
    }
    cp437 += static_cast<char>(code);
    at += length;
  }
  if (cp437.size() > kReadLineMax) {
    reason = std::to_string(cp437.size()) + " characters, more than the " + std::to_string(kReadLineMax) +
             " an answer holds";
    return false;
  }
  return true;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  Parse p;
  if (argc < 2) return p.result;
  const std::string_view first = argv[1];
  if (first == "--help") {
    p.result.mode = RunMode::Help;
  } else if (first == "--version") {
    p.result.mode = RunMode::Version;
  } else if (first == "install") {
    p.result.mode = RunMode::Install;
    p.mode_name = "install";
    ParseInstall(p, argc, argv);
  } else if (first == "drives") {
    p.result.mode = RunMode::Drives;  // its own arguments are the report's
  } else if (first == "uninstall") {
    p.result.mode = RunMode::Uninstall;
    p.mode_name = "uninstall";
    ParseUninstall(p, argc, argv);
  }
  if (p.result.mode != RunMode::Install) p.result.answers.clear();
  return p.result;
}

std::string VersionText() {
  return "kmsetup " KMSETUP_VERSION "\nconfinement: " + ConfinementSummary() + "\n";
}

const char* HelpText() {
  return R"(Usage: kmsetup
       kmsetup install --lord-dir DIR --sysop-first NAME --sysop-last NAME
                       --bbs-name NAME --bbs-type TYPE
       kmsetup install --answers FILE
       kmsetup uninstall [--dosbox-conf FILE]
       kmsetup drives [--dosbox-conf FILE] [DOS-PATH...]
       kmsetup --help | --version

Installs the Kelmoor Restaurant & Tavern module into a LORD host game, or
removes it again. Start it in the module folder (the KELMOOR subdirectory of
the host game's directory), where it lies as KMSETUP.EXE.

With no argument, or with a first argument that names no mode, it is the
interactive installer on the controlling terminal; other arguments are
ignored.

Modes for scripts, with no terminal needed (the screen's text goes to
standard output as plain lines, the MORE pause does not wait):
  install       the install, with every answer given once as an option
  uninstall     the uninstall; it takes no option but --dosbox-conf
  drives        the drive table, the start folder's DOS path and where each
                DOS-PATH leads, before anything is installed

Answers of the install (--name VALUE or --name=VALUE):
  --lord-dir DIR      the host game's directory as a DOS path, e.g. C:\LORD
  --sysop-first NAME  the sysop's first name
  --sysop-last NAME   the sysop's last name
  --bbs-name NAME     the name of the BBS
  --bbs-type TYPE     DOORSYS, PCB15, RBBS, QUICK, SPITFIRE, 2AM, TRIBBS,
                      WWIV, PHOENIX, DORINFO1 or PCB14
  --answers FILE      answers from FILE, one "name = value" a line with the
                      names above without their dashes; # starts a comment
                      line; "double quotes" around a value keep its blanks
  --dosbox-conf FILE  (also for uninstall and drives) the drives a DOSBox
                      configuration mounts, names as dosbox shows them
Answers are UTF-8 and are stored in code page 437, at most 126 characters
each; one that cannot be typed is refused.

Drives: a DOS drive letter maps onto a host directory by the environment
setting KMSETUP_DRIVE_<LETTER>=<host dir> (A to Z). With none set, C: is
the host's root /, so that C:\SRV\BBS\LORD names /srv/bbs/lord.
KMSETUP_DOSBOX_CONF=FILE takes the drives of a DOSBox configuration.

Exit codes: 0 done; 64 a bad command line or answer (nothing done); 66 a
handled failure of a scripted run, after its message (Invalid Directory!,
the module folder or a file missing); 255 Ctrl-Break or SIGINT, SIGTERM,
SIGHUP; 1 no terminal or no drive; any other: a failed operation's DOS
error number, after the line "Runtime error ..." on standard output.

The manual page kmsetup(1) describes drives, keys, exit codes and host
errors in full.
)";
}
