/*
 * Deletes files that may be missing: absence counts as success, while a failed erase stops the run
 * with the caller's location.
 */
#include "uninstall/file_exists.h"

#include "program/stops.h"
#include "platform/dos/dos_entries.h"

bool FileExists(std::string_view name) {
  unsigned attributes = 0;
  if (GetEntryAttributes(name, attributes) != kOk) return false;
  return (attributes & (kAttrDirectory | kAttrVolumeLabel)) == 0;
}

void DeleteIfPresent(std::string_view name, std::source_location where) {
  if (FileExists(name)) Check(EraseFile(name), where);
}
