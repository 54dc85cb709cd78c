#include "platform/term/terminal_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <string>
#include <string_view>

#include "platform/charset/ascii_case.h"
#include "platform/host/host_calls.h"

namespace {

bool NamesCp437(std::string_view name) {
  return SameIgnoringAsciiCase(name, "cp437") || SameIgnoringAsciiCase(name, "ibm437");
}

bool NamesUtf8(std::string_view name) { return SameIgnoringAsciiCase(name, "utf-8") || SameIgnoringAsciiCase(name, "utf8"); }

}  // namespace

TerminalCharset ChooseCharset(const char* setting, const char* codeset) {
  if (setting != nullptr) {
    if (NamesCp437(setting)) return TerminalCharset::Cp437;
    if (NamesUtf8(setting)) return TerminalCharset::Utf8;
  }
  if (codeset != nullptr && NamesCp437(codeset)) return TerminalCharset::Cp437;
  return TerminalCharset::Utf8;
}

namespace {

// The codeset a locale's name spells ("en_US.IBM437@euro" gives "IBM437"),
// with the precedence the C library gives the variables. `named` tells
// whether a name was set at all.
const char* CodesetOfTheName(std::string& codeset, bool& named) {
  named = false;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = host::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    named = true;
    std::string_view name(value);
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return nullptr;
    name.remove_prefix(dot + 1);
    codeset.assign(name.substr(0, name.find('@')));
    return codeset.c_str();
  }
  return nullptr;
}

}  // namespace

const char* HostCodeset() {
  static std::string codeset;
  // The name says it mostly; only a name without its codeset (an alias,
  // "en_US") is looked up, since loading a locale costs more than the
  // whole start screen.
  bool named = false;
  if (const char* spelled = CodesetOfTheName(codeset, named)) return spelled;
  if (!named) return nullptr;
  // A locale object of its own: the program's global locale stays "C", so
  // nothing else changes its behaviour with the host's settings.
  if (locale_t loc = host::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    codeset = host::nl_langinfo_l(CODESET, loc);
    freelocale(loc);  // no entry of the seam: it gives back what newlocale gave, and cannot fail
    return codeset.c_str();
  }
  return nullptr;  // not installed (a static binary on another distribution, say)
}

TerminalCharset HostTerminalCharset() {
  const char* setting = host::getenv("KMSETUP_CHARSET");
  // A setting that names a character set decides alone, without a look at the locale.
  const bool names_one = setting != nullptr && (NamesCp437(setting) || NamesUtf8(setting));
  return ChooseCharset(setting, names_one ? nullptr : HostCodeset());
}
