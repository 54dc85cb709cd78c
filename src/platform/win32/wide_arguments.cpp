#include "platform/host/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

void ArgumentsInUtf8(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;  // the C runtime's own then, in the ANSI code page
  // Kept for the whole run: argv points into them.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(Utf8OfWide(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}
