// Windows' UTF-16 and error codes in the program's terms: UTF-8 both ways,
// the arguments as UTF-8, and each error code as the errno that means the
// same (so the DOS number and the reason's text are those of every host).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/host/program_arguments.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_errors.h"

namespace {

TEST(WideText, Utf8BothWays) {
  const std::string utf8 = "C:\\CAF\xc3\x89\\\xe2\x8c\x82 x";  // É and the house glyph
  const std::wstring wide = WideOfUtf8(utf8);
  EXPECT_EQ(wide, std::wstring(L"C:\\CAF\u00c9\\\u2302 x"));
  EXPECT_EQ(Utf8OfWide(wide), utf8);
  EXPECT_EQ(WideOfUtf8(""), std::wstring());
  EXPECT_EQ(Utf8OfWide(L""), std::string());
  EXPECT_EQ(WideOfUtf8("a\xff" "b"), std::wstring(L"a\ufffdb")) << "invalid UTF-8 as U+FFFD";
  EXPECT_EQ(Utf8OfWide(std::wstring(L"a") + wchar_t(0xd800) + L"b"), "a\xef\xbf\xbd" "b") << "an unpaired half";
}

TEST(WideText, ArgumentsComeAsUtf8) {
  char name[] = "kmsetup";
  char* given[] = {name, nullptr};
  int argc = 1;
  char** argv = given;
  ArgumentsInUtf8(argc, argv);
  ASSERT_GE(argc, 1);
  EXPECT_NE(argv, given) << "the runtime's wide arguments taken";
  EXPECT_NE(std::string(argv[0]).find("win32_text_test"), std::string::npos) << argv[0];
  EXPECT_EQ(argv[argc], nullptr);
}

struct ErrorCase {
  DWORD code;
  int host_errno;
};

TEST(Win32Errors, EachCodeAsTheErrnoThatMeansTheSame) {
  const ErrorCase cases[] = {
      {ERROR_SUCCESS, 0},           {ERROR_FILE_NOT_FOUND, ENOENT},     {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_INVALID_NAME, ENOENT}, {ERROR_DIRECTORY, ENOTDIR},         {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_ACCESS_DENIED, EACCES}, {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES}, {ERROR_DIR_NOT_EMPTY, ENOTEMPTY}, {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},  {ERROR_NOT_SAME_DEVICE, EXDEV},     {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_WRITE_PROTECT, EROFS},   {ERROR_CRC, EIO},
      {ERROR_READ_FAULT, EIO},      {ERROR_WRITE_FAULT, EIO},           {ERROR_GEN_FAILURE, EIO},
      {ERROR_NOT_READY, EIO},       {ERROR_INVALID_HANDLE, EBADF},      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_CALL_NOT_IMPLEMENTED, EINVAL},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(ErrnoOfWin32Error(c.code), c.host_errno) << "code " << c.code;
}

}  // namespace
