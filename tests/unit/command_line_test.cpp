// The command line: which run it asks for, the answers in prompt order, and
// answers turned into code page 437 as the keyboard turns typed keys.
#include "app/command_line.h"
#include "app/answer_text.h"
#include "app/answers_file.h"
#include "app/usage_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds an argv as main gets it: the program name first and a null pointer last, which the count
// leaves out. The pointers lead into the strings of `args`, so `args` must not change once the
// loop has begun.
CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kmsetup");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLine, NoArgumentIsTheInteractiveInstaller) {
  // The program name is still passed, so the parser sees a count of 1.
  const CommandLine c = Parse({});
  EXPECT_EQ(c.mode, RunMode::Interactive);
  EXPECT_TRUE(c.answers.empty());
  EXPECT_EQ(c.error, "");
}

// A first argument that names no mode is a mistake, whatever follows it:
// one line that names the modes.
TEST(CommandLine, AFirstArgumentThatNamesNoModeIsRefused) {
  // The tail of each message below. Messages are compared whole, so a new mode or a change of
  // wording in the program must be made here too.
  const std::string modes =
      " (the modes are install, uninstall, status and drives, or none for the interactive installer; see kmsetup --help)";
  // A first argument that begins with a dash is reported as an option, without quotes; any other,
  // the empty one included, as a mode in quotes. Names must match exactly and in case, so
  // "Install" and "-H" are refused, and a valid mode further on, as after "", does not help.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"instal"}, "kmsetup: unknown mode \"instal\"" + modes},
      {{"Install", "--lord-dir", "C:\\LORD"}, "kmsetup: unknown mode \"Install\"" + modes},
      {{"uninstall2"}, "kmsetup: unknown mode \"uninstall2\"" + modes},
      {{"quit", "--x"}, "kmsetup: unknown mode \"quit\"" + modes},
      {{"", "install"}, "kmsetup: unknown mode \"\"" + modes},
      {{"--lord-dir", "C:\\LORD"}, "kmsetup: unknown option --lord-dir" + modes},
      {{"--helps"}, "kmsetup: unknown option --helps" + modes},
      {{"--version=1"}, "kmsetup: unknown option --version=1" + modes},
      {{"-"}, "kmsetup: unknown option -" + modes},
      {{"--"}, "kmsetup: unknown option --" + modes},
      {{"-H"}, "kmsetup: unknown option -H" + modes},
      {{"-i"}, "kmsetup: unknown option -i" + modes},
  };
  for (const Case& c : cases) {
    const CommandLine got = Parse(c.args);
    EXPECT_EQ(got.mode, RunMode::UsageError) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(got.answers.empty());
  }
}

TEST(CommandLine, HelpAndDashHActAsDashDashHelp) {
  // A request for help wins over what is still wrong with the line: the option after "-h" is
  // unknown, and the last case has only one of the five answers.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "install"}, {"-h", "--bogus"}, {"install", "-h"},
           {"uninstall", "-h"}, {"install", "--lord-dir=C:\\", "-h"}}) {
    EXPECT_EQ(Parse(args).mode, RunMode::Help) << ::testing::PrintToString(args);
  }
  // Only in the place of an option: as a value it is the value.
  const CommandLine c = Parse({"install", "--lord-dir", "-h", "--sysop-first=a", "--sysop-last=b", "--bbs-name",
                               "help", "--bbs-type=c"});
  EXPECT_EQ(c.mode, RunMode::Install) << c.error;
  // "-h" follows --lord-dir and "help" follows --bbs-name, so both are taken as values and come
  // out first and fourth, the places of those two options.
  EXPECT_EQ(c.answers, (std::vector<std::string>{"-h", "a", "b", "help", "c"}));
}

TEST(CommandLine, ModesHelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).mode, RunMode::Help);
  EXPECT_EQ(Parse({"--help", "install"}).mode, RunMode::Help);
  EXPECT_EQ(Parse({"--version", "--bogus"}).mode, RunMode::Version);
  EXPECT_EQ(Parse({"uninstall"}).mode, RunMode::Uninstall);
  EXPECT_EQ(Parse({"uninstall", "--help"}).mode, RunMode::Help);
  EXPECT_EQ(Parse({"install", "--lord-dir", "C:\\", "--help"}).mode, RunMode::Help);
  // A value is taken whatever it looks like, as getopt does.
  const CommandLine c = Parse({"install", "--bbs-name", "--help", "--lord-dir=", "--sysop-first", "-x",
                               "--sysop-last", "", "--bbs-type", "install"});
  EXPECT_EQ(c.mode, RunMode::Install) << c.error;
  // An empty value counts as given, whether written "--lord-dir=" or as an empty argument after
  // --sysop-last; otherwise the run would be refused for missing answers.
  EXPECT_EQ(c.answers, (std::vector<std::string>{"", "-x", "", "--help", "install"}));
}

