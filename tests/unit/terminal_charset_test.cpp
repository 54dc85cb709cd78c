// The terminal's character set: KMSETUP_CHARSET first, then the locale.
#include "platform/term/terminal_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(TerminalCharset, SettingWinsOverTheLocale) {
  const auto U = TerminalCharset::Utf8, C = TerminalCharset::Cp437;
  struct Case {
    const char* setting;
    const char* codeset;
    TerminalCharset want;
  } cases[] = {
      {nullptr, nullptr, U},        {nullptr, "UTF-8", U},      {nullptr, "ANSI_X3.4-1968", U},
      {nullptr, "IBM437", C},       {nullptr, "cp437", C},      {nullptr, "IBM4370", U},
      {"cp437", "UTF-8", C},        {"IBM437", nullptr, C},     {"CP437", "UTF-8", C},
      {"utf-8", "IBM437", U},       {"UTF8", "CP437", U},       {"latin1", "IBM437", C},
      {"", "IBM437", C},            {"cp4370", nullptr, U},
      // Other character sets spelled with as many letters: every letter counts.
      {nullptr, "IBM850", U},       {nullptr, "CP850", U},      {"cp850", "UTF-8", U},
      {"ibm438", nullptr, U},       {"utf-7", "IBM437", C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " / " + (c.codeset ? c.codeset : "(unknown)"));
    EXPECT_EQ(ChooseCharset(c.setting, c.codeset), c.want);
  }
}

// The locale variables as the C library ranks them; a locale that is not
// installed still names its codeset, one named without it is looked up.
TEST(TerminalCharset, HostCodesetFromTheLocaleVariables) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* want;  // null: unknown
  } cases[] = {
      {"xx_XX.IBM437", nullptr, "C.UTF-8", "IBM437"},
      {nullptr, "xx_XX.CP437@euro", nullptr, "CP437"},
      {"", "", "xx_XX.IBM437", "IBM437"},
      {"C.UTF-8", nullptr, "xx_XX.IBM437", "UTF-8"},
      {"xx_XX", nullptr, "xx_XX.IBM437", nullptr},
      // A name without its codeset is looked up among the installed locales.
      {"C", nullptr, "xx_XX.IBM437", "ANSI_X3.4-1968"},
      {nullptr, nullptr, "POSIX", "ANSI_X3.4-1968"},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") + " " +
                 (c.lang ? c.lang : "-"));
    const char* got = HostCodeset();
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
