// The names dosbox shows for a folder, against what Debian's dosbox 0.74
// listed (dir /b) and opened (type) for the same host names, created so
// that the host listed them in the order given.
#include "platform/dos/dosbox_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// One folder as seen in the emulator. Aliases depend on the order of `host`: with "Door Games M"
// first it is DOORGA~1, but with "DoorGamesZ" first that one is DOORGA~1 and "Door Games M"
// becomes DOORGA~3. Reordering a row's host names therefore changes what the row tests.
struct Folder {
  std::vector<std::string> host;                             // in the host's listing order
  // May be shorter than `host`, since some entries are not shown: the row starting with "name."
  // has seven entries and five names. A name shown for two entries stands here twice, as ABCDEF~1
  // does for "abcdef~1" and "abcdefghi".
  std::vector<std::string> listed;                           // what dir /b listed, sorted
  // A listed name without a pair here is expected to open nothing, as A.B.C in the row starting
  // with ".hidden". So leaving out a pair is itself a statement about the emulator, not a gap in
  // the row.
  std::vector<std::pair<std::string, std::string>> opened;   // shown name -> the host entry it opened
};

// Seen in the emulator. Three shapes it was seen to number otherwise are
// not followed here: a tenth alias of a stem of three letters whose
// extensions differ ("ab c.1" to "ab c.11": ABC~10 twice), a case twin
// listed after longer names of the same first letters ("lordlonger",
// "lordlongest", "Lord", "lord", "LORD": LORD~1 twice), and a short stem
// listed after a longer one that shares its first letters ("x y",
// "xyzzy abc", "x y z": XYZ~1, not XYZ~2).
const std::vector<Folder> kSeen = {
    {{"lord", "my+game", "LORD.EXE", "Mixed.Txt", "abcdefgh.ijk", "z.TXT", "a~b"},
     {"ABCDEFGH.IJK", "A~B", "LORD", "LORD.EXE", "MIXED.TXT", "MY+GAME", "Z.TXT"},
     {{"ABCDEFGH.IJK", "abcdefgh.ijk"}, {"A~B", "a~b"}, {"LORD", "lord"}, {"LORD.EXE", "LORD.EXE"}, {"MIXED.TXT", "Mixed.Txt"}, {"MY+GAME", "my+game"}, {"Z.TXT", "z.TXT"}}},
    {{"lowercase", "ab cd", "LONGEXTEN.SION", "verylongname.txt", "dosbox.conf"},
     {"ABCD~1", "DOSBOX~1.CON", "LONGEX~1.SIO", "LOWERC~1", "VERYLO~1.TXT"},
     {{"ABCD~1", "ab cd"}, {"DOSBOX~1.CON", "dosbox.conf"}, {"LONGEX~1.SIO", "LONGEXTEN.SION"}, {"LOWERC~1", "lowercase"}, {"VERYLO~1.TXT", "verylongname.txt"}}},
    {{"Door Games M", "DoorGamesA", "DoorGamesZ"},
     {"DOORGA~1", "DOORGA~2", "DOORGA~3"},
     {{"DOORGA~1", "Door Games M"}, {"DOORGA~2", "DoorGamesA"}, {"DOORGA~3", "DoorGamesZ"}}},
    {{"DoorGamesZ", "DoorGamesA", "Door Games M"},
     {"DOORGA~1", "DOORGA~2", "DOORGA~3"},
     {{"DOORGA~1", "DoorGamesZ"}, {"DOORGA~2", "DoorGamesA"}, {"DOORGA~3", "Door Games M"}}},
    {{"verylongB.doc", "verylongA.txt", "verylongC.txt"},
     {"VERYLO~1.DOC", "VERYLO~2.TXT", "VERYLO~3.TXT"},
     {{"VERYLO~1.DOC", "verylongB.doc"}, {"VERYLO~2.TXT", "verylongA.txt"}, {"VERYLO~3.TXT", "verylongC.txt"}}},
    {{".hidden", ".abc", ".abcd", "..abc", "a.b.c", "a..b", "ab.cdef.ghi", "abcdefghijk.x.y", "x.abcd", "a.b c", "x.a b c d"},
     {".ABC", "A..B", "A.B.C", "ABCDEF~1.Y", "ABCD~1", "ABC~1", "AB~1.GHI", "A~1.BC", "HIDDEN~1", "X~1.ABC", "X~2.ABC"},
     {{".ABC", ".abc"}, {"ABCDEF~1.Y", "abcdefghijk.x.y"}, {"ABCD~1", ".abcd"}, {"ABC~1", "..abc"}, {"AB~1.GHI", "ab.cdef.ghi"}, {"A~1.BC", "a.b c"}, {"HIDDEN~1", ".hidden"}, {"X~1.ABC", "x.abcd"}, {"X~2.ABC", "x.a b c d"}}},
    {{"name.", "x.y.", "ab.c.", "a.", "abcdefghi.", "ab..", "a.b.."},
     {"A", "AB.C", "ABCDEF~1", "NAME", "X.Y"},
     {{"A", "a."}, {"AB.C", "ab.c."}, {"ABCDEF~1", "abcdefghi."}, {"NAME", "name."}, {"X.Y", "x.y."}}},
    {{"name", "name."},
     {"NAME", "NAME~1"},
     {{"NAME", "name"}, {"NAME~1", "name."}}},
    {{" lead", "trail ", "a  b", "       x", "abc def.txt"},
     {"ABCDEF~1.TXT", "AB~1", "LEAD~1", "TRAIL~1", "X~1"},
     {{"ABCDEF~1.TXT", "abc def.txt"}, {"AB~1", "a  b"}, {"LEAD~1", " lead"}, {"TRAIL~1", "trail "}, {"X~1", "       x"}}},
    {{"Lord", "lord", "LORD"},
     {"LORD", "LORD~1", "LORD~2"},
     {{"LORD", "Lord"}, {"LORD~1", "lord"}, {"LORD~2", "LORD"}}},
    {{"AB", "ab", "a b", "Ab"},
     {"AB", "AB~1", "AB~2", "AB~3"},
     {{"AB", "AB"}, {"AB~1", "ab"}, {"AB~2", "a b"}, {"AB~3", "Ab"}}},
    {{"a b", "ab", "AB"},
     {"AB", "AB~1", "AB~2"},
     {{"AB", "ab"}, {"AB~1", "a b"}, {"AB~2", "AB"}}},
    {{"abcdef~1", "abcdefghi"},
     {"ABCDEF~1", "ABCDEF~1"},
     {{"ABCDEF~1", "abcdef~1"}, {"ABCDEF~1", "abcdef~1"}}},
    {{"abcdefghi", "abcdef~1"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdefghi"}, {"ABCDEF~2", "abcdef~1"}}},
    {{"ab cd", "ABCD~1"},
     {"ABCD~1", "ABCD~1~2"},
     {{"ABCD~1", "ab cd"}, {"ABCD~1~2", "ABCD~1"}}},
    {{"ABCD~1", "ab cd"},
     {"ABCD~1", "ABCD~1"},
     {{"ABCD~1", "ABCD~1"}, {"ABCD~1", "ABCD~1"}}},
    {{"ab cd", "abcd", "ab  cd", "ABCD~1"},
     {"ABCD", "ABCD~1", "ABCD~1~3", "ABCD~2"},
     {{"ABCD", "abcd"}, {"ABCD~1", "ab cd"}, {"ABCD~1~3", "ABCD~1"}, {"ABCD~2", "ab  cd"}}},
    {{"abcdefghi", "ABCDEF~2", "abcdefghj"},
     {"ABCDEF~1", "ABCDEF~2", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdefghi"}, {"ABCDEF~2", "ABCDEF~2"}, {"ABCDEF~2", "ABCDEF~2"}}},
    {{"abcdefghi", "ABCDEF~1", "abcdefghj"},
     {"ABCDEF~1", "ABCDEF~2", "ABCDEF~3"},
     {{"ABCDEF~1", "abcdefghi"}, {"ABCDEF~2", "ABCDEF~1"}, {"ABCDEF~3", "abcdefghj"}}},
    {{"longname01", "longname02", "longname03", "longname04", "longname05", "longname06", "longname07", "longname08", "longname09", "longname10", "longname11", "longname12"},
     {"LONGNA~1", "LONGNA~2", "LONGNA~3", "LONGNA~4", "LONGNA~5", "LONGNA~6", "LONGNA~7", "LONGNA~8", "LONGNA~9", "LONGN~10", "LONGN~11", "LONGN~12"},
     {{"LONGNA~1", "longname01"}, {"LONGNA~2", "longname02"}, {"LONGNA~3", "longname03"}, {"LONGNA~4", "longname04"}, {"LONGNA~5", "longname05"}, {"LONGNA~6", "longname06"}, {"LONGNA~7", "longname07"}, {"LONGNA~8", "longname08"}, {"LONGNA~9", "longname09"}, {"LONGN~10", "longname10"}, {"LONGN~11", "longname11"}, {"LONGN~12", "longname12"}}},
    {{"longname01", "longname02", "longname03", "longname04", "longname05", "longname06", "longname07", "longname08", "longname09", "longname10", "longnXXXXX", "longnaZZZ"},
     {"LONGNA~1", "LONGNA~2", "LONGNA~3", "LONGNA~4", "LONGNA~5", "LONGNA~6", "LONGNA~7", "LONGNA~8", "LONGNA~9", "LONGN~10", "LONGN~11", "LONGN~12"},
     {{"LONGNA~1", "longname01"}, {"LONGNA~2", "longname02"}, {"LONGNA~3", "longname03"}, {"LONGNA~4", "longname04"}, {"LONGNA~5", "longname05"}, {"LONGNA~6", "longname06"}, {"LONGNA~7", "longname07"}, {"LONGNA~8", "longname08"}, {"LONGNA~9", "longname09"}, {"LONGN~10", "longname10"}, {"LONGN~11", "longnXXXXX"}, {"LONGN~12", "longnaZZZ"}}},
    {{"a b", "ab cd"},
     {"ABCD~2", "AB~1"},
     {{"ABCD~2", "ab cd"}, {"AB~1", "a b"}}},
    {{"ab cd", "a b"},
     {"ABCD~1", "AB~1"},
     {{"ABCD~1", "ab cd"}, {"AB~1", "a b"}}},
    {{"a b", "abcdefghi"},
     {"ABCDEF~1", "AB~1"},
     {{"ABCDEF~1", "abcdefghi"}, {"AB~1", "a b"}}},
    {{"Lord", "lord", "lordlonger"},
     {"LORD", "LORDLO~1", "LORD~1"},
     {{"LORD", "Lord"}, {"LORDLO~1", "lordlonger"}, {"LORD~1", "lord"}}},
    {{"lordlonger", "Lord", "lord"},
     {"LORD", "LORDLO~1", "LORD~1"},
     {{"LORD", "Lord"}, {"LORDLO~1", "lordlonger"}, {"LORD~1", "lord"}}},
    {{"CAF\xc3" "\x89", "CAF\xc3" "\x89" "S", "caf\xc3" "\xa9" "longname", "\xc3" "\xa9", "abcdefg\xc3" "\xa9", "caf\xc3" "\xa9" ".txt", "abcd\xc3" "\xa9" ".t", "x.\xc3" "\xa9", "a b.\xc3" "\xa9"},
     {"ABCDEF~1", "ABCD\xc3" "\xa9" ".T", "AB~1.\xc3" "\xa9", "CAF\xc3" "\x89", "CAF\xc3" "\x89" "S", "CAF\xc3" "\xa9" ".TXT", "CAF\xc3" "\xa9" "L~1", "X.\xc3" "\xa9", "\xc3" "\xa9"},
     {{"ABCDEF~1", "abcdefg\xc3" "\xa9"}}},
    {{"a\x09" "b", "A+B", "a;b", "a[b", "a=b", "a,b"},
     {"A\x09" "B", "A+B", "A,B", "A;B", "A=B", "A[B"},
     {{"A+B", "A+B"}}},
    {{"a b", "a bc"},
     {"ABC~2", "AB~1"},
     {{"ABC~2", "a bc"}, {"AB~1", "a b"}}},
    {{"a b", "ab cd"},
     {"ABCD~2", "AB~1"},
     {{"ABCD~2", "ab cd"}, {"AB~1", "a b"}}},
    {{"a b", "abc de"},
     {"ABCDE~1", "AB~1"},
     {{"ABCDE~1", "abc de"}, {"AB~1", "a b"}}},
    {{"a b", "abcd ef"},
     {"ABCDEF~1", "AB~1"},
     {{"ABCDEF~1", "abcd ef"}, {"AB~1", "a b"}}},
    {{"a b", "abcde fg"},
     {"ABCDEF~1", "AB~1"},
     {{"ABCDEF~1", "abcde fg"}, {"AB~1", "a b"}}},
    {{"a b", "abcdef gh"},
     {"ABCDEF~1", "AB~1"},
     {{"ABCDEF~1", "abcdef gh"}, {"AB~1", "a b"}}},
    {{"a b", "abcdefg hi"},
     {"ABCDEF~1", "AB~1"},
     {{"ABCDEF~1", "abcdefg hi"}, {"AB~1", "a b"}}},
    {{"ab c", "a bc"},
     {"ABC~1", "ABC~2"},
     {{"ABC~1", "ab c"}, {"ABC~2", "a bc"}}},
    {{"ab c", "ab cd"},
     {"ABCD~2", "ABC~1"},
     {{"ABCD~2", "ab cd"}, {"ABC~1", "ab c"}}},
    {{"ab c", "abc de"},
     {"ABCDE~2", "ABC~1"},
     {{"ABCDE~2", "abc de"}, {"ABC~1", "ab c"}}},
    {{"ab c", "abcd ef"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcd ef"}, {"ABC~1", "ab c"}}},
    {{"ab c", "abcde fg"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcde fg"}, {"ABC~1", "ab c"}}},
    {{"ab c", "abcdef gh"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcdef gh"}, {"ABC~1", "ab c"}}},
    {{"ab c", "abcdefg hi"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcdefg hi"}, {"ABC~1", "ab c"}}},
    {{"abc d", "a bc"},
     {"ABCD~1", "ABC~1"},
     {{"ABCD~1", "abc d"}, {"ABC~1", "a bc"}}},
    {{"abc d", "ab cd"},
     {"ABCD~1", "ABCD~2"},
     {{"ABCD~1", "abc d"}, {"ABCD~2", "ab cd"}}},
    {{"abc d", "abc de"},
     {"ABCDE~2", "ABCD~1"},
     {{"ABCDE~2", "abc de"}, {"ABCD~1", "abc d"}}},
    {{"abc d", "abcd ef"},
     {"ABCDEF~2", "ABCD~1"},
     {{"ABCDEF~2", "abcd ef"}, {"ABCD~1", "abc d"}}},
    {{"abc d", "abcde fg"},
     {"ABCDEF~1", "ABCD~1"},
     {{"ABCDEF~1", "abcde fg"}, {"ABCD~1", "abc d"}}},
    {{"abc d", "abcdef gh"},
     {"ABCDEF~1", "ABCD~1"},
     {{"ABCDEF~1", "abcdef gh"}, {"ABCD~1", "abc d"}}},
    {{"abc d", "abcdefg hi"},
     {"ABCDEF~1", "ABCD~1"},
     {{"ABCDEF~1", "abcdefg hi"}, {"ABCD~1", "abc d"}}},
    {{"abcd e", "a bc"},
     {"ABCDE~1", "ABC~1"},
     {{"ABCDE~1", "abcd e"}, {"ABC~1", "a bc"}}},
    {{"abcd e", "ab cd"},
     {"ABCDE~1", "ABCD~1"},
     {{"ABCDE~1", "abcd e"}, {"ABCD~1", "ab cd"}}},
    {{"abcd e", "abc de"},
     {"ABCDE~1", "ABCDE~2"},
     {{"ABCDE~1", "abcd e"}, {"ABCDE~2", "abc de"}}},
    {{"abcd e", "abcd ef"},
     {"ABCDEF~2", "ABCDE~1"},
     {{"ABCDEF~2", "abcd ef"}, {"ABCDE~1", "abcd e"}}},
    {{"abcd e", "abcde fg"},
     {"ABCDEF~2", "ABCDE~1"},
     {{"ABCDEF~2", "abcde fg"}, {"ABCDE~1", "abcd e"}}},
    {{"abcd e", "abcdef gh"},
     {"ABCDEF~1", "ABCDE~1"},
     {{"ABCDEF~1", "abcdef gh"}, {"ABCDE~1", "abcd e"}}},
    {{"abcd e", "abcdefg hi"},
     {"ABCDEF~1", "ABCDE~1"},
     {{"ABCDEF~1", "abcdefg hi"}, {"ABCDE~1", "abcd e"}}},
    {{"abcde f", "a bc"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcde f"}, {"ABC~1", "a bc"}}},
    {{"abcde f", "ab cd"},
     {"ABCDEF~1", "ABCD~1"},
     {{"ABCDEF~1", "abcde f"}, {"ABCD~1", "ab cd"}}},
    {{"abcde f", "abc de"},
     {"ABCDEF~1", "ABCDE~1"},
     {{"ABCDEF~1", "abcde f"}, {"ABCDE~1", "abc de"}}},
    {{"abcde f", "abcd ef"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcde f"}, {"ABCDEF~2", "abcd ef"}}},
    {{"abcde f", "abcde fg"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcde f"}, {"ABCDEF~2", "abcde fg"}}},
    {{"abcde f", "abcdef gh"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcde f"}, {"ABCDEF~2", "abcdef gh"}}},
    {{"abcde f", "abcdefg hi"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcde f"}, {"ABCDEF~2", "abcdefg hi"}}},
    {{"abcdef g", "a bc"},
     {"ABCDEF~1", "ABC~1"},
     {{"ABCDEF~1", "abcdef g"}, {"ABC~1", "a bc"}}},
    {{"abcdef g", "ab cd"},
     {"ABCDEF~1", "ABCD~1"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCD~1", "ab cd"}}},
    {{"abcdef g", "abc de"},
     {"ABCDEF~1", "ABCDE~1"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCDE~1", "abc de"}}},
    {{"abcdef g", "abcd ef"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCDEF~2", "abcd ef"}}},
    {{"abcdef g", "abcde fg"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCDEF~2", "abcde fg"}}},
    {{"abcdef g", "abcdef gh"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCDEF~2", "abcdef gh"}}},
    {{"abcdef g", "abcdefg hi"},
     {"ABCDEF~1", "ABCDEF~2"},
     {{"ABCDEF~1", "abcdef g"}, {"ABCDEF~2", "abcdefg hi"}}},
};

// Turns the shown names into what a listing would hold. The argument has one string for each host
// entry, at the same index, and an empty string where the entry is not shown; those are dropped.
// Works on a copy, because Opened needs the positions kept.
std::vector<std::string> Listed(const std::vector<std::string>& shown) {
  std::vector<std::string> listed;
  for (const std::string& s : shown)
    if (!s.empty()) listed.push_back(s);
  // Byte order, the same as the one the wanted list is sorted in, so the comparison does not
  // depend on the host's order. Duplicates stay, and their number counts.
  std::sort(listed.begin(), listed.end());
  return listed;
}

// The entry a shown name opens: the first listed with it, if it opens at all.
std::string Opened(const Folder& f, const std::vector<std::string>& shown, const std::string& name) {
  // Brings a typed name to the form of the shown names: "DoorGa~1." becomes DOORGA~1, in upper
  // case and without its one trailing dot. The comparison below is exact, so whatever this leaves
  // different does not match.
  const std::string key = DosboxLookupName(name);
  // An entry that is not shown has an empty string in `shown`. Without this return an empty key
  // would match it, and a name that opens nothing would seem to open a hidden entry.
  if (key.empty()) return {};
  // Searches from the front, so that of two entries with the same shown name the earlier one
  // opens: for "abcdef~1" followed by "abcdefghi", both shown as ABCDEF~1, the result is
  // "abcdef~1" both times. The index found in `shown` is used in f.host, which relies on the two
  // running in parallel.
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == key) return f.host[i];
  // Reached for a name that is well formed but shown for no entry, such as DOORGAMES where "Door
  // Games" is shown as DOORGA~1.
  return {};
}

// Checks which names appear and how often, but not which entry has which name. The two Door Games
// rows list the same three names in spite of their opposite host order; the next test tells them
// apart.
TEST(DosboxNames, ListedAsTheEmulatorListsThem) {
  for (const Folder& f : kSeen) {
    std::vector<std::string> want = f.listed;
    // Lets a row of the table be written in any order. The copy above is needed because kSeen is
    // const.
    std::sort(want.begin(), want.end());
    // The first host name only hints at the row in a failure, since several rows start with the
    // same one, "a b" among them. front() needs every row to have at least one host entry.
    EXPECT_EQ(Listed(DosboxShownNames(f.host)), want) << "folder starting " << f.host.front();
  }
}

// Ties the shown names to their entries. A wrong numbering that still gives the right set of names
// passes the test above and fails here: DOORGA~1 must lead to "Door Games M" in one row and to
// "DoorGamesZ" in the other.
TEST(DosboxNames, EachShownNameOpensWhatTheEmulatorOpened) {
  for (const Folder& f : kSeen) {
    // Kept unsorted and with its empty strings, because Opened takes a position in it as a
    // position in f.host.
    const std::vector<std::string> shown = DosboxShownNames(f.host);
    // Goes over the listed names and not over the pairs, so that names without a pair are checked
    // too.
    for (const std::string& name : f.listed) {
      // Stays empty when no pair is found, which equals what Opened returns for a name that opens
      // nothing.
      std::string want;
      // The last matching pair wins. That makes no difference where a name is paired twice, as
      // ABCDEF~1 and ABCD~1 are, because both pairs of such a row give the same entry.
      for (const auto& [s, host] : f.opened)
        if (s == name) want = host;
      EXPECT_EQ(Opened(f, shown, name), want) << name;
    }
  }
}

TEST(DosboxNames, TypedInAnyCaseAndWithATrailingDot) {
  // Shown as DOORGA~1, LORD and LONGEX~1.SIO: an alias, a name that fits as it is, and an alias
  // with its extension cut to three letters.
  const std::vector<std::string> host = {"Door Games", "lord", "LONGEXTEN.SION"};
  const std::vector<std::string> shown = DosboxShownNames(host);
  // Opened reads the host names alone, so the other two lists can be left empty.
  const Folder f{host, {}, {}};
  // Pairs of what is typed and the entry it should open, with an empty entry for nothing. One
  // trailing dot is taken off, so "LORD." opens "lord", while "LORD.." does not.
  for (const auto& [typed, entry] : std::vector<std::pair<std::string, std::string>>{
           {"doorga~1", "Door Games"}, {"DoorGa~1.", "Door Games"}, {"Lord", "lord"}, {"LORD.", "lord"},
           {"longex~1.sio", "LONGEXTEN.SION"},
           // Long names typed in full, a blank or two trailing dots name nothing.
           {"DOORGAMES", ""}, {"DOOR GAMES", ""}, {"LONGEXTEN.SION", ""}, {"LORD..", ""}, {"", ""}}) {
    EXPECT_EQ(Opened(f, shown, typed), entry) << typed;
  }
}

// What the emulator's open (int 21h, function 3Dh) did with a file "A?B"
// for each byte: the bytes below were refused with error 3, all others
// opened. The wildcards * and ? opened their own file too, but match other
// entries as well, so here they name none.
TEST(DosboxNames, BytesTheEmulatorOpens) {
  // A hex escape takes in every hex digit that follows it, so a letter from A to F or a digit put
  // right after one of these would change the byte. Here each escape is followed by a backslash or
  // the end of the string.
  const std::string refused = "\x01\x09\x1f\",:;<=>[]|\x7f";
  // Starts at 1, leaving out the zero byte. The counter is an int because an unsigned char could
  // not reach 256 and the loop would not end.
  for (int c = 1; c < 256; ++c) {
    // With one of these between A and B the name is no longer a plain stem of three characters: it
    // is a path, a stem with an extension, or a name with a blank.
    if (c == '/' || c == '\\' || c == '.' || c == ' ') continue;
    // char may be signed, and then bytes from 0x80 up become negative. The search and the wildcard
    // tests compare char with char, while the range tests below use `c` for that reason.
    const char ch = static_cast<char>(c);
    bool opens = refused.find(ch) == std::string::npos && ch != '*' && ch != '?';
    // Replaces the result above for the upper half, where five bytes open and the rest do not.
    // 0xC3, the first UTF-8 byte of the accented letters in kSeen, is among those refused, which
    // fits that row: its names containing that byte have no pair, and ABCDEF~1, whose alias lost
    // it, has one.
    if (c >= 0x80) opens = c == 0xA0 || c == 0xBD || c == 0xE5 || c == 0xF6 || c == 0xFF;
    // Skips the control bytes that would be expected to open, such as 0x02. The three listed in
    // `refused` go on to the check.
    if (c < 0x20 && refused.find(ch) == std::string::npos) continue;  // not tried in the emulator
    // The std::string around "A" makes this a concatenation; a bare literal plus a char would be
    // pointer arithmetic. The byte is reported as a number because many of them cannot be printed.
    EXPECT_EQ(DosboxOpens(std::string("A") + ch + "B"), opens) << "byte " << c;
  }
  // An empty stem before the dot is allowed: ".abc" is shown as .ABC and opens in kSeen.
  EXPECT_TRUE(DosboxOpens(".ABC"));
  // Listed in kSeen but without a pair there: a name can be shown and still not open.
  EXPECT_FALSE(DosboxOpens("A.B.C"));
  EXPECT_FALSE(DosboxOpens(""));
}

}  // namespace
