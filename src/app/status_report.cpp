/*
 * Decides whether the module is installed by following the files: the configuration in the current
 * folder names the host directory, and the list there is searched for the module's line.
 * ReportStatus adds to one text as it goes and writes it at the end, or not at all when quiet. A
 * missing configuration means not installed, while another failure on the way to the list's count
 * means that it cannot tell. The announcement is reported but has no part in the verdict.
 */
#include "app/status_report.h"

#include <string>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/charset/printable_text.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/path_resolver.h"
#include "platform/dos/text_reader.h"
#include "platform/host/last_failure.h"
#include "platform/host/std_streams.h"
#include "records/file_names.h"
#include "records/records.h"

namespace {

// A DOS text as a sysop reads it: code page 437 letters as their glyphs,
// nothing a terminal would act on.
std::string Shown(std::string_view dos_text) { return PrintableText(Cp437ToUtf8(dos_text)); }

// "C:\LORD (/srv/bbs/lord)", or the DOS path alone where it reaches nothing.
std::string WithHostPath(const std::string& dos_path, PathUse use) {
  ResolvedPath where;
  if (ResolveDosPath(dos_path, use, where) != kOk) return Shown(dos_path);
  return Shown(dos_path) + " (" + PrintableText(where.host) + ")";
}

// Returns the exit code so that a caller can report and leave in one statement. The message
// appears even with --quiet, and the report gathered so far is dropped.
int CannotTell(const std::string& what) {
  WriteStandardError("kmsetup: status: " + what + "\n");
  return kStatusUnknown;
}

// How many lines of the text file at `path` equal `line`, or how many runs
// of `lines` it holds in a row; read by the reading rules of the uninstall.
ErrorNumber CountRecords(const std::string& path, const std::vector<std::string>& lines, int& count) {
  // `lines` must not be empty, as its first element is read without a check. After a failure the
  // count covers only what was read before it, so callers use it on kOk alone.
  count = 0;
  TextReader file;
  if (ErrorNumber e = OpenForReading(file, path); e != kOk) return e;
  std::size_t matched = 0;
  std::string line;
  for (;;) {
    bool at_end = false;
    // A regular end comes through here with e equal to kOk, so this one return serves both the
    // finished count and a failed check.
    if (ErrorNumber e = AtFileEnd(file, at_end); e != kOk || at_end) {
      (void)CloseFile(file);
      return e;
    }
    if (ErrorNumber e = ReadFileLine(file, line); e != kOk) {
      (void)CloseFile(file);
      return e;
    }
    if (line == lines[matched]) {
      if (++matched == lines.size()) {
        ++count;
        matched = 0;
      }
    } else {
      // The line that breaks a run may itself begin the next one. Looking for A, B in a file of A,
      // A, B, the second A sets matched to 1 and the B completes the run, so the count is 1.
      matched = line == lines[0] ? 1 : 0;
      if (matched == lines.size()) {
        ++count;
        matched = 0;
      }
    }
  }
}

}  // namespace

int ReportStatus(bool quiet) {
  std::string report;
  const std::string module_dir = GetCurrentDir();
  report += "module folder: " + WithHostPath(module_dir, PathUse::Directory) + "\n";

  TextReader config;
  if (ErrorNumber e = OpenForReading(config, kConfigName); e != kOk) {
    // No configuration is an answer, exit code 3; one that is there but cannot be opened leaves
    // the question open, exit code 4.
    if (e != kFileNotFound) return CannotTell(DescribeFailure(e));
    if (!quiet) WriteStandardOutput(report + kConfigName + ": none\nnot installed\n");
    return kStatusNotInstalled;
  }
  std::string lord_dir;
  // The result is kept and judged after the close, so the file is closed whether or not the read
  // worked.
  const ErrorNumber read = ReadFileLine(config, lord_dir);
  (void)CloseFile(config);
  if (read != kOk) return CannotTell(DescribeFailure(read));
  report += std::string(kConfigName) + ": names the host directory " + WithHostPath(lord_dir, PathUse::Directory) +
            "\n";

  const std::string list = lord_dir + kListTail;
  int entries = 0;
  if (ErrorNumber e = CountRecords(list, {IgmEntryLine(lord_dir)}, entries); e != kOk)
    return CannotTell(DescribeFailure(e));
  report += Shown(list) + ": " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
            " of the module\n";

  const std::string news = lord_dir + kNewsTail;
  int announcements = 0;
  const std::vector<std::string> announcement(kAnnouncementLines.begin(), kAnnouncementLines.end());
  // A news file that cannot be read is noted in the report and goes no further, unlike a failure
  // on the list above.
  if (CountRecords(news, announcement, announcements) == kOk)
    report += Shown(news) + ": " + (announcements > 0 ? "holds the announcement\n" : "no announcement\n");
  else
    report += Shown(news) + ": cannot be read\n";

  const bool installed = entries > 0;
  report += installed ? "installed\n" : "not installed\n";
  if (!quiet) WriteStandardOutput(report);
  return installed ? kStatusInstalled : kStatusNotInstalled;
}
