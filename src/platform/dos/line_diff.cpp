#include "platform/dos/line_diff.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
// Beyond this many lines removed and added the search's memory would grow
// with its square; the middle is then shown whole.
constexpr long kMostChanges = 2000;

using Lines = std::vector<std::string_view>;

void Whole(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1,
           std::vector<LineChange>& out) {
  for (std::size_t i = a0; i < a1; ++i) out.push_back({false, a[i]});
  for (std::size_t j = b0; j < b1; ++j) out.push_back({true, b[j]});
}

// The shortest edit of a[a0, a1) into b[b0, b1) by the greedy search over
// diagonals (Myers, 1986), each step's frontier kept to walk back from the end.
void Middle(const Lines& a, std::size_t a0, std::size_t a1, const Lines& b, std::size_t b0, std::size_t b1,
            std::vector<LineChange>& out) {
  const long n = static_cast<long>(a1 - a0), m = static_cast<long>(b1 - b0);
  const long most = std::min(n + m, kMostChanges);
  const long offset = most + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
  std::vector<std::vector<long>> frontiers;
  long d = 0;
  bool reached = false;
  for (; d <= most && !reached; ++d) {
    for (long k = -d; k <= d; k += 2) {
      const bool down = k == -d || (k != d && v[k - 1 + offset] < v[k + 1 + offset]);
      long x = down ? v[k + 1 + offset] : v[k - 1 + offset] + 1;
      long y = x - k;
      while (x < n && y < m && a[a0 + x] == b[b0 + y]) ++x, ++y;
      v[k + offset] = x;
      if (x >= n && y >= m) reached = true;
    }
    frontiers.push_back(v);
  }
  if (!reached) {
    Whole(a, a0, a1, b, b0, b1, out);
    return;
  }
  // Walked back from the end: each step an edit after a run of kept lines.
  enum class Op { Keep, Remove, Add };
  std::vector<std::pair<Op, std::string_view>> ops;
  long x = n, y = m;
  for (long step = static_cast<long>(frontiers.size()) - 1; step > 0; --step) {
    const std::vector<long>& prev = frontiers[static_cast<std::size_t>(step - 1)];
    const long k = x - y;
    const bool down = k == -step || (k != step && prev[k - 1 + offset] < prev[k + 1 + offset]);
    const long px = prev[(down ? k + 1 : k - 1) + offset];
    const long py = px - (down ? k + 1 : k - 1);
    const long ex = down ? px : px + 1, ey = down ? py + 1 : py;  // just after the edit
    for (; x > ex && y > ey; --x, --y) ops.push_back({Op::Keep, a[a0 + static_cast<std::size_t>(x - 1)]});
    if (down) {
      ops.push_back({Op::Add, b[b0 + static_cast<std::size_t>(ey - 1)]});
    } else {
      ops.push_back({Op::Remove, a[a0 + static_cast<std::size_t>(ex - 1)]});
    }
    x = px;
    y = py;
  }
  std::reverse(ops.begin(), ops.end());
  // Each run of edits between kept lines: its removals, then its additions.
  for (std::size_t i = 0; i < ops.size();) {
    if (ops[i].first == Op::Keep) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < ops.size() && ops[j].first != Op::Keep) ++j;
    for (std::size_t r = i; r < j; ++r)
      if (ops[r].first == Op::Remove) out.push_back({false, ops[r].second});
    for (std::size_t r = i; r < j; ++r)
      if (ops[r].first == Op::Add) out.push_back({true, ops[r].second});
    i = j;
  }
}

}  // namespace

std::vector<std::string_view> DosLines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kCr) continue;
    lines.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i + 1] == kLf) ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<LineChange> LineDiff(std::string_view before, std::string_view after) {
  const Lines a = DosLines(before), b = DosLines(after);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<LineChange> out;
  Middle(a, head, a.size() - tail, b, head, b.size() - tail, out);
  return out;
}
