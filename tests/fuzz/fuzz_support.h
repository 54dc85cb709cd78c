#pragma once
// What the fuzz targets share: a property check that stops the run with a
// finding, and scratch folders on the host.
#include <string>
#include <string_view>
#include <vector>

// A broken property is a finding: libFuzzer saves the input on the abort.
[[noreturn]] void FuzzFailed(const char* file, int line, const char* condition,
                             const std::string& detail);
#define FUZZ_CHECK(condition, detail)                                        \
  do {                                                                       \
    if (!(condition)) FuzzFailed(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// A fresh, empty folder under $TMPDIR (or /tmp), its path resolved; it and
// everything in it go when the process exits normally.
std::string MakeScratchDir(const char* tag);
// A scratch folder as drive C:, the only drive, its root current; returns
// the folder's host path.
std::string MakeScratchDriveC(const char* tag);
void MakeHostDir(const std::string& path);
void WriteHostFile(const std::string& path, std::string_view bytes);
std::string ReadHostFile(const std::string& path);
// The resolved form of an existing host path, "" when it does not resolve.
std::string CanonicalHostPath(const std::string& path);
// True when `path` is `root` or lies below it (both resolved).
bool IsInsideRoot(const std::string& path, const std::string& root);
// Bytes made printable for a finding's message.
std::string Escaped(std::string_view bytes);
