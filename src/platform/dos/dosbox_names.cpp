#include "platform/dos/dosbox_names.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/charset/ascii_case.h"

namespace {

// An alias given so far: the stem it shows, the length of the name part it
// was made from, and its number.
struct Alias {
  std::string stem;
  std::size_t source_length = 0;
  int number = 0;
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// 8.3 as the emulator takes it: no blank, at most 8 bytes before the first
// dot and 3 after it (further dots count among those 3).
bool FitsShortForm(std::string_view name) {
  if (name.empty() || name.find(' ') != std::string_view::npos) return false;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= 8;
  return dot <= 8 && name.size() - dot - 1 <= 3;
}

// How long a name part may be for an earlier alias with a shorter stem to
// count in its number, by the length of the name part that alias came
// from: what the emulator was seen to do.
std::size_t CountingLimit(std::size_t source_length) {
  return source_length < 6 ? source_length + 2 : std::numeric_limits<std::size_t>::max();
}

std::string MakeAlias(const std::string& upper, std::vector<Alias>& aliases) {
  std::string cleaned;
  for (char c : upper)
    if (c != ' ') cleaned += c;
  cleaned.erase(0, cleaned.find_first_not_of('.'));
  const std::size_t first_dot = cleaned.find('.');
  const std::string source = cleaned.substr(0, first_dot);
  const std::string extension =
      first_dot == std::string::npos ? std::string() : cleaned.substr(cleaned.rfind('.') + 1, 3);

  int highest = 0;
  for (const Alias& a : aliases) {
    if (source.compare(0, a.stem.size(), a.stem) == 0 && source.size() <= CountingLimit(a.source_length))
      highest = std::max(highest, a.number);
  }
  const int number = highest + 1;
  const std::string digits = std::to_string(number);
  const std::size_t room = digits.size() + 1 < 8 ? 8 - digits.size() - 1 : 0;
  Alias alias{source.substr(0, std::min<std::size_t>(room, 6)), source.size(), number};
  std::string shown = alias.stem + '~' + digits;
  if (!extension.empty()) shown += '.' + extension;
  aliases.push_back(std::move(alias));
  return shown;
}

// Bytes above 127 the emulator opens; every other one of them it refuses.
bool OpenableHighByte(unsigned char c) { return c == 0xA0 || c == 0xBD || c == 0xE5 || c == 0xF6 || c == 0xFF; }

}  // namespace

std::vector<std::string> DosboxShownNames(const std::vector<std::string>& host_names) {
  std::vector<std::string> shown;
  shown.reserve(host_names.size());
  std::vector<Alias> aliases;
  for (const std::string& host : host_names) {
    // A name of dots alone, or one ending in two dots, is not listed.
    if (host.empty() || host.find_first_not_of('.') == std::string::npos || host.ends_with("..")) {
      shown.emplace_back();
      continue;
    }
    std::string upper = Upper(host);
    if (upper.back() == '.') upper.pop_back();
    // A name that fits keeps it unless an entry listed before shows it
    // already; an alias is never checked against the names after it.
    const bool taken = std::find(shown.begin(), shown.end(), upper) != shown.end();
    shown.push_back(FitsShortForm(upper) && !taken ? upper : MakeAlias(upper, aliases));
  }
  return shown;
}

bool DosboxOpens(std::string_view shown) {
  if (shown.empty() || std::count(shown.begin(), shown.end(), '.') > 1) return false;
  for (char ch : shown) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      if (!OpenableHighByte(c)) return false;
      continue;
    }
    // Wildcards match other entries than the one named, so they name none here.
    if (c <= 0x20 || c == 0x7F || std::string_view("\",:;<=>[]|*?/\\").find(ch) != std::string_view::npos)
      return false;
  }
  return true;
}

std::string DosboxLookupName(std::string_view typed) {
  std::string name = Upper(typed);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!FitsShortForm(name) || !DosboxOpens(name)) return {};
  return name;
}