TEST(CommandLine, AnswersComeInPromptOrder) {
  // The options stand in reverse of the prompt order, so answers kept in the order given would
  // fail. "--sysop-last=L=" is split at its first = only, which leaves "L=".
  const CommandLine c = Parse({"install", "--bbs-type=PCB15", "--bbs-name", "A=B", "--sysop-last=L=",
                               "--sysop-first", "F", "--lord-dir", "D:\\DOORS\\LORD\\"});
  ASSERT_EQ(c.mode, RunMode::Install) << c.error;
  EXPECT_EQ(c.answers, (std::vector<std::string>{"D:\\DOORS\\LORD\\", "F", "L=", "A=B", "PCB15"}));
}

// --dry-run, anywhere among the install's options or the uninstall's.
TEST(CommandLine, DryRunOfInstallAndUninstall) {
  // An install without all five answers is refused, so the loop below adds these to each install
  // case.
  const std::vector<std::string> answers = {"--lord-dir=C:\\LORD", "--sysop-first=A", "--sysop-last=B",
                                            "--bbs-name=C", "--bbs-type=D"};
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
    bool dry_run;
  } cases[] = {
      {{"install", "--dry-run"}, RunMode::Install, true},
      {{"install"}, RunMode::Install, false},
      {{"uninstall", "--dry-run"}, RunMode::Uninstall, true},
      {{"uninstall", "--dosbox-conf", "f", "--dry-run"}, RunMode::Uninstall, true},
      {{"uninstall"}, RunMode::Uninstall, false},
  };
  // Taken by value, for the answers are put into the copy's `args`.
  for (Case c : cases) {
    // With --dry-run the answers go in before the last argument, giving install, five answers,
    // --dry-run; without it they go at the end.
    if (c.mode == RunMode::Install) c.args.insert(c.args.end() - (c.dry_run ? 1 : 0), answers.begin(), answers.end());
    const CommandLine got = Parse(c.args);
    EXPECT_EQ(got.mode, c.mode) << ::testing::PrintToString(c.args) << got.error;
    EXPECT_EQ(got.dry_run, c.dry_run) << ::testing::PrintToString(c.args);
  }
  // No answers are given here, yet the repeat is what gets reported, so it must be found before
  // the check for missing answers.
  EXPECT_EQ(Parse({"install", "--dry-run", "--dry-run"}).error, "kmsetup: install: --dry-run given twice");
  EXPECT_EQ(Parse({"status", "--dry-run"}).mode, RunMode::UsageError);
}

TEST(CommandLine, OneLineForEachMistake) {
  // A repeated option is refused even when both values are the same, and "--" does not end the
  // options as it does in getopt. Missing options are named together in prompt order: with the
  // folder, the first name and the BBS name given, --sysop-last and --bbs-type are left.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"install", "--lord-dir"}, "kmsetup: install: --lord-dir needs a value"},
      {{"install", "--lord-dir=a", "--lord-dir=a"}, "kmsetup: install: --lord-dir given twice"},
      {{"install", "--"}, "kmsetup: install: unknown option -- (see kmsetup --help)"},
      {{"install", "--answers"}, "kmsetup: install: --answers needs a value"},
      {{"uninstall", "now"}, "kmsetup: uninstall: takes no option but --dry-run and --dosbox-conf, got \"now\""},
      {{"install", "--lord-dir=C:", "--sysop-first=a", "--bbs-name=b"},
       "kmsetup: install: missing --sysop-last, --bbs-type (see kmsetup --help)"},
  };
  for (const Case& c : cases) {
    const CommandLine got = Parse(c.args);
    EXPECT_EQ(got.mode, RunMode::UsageError) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.error.find('\n'), std::string::npos);
  }
}

