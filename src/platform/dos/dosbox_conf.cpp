/*
 * Turns configuration text into a list of mounts and a list of notes on lines that mount nothing.
 * ParseDosboxConf cuts the text into lines, keeps track of whether it is inside the wanted
 * section, and hands the arguments of each mount line to ParseMount. That splits them into words,
 * sets options apart from drive and folder, and appends at most one entry to the result. Both
 * lists stay in line order, and repeated mounts of one letter are all kept, so whoever applies
 * them must go through them in order.
 */
#include "platform/dos/dosbox_conf.h"

#include "platform/charset/ascii_case.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The arguments of a command line: blank-separated words; a word that
// starts with a double quote runs to the next one, and what is glued after
// that quote is dropped, as the emulator drops it.
std::vector<std::string> SplitArguments(std::string_view rest) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
    if (at >= rest.size()) break;
    std::size_t end = at;
    if (rest[at] == '"') {
      const std::size_t close = rest.find('"', at + 1);
      // Without a closing quote the word runs to the end of the line. With one, `"a b"x c` gives
      // the words `a b` and `c`: the quote closes at 4, and the scan below steps over the x.
      words.emplace_back(rest.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
      end = close == std::string_view::npos ? rest.size() : close + 1;
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    } else {
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
      words.emplace_back(rest.substr(at, end - at));
    }
    at = end;
  }
  return words;
}

// The options of mount that take a value; all others stand alone.
bool TakesValue(const std::string& option) {
  return option == "-t" || option == "-size" || option == "-freesize" || option == "-label" || option == "-usecd";
}

// Takes "c" or "C:" and gives 2 for both. Anything else, an empty word included, gives -1, so a
// result that is not negative lies in 0 to 25.
int DriveOfWord(const std::string& word) {
  if (word.size() == 1 || (word.size() == 2 && word[1] == ':')) {
    const char c = AsciiUpper(word[0]);
    if (c >= 'A' && c <= 'Z') return c - 'A';
  }
  return -1;
}

std::string DriveName(int drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

void ParseMount(const std::string& line_text, std::string_view rest, int line, const std::string& base_folder,
                const std::string& home, DosboxAutoexec& out) {
  const std::vector<std::string> words = SplitArguments(rest);
  std::vector<std::string> positional;
  std::string type = "dir";
  bool unmount = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string option = Lower(words[i]);
    if (option.size() > 1 && option[0] == '-') {
      if (option == "-u") {
        unmount = true;
      } else if (TakesValue(option) && i + 1 < words.size()) {
        if (option == "-t") type = Lower(words[i + 1]);
        // Steps over the value, or "-t dir c /games" would take "dir" for the drive word.
        ++i;
      }
      continue;
    }
    positional.push_back(words[i]);
  }
  if (positional.empty()) return;  // "mount" alone lists the drives
  const int drive = DriveOfWord(positional[0]);
  if (drive < 0) {
    out.notes.push_back({line, "\"" + positional[0] + "\" is no drive letter"});
    return;
  }
  // Decided before the folder count and the type, since "mount -u c" names a letter and no folder.
  if (unmount) {
    out.mounts.push_back({line, drive, true, {}, false, line_text});
    return;
  }
  if (positional.size() < 2) return;  // "mount c" only tells about the drive
  if (type == "cdrom" || type == "iso") {
    out.notes.push_back({line, DriveName(drive) + " is a CD-ROM drive, left out"});
    return;
  }
  if (type == "floppy") {
    out.notes.push_back({line, DriveName(drive) + " is a floppy drive, left out"});
    return;
  }
  if (type == "overlay") {
    out.notes.push_back({line, DriveName(drive) + " is an overlay, left out"});
    return;
  }
  if (type != "dir") {
    out.notes.push_back({line, DriveName(drive) + " is of type " + type + ", left out"});
    return;
  }
  if (drive == 'Z' - 'A') {
    out.notes.push_back({line, "Z: is the emulator's own drive, left out"});
    return;
  }
  std::string folder = positional[1];
  // Only the bare "~" or "~/..." is expanded: with home "/home/u", "~/games" becomes
  // "/home/u/games". A word like "~x" stays as it is and counts as relative below.
  if (folder == "~" || folder.starts_with("~/")) folder = home + folder.substr(1);
  const bool relative = folder.empty() || folder.front() != '/';
  // The slash is added only where the base lacks one, so base "/" and "games" give "/games", not
  // "//games".
  if (relative) folder = base_folder + (base_folder.ends_with('/') ? "" : "/") + folder;
  out.mounts.push_back({line, drive, false, folder, relative, line_text});
}

}  // namespace

DosboxAutoexec ParseDosboxConf(std::string_view text, const std::string& base_folder, const std::string& home) {
  DosboxAutoexec out;
  bool in_autoexec = false;
  int line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // The last line may lack its newline; then all that is left is consumed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view s = Trim(raw);
    if (s.empty()) continue;
    if (s.front() == '[') {
      const std::size_t close = s.find(']');
      // Any header line sets this anew, so "[ AutoExec ]" switches reading on, and another section
      // or a header without "]" switches it off.
      in_autoexec = close != std::string_view::npos && Lower(Trim(s.substr(1, close - 1))) == "autoexec";
      continue;
    }
    if (!in_autoexec || s.front() == '#') continue;
    if (s.front() == '@') s = Trim(s.substr(1));
    // The command word ends at a blank only: "mount<TAB>c" is no mount.
    const std::size_t blank = s.find(' ');
    const std::string command = Lower(s.substr(0, blank));
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : s.substr(blank + 1);
    if (command == "exit") break;  // the emulator runs nothing after it
    if (command == "mount") {
      ParseMount(std::string(s), rest, line, base_folder, home, out);
    } else if (command == "imgmount") {
      out.notes.push_back({line, "a disk image (imgmount), left out"});
    }
  }
  return out;
}
