// ReadFileLine (a line's first 255 characters), CopyFileLinesUntil (lines
// carried whole) and AtFileEnd over arbitrary file bytes, checked against a
// plain reading of the DOS text rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/dos_text_rules.h"
#include "platform/dos/list_copy.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"
#include "platform/dos/path_resolver.h"

namespace {

std::string g_root;  // host path of drive C:, which holds FUZZ.TXT

// Reads until AtFileEnd says the end is reached; a reader that never gets
// there within one read per byte (plus one) is stuck.
std::vector<std::string> ReadAll(std::size_t size, std::string_view input) {
  TextReader f;
  // The DOS name differs in case from the host's, as a sysop would type it.
  ErrorNumber e = OpenForReading(f, "c:\\fuzz.txt");
  FUZZ_CHECK(e == kOk, "open failed with " + std::to_string(e));
  std::vector<std::string> lines;
  while (true) {
    bool at_end = false, again = false;
    e = AtFileEnd(f, at_end);
    FUZZ_CHECK(e == kOk, "AtFileEnd failed with " + std::to_string(e));
    e = AtFileEnd(f, again);
    FUZZ_CHECK(e == kOk && again == at_end, "a second AtFileEnd disagrees");
    if (at_end) break;
    FUZZ_CHECK(lines.size() <= size, "no end after " + std::to_string(lines.size()) +
                                         " reads of " + Escaped(input));
    std::string line;
    e = ReadFileLine(f, line);
    FUZZ_CHECK(e == kOk, "read failed with " + std::to_string(e));
    lines.push_back(line);
  }
  // Past the end every read is an empty line and the end stays.
  for (int i = 0; i < 2; ++i) {
    std::string line = "x";
    e = ReadFileLine(f, line);
    FUZZ_CHECK(e == kOk && line.empty(), "a read past the end gave " + Escaped(line));
    bool at_end = false;
    e = AtFileEnd(f, at_end);
    FUZZ_CHECK(e == kOk && at_end, "the end went away after a read past it");
  }
  e = CloseFile(f);
  FUZZ_CHECK(e == kOk, "close failed with " + std::to_string(e));
  return lines;
}

// The whole file copied line by line to C:\OUT.TXT; the copy's bytes. No
// line holds a CR, so none stops the copy before the end.
std::string CopyAll(std::string_view input) {
  TextReader from;
  TextWriter to;
  ErrorNumber e = OpenForReading(from, "c:\\fuzz.txt");
  FUZZ_CHECK(e == kOk, "open failed with " + std::to_string(e));
  e = CreateForWriting(to, "C:\\OUT.TXT");
  FUZZ_CHECK(e == kOk, "create failed with " + std::to_string(e));
  bool found = false;
  e = CopyFileLinesUntil(from, to, "\r", found);
  FUZZ_CHECK(e == kOk && !found, "the copy failed with " + std::to_string(e));
  bool at_end = false;
  e = AtFileEnd(from, at_end);
  FUZZ_CHECK(e == kOk && at_end, "the copy stopped before the end of " + Escaped(input));
  FUZZ_CHECK(CloseFile(from) == kOk && CloseFile(to) == kOk, "close failed");
  return ReadHostFile(g_root + "/OUT.TXT");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = MakeScratchDriveC("lines");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteHostFile(g_root + "/FUZZ.TXT", input);

  const std::vector<std::string> expected = LinesByTheRules(input);
  const std::vector<std::string> cut = ReadAll(size, input);
  const std::string copied = CopyAll(input);

  FUZZ_CHECK(cut.size() == expected.size(),
             std::to_string(cut.size()) + " lines read, " + std::to_string(expected.size()) +
                 " expected, from " + Escaped(input));
  std::string whole;
  for (const std::string& line : expected) whole += line + "\r\n";
  FUZZ_CHECK(copied == whole, "copied whole as " + Escaped(copied) + " from " + Escaped(input));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = cut[i];
    auto where = [&] { return "line " + std::to_string(i + 1) + " of " + Escaped(input); };
    FUZZ_CHECK(line.size() <= 255, where() + " is " + std::to_string(line.size()) + " long");
    FUZZ_CHECK(line.find('\r') == std::string::npos, where() + " holds a CR");
    FUZZ_CHECK(line.find('\x1a') == std::string::npos, where() + " holds a Ctrl-Z");
    FUZZ_CHECK(line == expected[i].substr(0, 255), where() + " reads as " + Escaped(line));
  }
  return 0;
}