// An answers file's line to its name and value: the name ends at the first
// =, and only the blanks at either end and one pair of outer quotes are
// taken off the value.
TEST(AnswersFile, ValuesAsWritten) {
  // Blanks come off before the quotes, so those inside quotes stay. One pair of quotes goes, and
  // it needs two characters: a lone quote stays, two give an empty value and three leave one. A #
  // after the = starts no comment.
  struct Case {
    std::string line, name, value;
  } cases[] = {
      {"bbs-name = The Inn", "bbs-name", "The Inn"},
      {"bbs-name = Inn # by the sea", "bbs-name", "Inn # by the sea"},
      {"bbs-name = #1 Inn", "bbs-name", "#1 Inn"},
      {"bbs-name=#", "bbs-name", "#"},
      {"bbs-name=a=b", "bbs-name", "a=b"},
      {"bbs-name = = b =", "bbs-name", "= b ="},
      {"bbs-name ==", "bbs-name", "="},
      {"bbs-name = \"  Inn \"", "bbs-name", "  Inn "},
      {"bbs-name = \"The \"Old\" Inn\"", "bbs-name", "The \"Old\" Inn"},
      {"bbs-name = The \"Old\" Inn", "bbs-name", "The \"Old\" Inn"},
      {"bbs-name = \"Inn", "bbs-name", "\"Inn"},
      {"bbs-name = Inn\"", "bbs-name", "Inn\""},
      {"bbs-name = \"", "bbs-name", "\""},
      {"bbs-name = \"\"", "bbs-name", ""},
      {"bbs-name = \"\"\"", "bbs-name", "\""},
      {"bbs-name = \"# x = y\"", "bbs-name", "# x = y"},
      {"bbs-name =", "bbs-name", ""},
      {" \t bbs-name \t = \t Inn \t ", "bbs-name", "Inn"},
      {"bbs-name = Inn\r", "bbs-name", "Inn"},
      {"bbs name = Inn", "bbs name", "Inn"},
      {"= Inn", "", "Inn"},
  };
  for (const Case& c : cases) {
    std::vector<AnswersFileEntry> entries;
    int bad = 0;
    // With the line end added here, the case ending in \r becomes a CR LF line. The parser does
    // not judge names: "bbs name" and even an empty name are accepted.
    ASSERT_TRUE(ParseAnswersFile(c.line + "\n", entries, bad)) << c.line;
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].name, c.name) << c.line;
    EXPECT_EQ(entries[0].value, c.value) << c.line;
    EXPECT_EQ(entries[0].line, 1);
  }
}

TEST(AnswersFile, SkippedLinesAndLineNumbers) {
  std::vector<AnswersFileEntry> entries;
  int bad = 0;
  ASSERT_TRUE(ParseAnswersFile("\xEF\xBB\xBF# comment = no answer\r\n"
                               "\r\n"
                               "  \t\n"
                               "  # also a comment\n"
                               "lord-dir = C:\\LORD\r\n"
                               "#bbs-type = PCB15\n"
                               "bbs-type = DOORSYS",
                               entries, bad));
  ASSERT_EQ(entries.size(), 2u);
  // Skipped lines are counted: the mark and comment, an empty line, a blank line and another
  // comment come before this one.
  EXPECT_EQ(entries[0].line, 5);
  EXPECT_EQ(entries[0].name, "lord-dir");
  EXPECT_EQ(entries[0].value, "C:\\LORD");
  EXPECT_EQ(entries[1].line, 7);
  EXPECT_EQ(entries[1].value, "DOORSYS");

  // A byte-order mark only counts at the very start.
  ASSERT_TRUE(ParseAnswersFile("a = 1\n\xEF\xBB\xBF" "b = 2\n", entries, bad));
  // `entries` still held the two answers of the first call, so a size of 2 also shows that each
  // call starts the list afresh.
  ASSERT_EQ(entries.size(), 2u);
  // The literal is split because a hex escape runs on as long as hex digits follow, and b is one.
  EXPECT_EQ(entries[1].name, "\xEF\xBB\xBF" "b");

  for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{
           {"bbs-name Inn\n", 1}, {"a = 1\n\n# x\nsysop-first Ann\nb = 2\n", 4}, {"a = 1\r\n\"x\"", 2}}) {
    EXPECT_FALSE(ParseAnswersFile(text, entries, bad)) << text;
    EXPECT_EQ(bad, line) << text;
  }
}

