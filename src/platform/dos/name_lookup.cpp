#include "platform/dos/name_lookup.h"

#include <string>
#include <vector>

#include "platform/dos/dosbox_names.h"

namespace {

NameRules g_rules = NameRules::Host;

// The entry the emulator opens by `name`: the first one listed with that
// shown name, when the emulator opens names like it at all.
[[nodiscard]] ErrorNumber FindByDosboxRules(const HeldFolder& in, std::string_view name, std::string& host_name,
                                            EntryFacts& facts) {
  std::vector<std::string> entries;
  if (ErrorNumber e = ListFolder(in, entries); e != kOk) return e;
  const std::string key = DosboxLookupName(name);
  if (key.empty()) return kOk;
  const std::vector<std::string> shown = DosboxShownNames(entries);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == key) {
      host_name = entries[i];
      return LookAgain(in, host_name, facts);
    }
  }
  return kOk;
}

}  // namespace

void SetNameRules(NameRules rules) { g_rules = rules; }

NameRules CurrentNameRules() { return g_rules; }

ErrorNumber FindEntry(const HeldFolder& in, std::string_view name, std::string& host_name, EntryFacts& facts) {
  facts = EntryFacts{};
  host_name.assign(name);
  // The host's rules: the exact name first, else the case-insensitive
  // match that sorts first by bytes, then the same two for the UTF-8
  // spelling of code page 437 letters (held_folder.h).
  return g_rules == NameRules::Dosbox ? FindByDosboxRules(in, name, host_name, facts)
                                      : FindName(in, name, host_name, facts);
}

std::string DosNameOf(const HeldFolder& in, const std::string& host_name) {
  if (g_rules == NameRules::Host) return host_name;
  std::vector<std::string> entries;
  if (ListFolder(in, entries) != kOk) return {};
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
