// OpenForAppending over arbitrary files: where the appended text starts,
// what it tells about the line end before it, and the bytes that result.
//
// Input: one byte n, then the appended line (its first n bytes), then the
// file's original bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/dos/text_writer.h"
#include "platform/dos/path_resolver.h"

namespace {

std::string g_file;

// The text an append keeps: a Ctrl-Z among the last 128 bytes cuts the file
// at the first such mark; a mark further in front stays.
std::string_view KeptByTheRules(std::string_view original) {
  const std::size_t window_start = original.size() - std::min<std::size_t>(original.size(), 128);
  const std::size_t mark = original.find('\x1a', window_start);
  return mark == std::string_view::npos ? original : original.substr(0, mark);
}

bool EndsALine(std::string_view text) {
  return text.empty() || text.back() == '\r' ||
         (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = MakeScratchDriveC("append") + "/3RDPARTY.DAT";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view line = rest.substr(0, data[0]);
  rest.remove_prefix(line.size());
  const std::string_view original = rest;
  WriteHostFile(g_file, original);

  TextWriter f;
  ErrorNumber e = OpenForAppending(f, "C:\\3rdparty.dat");
  FUZZ_CHECK(e == kOk, "open failed with " + std::to_string(e));
  const std::string_view kept = KeptByTheRules(original);
  FUZZ_CHECK(f.ends_with_line_end == EndsALine(kept),
             std::string("ends_with_line_end is ") + (f.ends_with_line_end ? "true" : "false") +
                 " for " + Escaped(original));
  // As the install does: never run on from the last line of the file.
  const bool ended = f.ends_with_line_end;
  if (!ended) {
    e = WriteFileLine(f, "");
    FUZZ_CHECK(e == kOk, "line end failed with " + std::to_string(e));
  }
  e = WriteFileLine(f, line);
  FUZZ_CHECK(e == kOk, "write failed with " + std::to_string(e));
  e = CloseFile(f);
  FUZZ_CHECK(e == kOk, "close failed with " + std::to_string(e));

  const std::string expected =
      std::string(kept) + (ended ? "" : "\r\n") + std::string(line) + "\r\n";
  const std::string result = ReadHostFile(g_file);
  FUZZ_CHECK(result == expected, "appending " + Escaped(line) + " to " + Escaped(original) +
                                     " gave " + Escaped(result));
  return 0;
}
