/*
 * Reports the drives, the start folder and where given DOS paths lead. DrivesReport reads its
 * whole command line before it sets up the drive table, then gathers the report in one string and
 * writes it at the end. Reach converts a path as an answer is converted and resolves it; if that
 * fails under the dosbox name rules, HostRulesHint tries again by the host's. The name rules are
 * shared state, so that second try has to put them back.
 */
#include "app/drives_report.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/answer_text.h"
#include "app/command_line.h"
#include "platform/host/confinement.h"
#include "platform/charset/cp437.h"
#include "platform/charset/printable_text.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/dos_entries.h"
#include "platform/dos/name_lookup.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/last_failure.h"
#include "platform/host/std_streams.h"

namespace {

constexpr const char* kUsage =
    "Usage: kmsetup drives [--dosbox-conf FILE] [DOS-PATH...]\n"
    "Prints the drive table, the start folder's DOS path and, for each DOS\n"
    "path given, the host path it reaches or why it reaches none. Exit code\n"
    "0, or 1 where the interactive installer would refuse to start.\n";

// A DOS path (code page 437) as the screen shows it.
std::string ShownDos(std::string_view dos) { return PrintableText(Cp437ToUtf8(dos)); }

// The failure's reason without the path it names.
std::string ReasonOf(ErrorNumber error, const std::string& path) {
  std::string text = DescribeFailure(error);
  // Reach has already put the path at the start of its line, so a text like "C:\X: reason" is cut
  // to "reason"; the 2 covers the colon and the blank.
  if (text.starts_with(path + ": ")) text.erase(0, path.size() + 2);
  return text + " (error " + std::to_string(static_cast<int>(error)) + ")";
}

// Where the host's own rules would have led a path the emulator's rules
// do not reach, and what the emulator calls that.
std::string HostRulesHint(const std::string& path) {
  // The rules are later set to Dosbox, not to what they were before, so a caller must make sure
  // that the Dosbox rules are in force, as Reach does.
  SetNameRules(NameRules::Host);
  ResolvedPath where;
  const bool found = ResolveDosPath(path, PathUse::Directory, where) == kOk && where.found;
  // Put back before the early return, or the paths that follow in the report would be looked up by
  // the host's rules.
  SetNameRules(NameRules::Dosbox);
  if (!found) return {};
  std::string dos;
  // An entry directly under the drive's root has an empty dir, and joining it would give the name
  // a leading slash.
  const std::string dir = where.dir.empty() ? where.name : where.dir + "/" + where.name;
  const std::string letter = std::string(1, static_cast<char>('A' + where.drive)) + ":\\";
  if (!DosDirOf(where.drive, dir, dos))
    return "; the host has " + PrintableText(where.host) + ", but dosbox cannot open its name " + PrintableText(dos);
  return "; the host has " + PrintableText(where.host) + ", which dosbox names " + ShownDos(letter + dos);
}

std::string Reach(const std::string& typed) {
  std::string path, reason;
  if (!AnswerFromUtf8(typed, path, reason)) return PrintableText(typed) + ": cannot be typed: " + reason;
  BeginOperation(path);
  ResolvedPath where;
  const ErrorNumber error = ResolveDosPath(path, PathUse::Directory, where);
  std::string line = ShownDos(path) + ": ";
  if (error == kOk && where.found) {
    unsigned attributes = 0;
    std::string entry = path;
    while (entry.size() > 1 && (entry.back() == '\\' || entry.back() == '/')) entry.pop_back();
    const bool folder =
        where.is_root || (GetEntryAttributes(entry, attributes) == kOk && (attributes & kAttrDirectory) != 0);
    return line + PrintableText(where.host) + (folder ? " (a folder)" : " (a file)");
  }
  line += "reaches nothing: ";
  // The lookup can return kOk and still not find the entry. No error number comes with that, so
  // the line supplies number 2 itself.
  line += error != kOk ? ReasonOf(error, path) : std::string("File not found (error 2)");
  if (CurrentNameRules() == NameRules::Dosbox) line += HostRulesHint(path);
  return line;
}

}  // namespace

int DrivesReport(int argc, const char* const* argv) {
  std::string conf;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      WriteStandardOutput(kUsage);
      return 0;
    }
    if (arg == "--dosbox-conf" || arg.starts_with("--dosbox-conf=")) {
      std::string value;
      // The bare option has 13 characters, so a longer argument has its = at index 13 and its
      // value from 14 on, possibly empty.
      if (arg.size() > 13) {
        value = arg.substr(14);
      } else if (i + 1 < argc) {
        value = argv[++i];
      }
      // Refusing an empty value lets an empty conf mean that the option has not been given yet.
      if (value.empty() || !conf.empty()) {
        WriteStandardError(std::string("kmsetup: drives: --dosbox-conf ") +
                           (conf.empty() ? "needs a file" : "given twice") + "\n");
        return kExitUsage;
      }
      conf = value;
      continue;
    }
    if (arg.starts_with("--")) {
      WriteStandardError("kmsetup: drives: unknown option " + PrintableText(arg) + " (see kmsetup drives --help)\n");
      return kExitUsage;
    }
    paths.emplace_back(arg);
  }

  // A refusal does not end the report: the table, the notes and the reason are still printed, and
  // `ready` counts only for the exit code.
  const bool ready = InitDrivesFromSettings(conf);
  const DriveSources& sources = DriveSourcesOfTable();
  const DriveTable& t = Drives();
  std::string out = "Drives";
  if (!sources.dosbox_conf.empty()) out += " of the DOSBox configuration " + PrintableText(sources.dosbox_conf);
  out += ":\n";
  bool any = false;
  for (int d = 0; d < 26; ++d) {
    // A drive is listed only if it is present and has an origin. With none listed, `any` stays
    // false and the given paths are not tried.
    if (!t.present[d] || sources.origin[d].empty()) continue;
    any = true;
    out += "  ";
    out += static_cast<char>('A' + d);
    out += ":  " + PrintableText(t.root[d].empty() ? std::string("/") : t.root[d]) + "  (" + PrintableText(sources.origin[d]) + ")\n";
  }
  if (!any) out += "  none\n";
  for (const std::string& note : sources.notes) out += "  note: " + PrintableText(note) + "\n";
  out += CurrentNameRules() == NameRules::Dosbox
             ? "Names: as dosbox shows them, each entry by its 8.3 name or short alias only\n"
             : "Names: any letter case, code page 437 letters also by their UTF-8 spelling\n";
  const std::string& outside = StartFolderOutsideDrives();
  // The current folder is asked for last, once it is known that the drives were accepted and that
  // the start folder lies on one of them.
  if (!sources.refusal.empty()) {
    out += "The installer would refuse to start: " + PrintableText(sources.refusal) + "\n";
  } else if (!outside.empty()) {
    out += "Start folder: " + PrintableText(outside) + " lies on no drive, so the installer would refuse to start\n";
  } else {
    out += "Start folder: " + ShownDos(GetCurrentDir()) + "  (" +
           PrintableText(HostPathOf(t.current, t.cwd[t.current])) + ")\n";
  }
  if (any) {
    for (const std::string& path : paths) out += Reach(path) + "\n";
  }
  out += "Confinement: " + ConfinementSummary() + "\n";
  WriteStandardOutput(out);
  return ready && outside.empty() ? 0 : 1;
}
