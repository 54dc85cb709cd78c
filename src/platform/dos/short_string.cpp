/*
 * Joins two texts in full, then cuts the result to the short-string limit.
 */
#include "platform/dos/short_string.h"

std::string JoinShort(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a);
  joined.append(b);
  if (joined.size() > kShortStringMax) joined.resize(kShortStringMax);
  return joined;
}
