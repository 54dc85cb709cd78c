#pragma once
// The host files and folders a run changes, noted where the DOS layer
// changes them: for the log a scripted run ends with, and, in a dry run,
// held here instead of made, so that the run goes on as if they were.
#include <string>
#include <string_view>
#include <vector>

// A dry run: every check is made, nothing is written on the host; what
// would be written is held, and what would be deleted is held as gone.
void SetDryRun(bool on);
bool DryRun();

// Each note names a file by the host path its DOS path reached. The first
// note of a file says what it was before the run: `existed`, and in a dry
// run `old_text`, its bytes then; later notes of it keep that. A file
// outside the drives has no DOS path (""), and `host_path` says where it is.
void NoteFileBefore(std::string_view dos_path, const std::string& host_path, bool existed,
                    std::string_view old_text = {});
// The file has new bytes: written whole (made or replaced) or appended to.
// In a dry run `text` is what it would hold now.
void NoteFileWritten(const std::string& host_path, bool appended, std::string_view text = {});
// The file's name is gone: deleted, or moved onto another's.
void NoteFileGone(const std::string& host_path);
void NoteFolderRemoved(std::string_view dos_path, const std::string& host_path);

// What a dry run's reads see of its own changes: a file held as gone, and
// the bytes held for a file it has written (nullptr where it has none).
bool HeldAsGone(const std::string& host_path);
const std::string* HeldText(const std::string& host_path);
// Whether the folder at `host_path` still holds a file the dry run made there.
bool HoldsHeldFile(const std::string& folder_host_path);

enum class HostChangeKind { Made, Appended, Replaced, Deleted, FolderRemoved };
struct HostChange {
  HostChangeKind kind;
  std::string dos, host;             // the DOS path in full, and the host path
  std::string_view before, after;    // a dry run's bytes of the file before and after
};
// What the run has changed on the host so far, one entry a file (what it
// was before the run against what it is now), in the order first changed;
// a file made and moved away again is no change.
std::vector<HostChange> HostChanges();
// For tests: every note forgotten, the run real again.
void ForgetHostChanges();
