// ReadFileLine, ReadFileLineWhole and AtFileEnd over arbitrary file bytes,
// checked against a plain reading of the DOS text rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/path_resolver.h"

namespace {

std::string g_file;  // host path of the file read

// The lines a DOS reader sees, whole: the readable text stops at the first
// Ctrl-Z; a CR ends a line and takes an LF right after it along; a last line
// without a line end counts in full.
std::vector<std::string> LinesByTheRules(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

using LineReader = ErrorNumber (*)(TextFile&, std::string&);

// Reads until AtFileEnd says the end is reached; a reader that never gets
// there within one read per byte (plus one) is stuck.
std::vector<std::string> ReadAll(LineReader read, std::size_t size, std::string_view input) {
  TextFile f;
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
    e = read(f, line);
    FUZZ_CHECK(e == kOk, "read failed with " + std::to_string(e));
    lines.push_back(line);
  }
  // Past the end every read is an empty line and the end stays.
  for (int i = 0; i < 2; ++i) {
    std::string line = "x";
    e = read(f, line);
    FUZZ_CHECK(e == kOk && line.empty(), "a read past the end gave " + Escaped(line));
    bool at_end = false;
    e = AtFileEnd(f, at_end);
    FUZZ_CHECK(e == kOk && at_end, "the end went away after a read past it");
  }
  e = CloseFile(f);
  FUZZ_CHECK(e == kOk, "close failed with " + std::to_string(e));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = MakeScratchDriveC("lines") + "/FUZZ.TXT";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  WriteHostFile(g_file, input);

  const std::vector<std::string> expected = LinesByTheRules(input);
  const std::vector<std::string> cut = ReadAll(ReadFileLine, size, input);
  const std::vector<std::string> whole = ReadAll(ReadFileLineWhole, size, input);

  FUZZ_CHECK(cut.size() == expected.size(),
             std::to_string(cut.size()) + " lines read, " + std::to_string(expected.size()) +
                 " expected, from " + Escaped(input));
  FUZZ_CHECK(whole.size() == expected.size(), "ReadFileLineWhole read " +
                                                  std::to_string(whole.size()) + " lines");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = cut[i];
    auto where = [&] { return "line " + std::to_string(i + 1) + " of " + Escaped(input); };
    FUZZ_CHECK(line.size() <= 255, where() + " is " + std::to_string(line.size()) + " long");
    FUZZ_CHECK(line.find('\r') == std::string::npos, where() + " holds a CR");
    FUZZ_CHECK(line.find('\x1a') == std::string::npos, where() + " holds a Ctrl-Z");
    FUZZ_CHECK(line == expected[i].substr(0, 255), where() + " reads as " + Escaped(line));
    FUZZ_CHECK(whole[i] == expected[i], where() + " reads whole as " + Escaped(whole[i]));
    FUZZ_CHECK(whole[i].substr(0, 255) == line, where() + ": whole and cut reads disagree");
  }
  return 0;
}
