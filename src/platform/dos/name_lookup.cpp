#include "platform/dos/name_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/charset/ascii_case.h"
#include "platform/charset/cp437.h"
#include "platform/dos/dosbox_names.h"
#include "platform/dos/host_errors.h"
#include "platform/host/host_calls.h"

namespace {

NameRules g_rules = NameRules::Host;

// The folder's entries in the order the host lists them, as the emulator
// reads them; false with errno set when it cannot be listed.
bool ListFolder(const std::string& host_dir, std::vector<std::string>& names) {
  DIR* dir = host::opendir(host_dir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = host::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // The listing ends with errno untouched; a failure leaves it set.
  const int listing_error = errno;
  host::closedir(dir);
  errno = listing_error;
  return listing_error == 0;
}

// The exact name first, else the case-insensitive match that sorts first by
// bytes, so the choice never depends on the order the host lists the
// folder in. A name with code page 437 letters then matches, by the same
// two rules, an entry that spells it in UTF-8, as a UTF-8 host names what a
// DOS program calls CAF\x90.
[[nodiscard]] ErrorNumber FindByHostRules(const std::string& host_dir, std::string_view name, std::string& host_name,
                                          bool& found) {
  std::string exact = host_dir;
  if (exact.back() != '/') exact += '/';
  exact += name;
  struct stat st {};
  if (host::lstat(exact.c_str(), &st) == 0) {
    host_name.assign(name);
    found = true;
    return kOk;
  }
  if (errno != ENOENT) return DosErrorOnTheWay(errno);

  const std::string utf8 = Cp437ToUtf8(name);
  const bool has_utf8_spelling = utf8 != name;
  DIR* dir = host::opendir(host_dir.c_str());
  if (dir == nullptr) return DosErrorOnTheWay(errno);
  // Ranks: 1 case-insensitive, 2 UTF-8 exact, 3 UTF-8 case-insensitive.
  std::string best;
  int best_rank = 4;
  while (const dirent* entry = host::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    int rank = 4;
    if (SameIgnoringAsciiCase(candidate, name)) {
      rank = 1;
    } else if (has_utf8_spelling && candidate == utf8) {
      rank = 2;
    } else if (has_utf8_spelling && SameIgnoringAsciiCase(candidate, utf8)) {
      rank = 3;
    }
    if (rank < 4 && (rank < best_rank || (rank == best_rank && candidate < std::string_view(best)))) {
      best.assign(candidate);
      best_rank = rank;
    }
  }
  // The listing ends with errno untouched; a failure leaves it set.
  const int listing_error = errno;
  host::closedir(dir);
  if (listing_error != 0) return DosErrorOnTheWay(listing_error);
  found = best_rank < 4;
  if (found) host_name = best;
  return kOk;
}

// The entry the emulator opens by `name`: the first one listed with that
// shown name, when the emulator opens names like it at all.
[[nodiscard]] ErrorNumber FindByDosboxRules(const std::string& host_dir, std::string_view name, std::string& host_name,
                                            bool& found) {
  std::vector<std::string> entries;
  if (!ListFolder(host_dir, entries)) return DosErrorOnTheWay(errno);
  const std::string key = DosboxLookupName(name);
  if (key.empty()) return kOk;
  const std::vector<std::string> shown = DosboxShownNames(entries);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == key) {
      host_name = entries[i];
      found = true;
      return kOk;
    }
  }
  return kOk;
}

}  // namespace

void SetNameRules(NameRules rules) { g_rules = rules; }

NameRules CurrentNameRules() { return g_rules; }

ErrorNumber FindEntry(const std::string& host_dir, std::string_view name, std::string& host_name, bool& found) {
  found = false;
  return g_rules == NameRules::Dosbox ? FindByDosboxRules(host_dir, name, host_name, found)
                                      : FindByHostRules(host_dir, name, host_name, found);
}

std::string DosNameOf(const std::string& host_dir, const std::string& host_name) {
  if (g_rules == NameRules::Host) return host_name;
  std::vector<std::string> entries;
  if (!ListFolder(host_dir, entries)) return {};
  const std::vector<std::string> shown = DosboxShownNames(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] != host_name) continue;
    // The emulator opens the first entry listed with a name, not a later twin.
    for (std::size_t j = 0; j < i; ++j)
      if (shown[j] == shown[i]) return {};
    return DosboxOpens(shown[i]) ? shown[i] : std::string();
  }
  return {};
}