TEST(AnswerFromUtf8, AsTheKeyboardTypesThem) {
  // The limit of 126 counts characters, not UTF-8 bytes: the last case is 124 + 2 characters in
  // 128 bytes and is accepted.
  struct Case {
    std::string utf8, cp437;
  } cases[] = {
      {"", ""},
      {"C:\\LORD `@_B ~", "C:\\LORD `@_B ~"},
      {"Caf\xc3\xa9 \xc3\x91", "Caf\x82 \xa5"},
      {"\xe2\x8c\x82", "\x7f"},              // the house glyph is code 127, not Backspace
      {"\xce\xb2\xce\xbc", "\xe1\xe6"},      // look-alikes of sharp s and micro
      {"\xe2\x96\x91\xc2\xa0", "\xb0\xff"},  // a shade block and the no-break space
      {"\xc2\xbf\xc2\xbf", "\xa8\xa8"},          // the highest continuation byte, 0xBF
      {std::string(124, 'x') + "\xc3\xa9\xc3\xa9", std::string(124, 'x') + "\x82\x82"},  // 126 characters
  };
  for (const Case& c : cases) {
    std::string got, reason;
    EXPECT_TRUE(AnswerFromUtf8(c.utf8, got, reason)) << reason;
    EXPECT_EQ(got, c.cp437);
  }
}

TEST(AnswerFromUtf8, RefusesWhatCannotBeTyped) {
  // Positions count characters from 1. Overlong forms are refused though they would decode: C1 81
  // would give 0x41, the letter A. For the lead bits, EA 94 82 is 0xA000 + 0x500 + 2 = U+A502;
  // losing the lead's top bit would make it U+2502. The case with a NUL gives its length, since a
  // plain literal would end there.
  struct Case {
    std::string utf8, reason;
  } cases[] = {
      {"a\rb", "character 2 is the control character 0x0D, which cannot be typed"},
      {"\x7f", "character 1 is the control character 0x7F, which cannot be typed"},
      {std::string("a\0", 2), "character 2 is the control character 0x00, which cannot be typed"},
      {"\xe2\x98\xba", "character 1 (\xe2\x98\xba, U+263A) has no code page 437 code"},
      {"\xf0\x9f\x98\x80", "character 1 (\xf0\x9f\x98\x80, U+1F600) has no code page 437 code"},
      {"\x80", "character 1 is not valid UTF-8"},
      {"\xc1\x81", "character 1 is not valid UTF-8"},          // overlong
      {"\xe0\x9f\xbf", "character 1 is not valid UTF-8"},      // overlong
      {"\xed\xa0\x80", "character 1 is not valid UTF-8"},      // a surrogate
      {"\xf4\x90\x80\x80", "character 1 is not valid UTF-8"},  // past U+10FFFF
      // The first and last codes each rule lets through are characters, only without a code.
      {"\xdf\xbf", "character 1 (\xdf\xbf, U+07FF) has no code page 437 code"},
      {"\xe0\xa0\x80", "character 1 (\xe0\xa0\x80, U+0800) has no code page 437 code"},
      {"\xef\xbf\xbd", "character 1 (\xef\xbf\xbd, U+FFFD) has no code page 437 code"},
      {"\xed\x9f\xbf", "character 1 (\xed\x9f\xbf, U+D7FF) has no code page 437 code"},
      {"\xf0\x90\x80\x80", "character 1 (\xf0\x90\x80\x80, U+10000) has no code page 437 code"},
      {"\xf0\x8f\xbf\xbf", "character 1 is not valid UTF-8"},  // overlong
      {"\xf5\x80\x80\x80", "character 1 is not valid UTF-8"},  // F5 begins no character
      {"\xc3\x7f", "character 1 is not valid UTF-8"},          // DEL is no continuation byte
      {"\xc3\xc0", "character 1 is not valid UTF-8"},          // nor is C0
      {"\xf4\x8f\xbf\xbf", "character 1 (\xf4\x8f\xbf\xbf, U+10FFFF) has no code page 437 code"},
      // All of the lead's bits count: these are no box line (U+2502) and no yen sign (U+00A5).
      {"\xea\x94\x82", "character 1 (\xea\x94\x82, U+A502) has no code page 437 code"},
      {"\xf1\x80\x82\xa5", "character 1 (\xf1\x80\x82\xa5, U+400A5) has no code page 437 code"},
      {"ab\xc3", "character 3 is not valid UTF-8"},            // cut short
      {"\xc3(", "character 1 is not valid UTF-8"},
      {std::string(127, 'x'), "127 characters, more than the 126 an answer holds"},
  };
  for (const Case& c : cases) {
    std::string got, reason;
    EXPECT_FALSE(AnswerFromUtf8(c.utf8, got, reason)) << ::testing::PrintToString(c.utf8);
    EXPECT_EQ(reason, c.reason);
  }
}

