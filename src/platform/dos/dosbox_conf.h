#pragma once
// The drives a DOSBox-style configuration mounts: the mount lines of its
// [autoexec], read as the emulator reads them (Debian's dosbox 0.74 was the
// model). Pure: text in, mounts out; the host looks come after.
#include <string>
#include <string_view>
#include <vector>

struct DosboxMount {
  int line = 0;           // in the configuration, from 1
  int drive = -1;         // 0 for A:
  bool unmount = false;   // "mount -u X": the letter is free again
  std::string folder;     // the host folder, "~" expanded and a relative one joined to the base folder
  bool relative = false;  // the line gave it relative
  std::string text;       // the line as it stands, trimmed
};

struct DosboxLineNote {
  int line = 0;
  std::string text;  // why the line mounts nothing here
};

struct DosboxAutoexec {
  std::vector<DosboxMount> mounts;  // in the order the emulator runs them
  std::vector<DosboxLineNote> notes;
};

// Reads the [autoexec] of `text`. A relative folder is taken from
// `base_folder`: the emulator takes it from the folder it was started in,
// which is the configuration's own folder when it finds dosbox.conf there
// by itself. "~" is `home`.
DosboxAutoexec ParseDosboxConf(std::string_view text, const std::string& base_folder, const std::string& home);

// The whole file at `path`, read through the host seam; false with the
// host's reason.
bool ReadDosboxConf(const std::string& path, std::string& text, std::string& reason);
