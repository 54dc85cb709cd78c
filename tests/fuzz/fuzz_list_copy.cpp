// The uninstall's copy of a list (CopyFileLinesUntil, then ReadFileLine for
// the name line) over arbitrary bytes placed across the end of the first
// read-ahead block, checked against a plain reading of the DOS text rules.
#include <array>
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
#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"

namespace {

// Short, so that the fuzzer meets it often.
constexpr std::string_view kEntry = "KM *";

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = MakeScratchDriveC("copy");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how far into the input the first block ends; the
  // filler before it is lines of their own, or runs into the input's first.
  const std::size_t into = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const std::string kFiller = std::string(1022, '.') + "\r\n";
  std::string bytes;
  while (bytes.size() + kFiller.size() + into < kReadBufferSize) bytes += kFiller;
  bytes.append(kReadBufferSize - into - bytes.size(), (data[0] & 1) ? 'f' : '\n');
  bytes += input;
  WriteHostFile(g_root + "/LIST.DAT", bytes);

  TextReader list;
  TextWriter out;
  ErrorNumber e = OpenForReading(list, "C:\\LIST.DAT");
  FUZZ_CHECK(e == kOk, "open failed with " + std::to_string(e));
  e = CreateForWriting(out, "C:\\OUT.DAT");
  FUZZ_CHECK(e == kOk, "create failed with " + std::to_string(e));
  for (std::size_t copies = 0;; ++copies) {
    FUZZ_CHECK(copies <= bytes.size(), "no end of the copy for " + Escaped(input));
    bool found = false;
    e = CopyFileLinesUntil(list, out, kEntry, found);
    FUZZ_CHECK(e == kOk, "copy failed with " + std::to_string(e));
    if (!found) break;
    std::string name;
    e = ReadFileLine(list, name);
    FUZZ_CHECK(e == kOk, "reading the name line failed with " + std::to_string(e));
  }
  bool at_end = false;
  e = AtFileEnd(list, at_end);
  FUZZ_CHECK(e == kOk && at_end, "the list's end not reached");
  FUZZ_CHECK(CloseFile(list) == kOk && CloseFile(out) == kOk, "close failed");

  const std::string copied = ReadHostFile(g_root + "/OUT.DAT");
  const std::string expected = ListWithout(bytes, kEntry);
  if (copied != expected) {
    std::size_t at = 0;
    while (at < copied.size() && at < expected.size() && copied[at] == expected[at]) ++at;
    const std::size_t from = at < 40 ? 0 : at - 40;
    FUZZ_CHECK(false, "copies differ at " + std::to_string(at) + ": " +
                          Escaped(std::string_view(copied).substr(from, 80)) + " instead of " +
                          Escaped(std::string_view(expected).substr(from, 80)) + ", input " +
                          Escaped(input));
  }
  return 0;
}