// The usage text and the manual page are what a sysop reads first; they
// must name the same options and the same exit codes, and every option they
// name must be one the program takes.
std::string ManualPage() {
  // KMSETUP_SOURCE_DIR has to be a string literal set by the build, as it is joined to the path
  // here. A file that cannot be opened reads as empty text, which the check below reports.
  std::ifstream in(KMSETUP_SOURCE_DIR "/doc/kmsetup.1");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "doc/kmsetup.1 not found";
  // The manual page writes a literal dash as a backslash and a dash; without this, no option in it
  // would match the usage text.
  return std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
}

std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> names;
  // Group 1 takes the character before the name, so dashes inside a word or a longer run of dashes
  // start no option. Group 2 is the name and must end in a letter: "[--lord-dir=DIR]" gives
  // "--lord-dir".
  const std::regex option(R"((^|[^-\w])(--[a-z][a-z-]*[a-z]))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    names.insert((*it)[2]);
  names.erase("--name");  // the placeholder of "--name VALUE"
  return names;
}

// The paragraph of the text that starts with `heading`, up to a blank line.
std::string Paragraph(const std::string& text, const std::string& heading) {
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  // Without a blank line after it, find gives npos, and npos - at is still more than what is left,
  // so substr runs to the end of the text.
  return text.substr(at, text.find("\n\n", at) - at);
}

TEST(Usage, NamesTheOptionsOfTheManualPageAndTheProgramTakesEach) {
  const std::set<std::string> usage = OptionsIn(HelpText());
  std::set<std::string> manual = OptionsIn(ManualPage());
  EXPECT_EQ(usage, manual);
  // Each answer has its line in the list of answers.
  manual.erase("--help");
  manual.erase("--version");
  manual.erase("--quiet");
  EXPECT_EQ(OptionsIn(Paragraph(HelpText(), "Answers of the install")), manual);
  // Each option is tried where it is valid: --quiet after status, --help and --version in place of
  // a mode, the others after install.
  for (const std::string& name : usage) {
    if (name == "--quiet") {
      const CommandLine c = Parse({"status", name});
      EXPECT_EQ(c.mode, RunMode::Status) << c.error;
      EXPECT_TRUE(c.quiet);
      continue;
    }
    if (name == "--help" || name == "--version") {
      EXPECT_EQ(Parse({name}).mode, name == "--help" ? RunMode::Help : RunMode::Version);
      continue;
    }
    // The "x" serves as a value for options that need one. Other errors, such as missing answers,
    // are expected here; only "unknown option" fails the test.
    const CommandLine c = Parse({"install", name, "x"});
    EXPECT_EQ(c.error.find("unknown option"), std::string::npos) << name << ": " << c.error;
  }
}

TEST(Usage, NamesTheExitCodesOfTheManualPage) {
  std::set<int> usage;
  const std::string codes = Paragraph(HelpText(), "Exit codes:");
  // Takes a number only right after the heading or a semicolon, so "Exit codes: 0 done; 1 failed"
  // gives 0 and 1, and numbers within a description are passed over.
  const std::regex item(R"((?:Exit codes:|;)\s+(\d+)\s)");
  for (auto it = std::sregex_iterator(codes.begin(), codes.end(), item); it != std::sregex_iterator(); ++it)
    usage.insert(std::stoi((*it)[1]));

  std::set<int> manual;
  const std::string page = ManualPage();
  const std::size_t from = page.find(".SH EXIT STATUS");
  // The search for the next heading starts at from + 1, or it would find this one again. If the
  // section is missing, `from` is npos and substr throws, which fails the test.
  const std::string section = page.substr(from, page.find(".SH", from + 1) - from);
  const std::regex code(R"(\n\.B (\d+)\n)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), code); it != std::sregex_iterator(); ++it)
    manual.insert(std::stoi((*it)[1]));

  // Two empty sets would compare equal, so this makes sure that codes were found at all.
  EXPECT_FALSE(manual.empty());
  EXPECT_EQ(usage, manual);
}

}  // namespace
