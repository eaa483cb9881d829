// Lines are compared as small integers (equal lines share one number), the
// shortest edit script between the two sequences is found with Myers's
// linear-space bisection, and the changes are grouped into hunks.
#include "unified_diff.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kContext = 3;
// How many diagonal steps one bisection may take before it gives up and
// treats its whole range as replaced: a valid, merely longer diff, so that
// two unrelated large texts cannot cost quadratic time.
constexpr long kBisectBudget = 4L << 20;

std::vector<std::string_view> SplitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.emplace_back(text.data() + at, end - at);
    at = end;
  }
  return lines;
}

// The edit script: which lines of each side are not shared.
class LineDiff {
 public:
  LineDiff(const std::vector<int>& a, const std::vector<int>& b)
      : a_(a), b_(b), removed_(a.size(), false), added_(b.size(), false) {
    Compare(0, static_cast<long>(a.size()), 0, static_cast<long>(b.size()));
  }
  const std::vector<bool>& Removed() const { return removed_; }
  const std::vector<bool>& Added() const { return added_; }

 private:
  void Compare(long aLo, long aHi, long bLo, long bHi);
  bool Bisect(long aLo, long aHi, long bLo, long bHi, long& splitA, long& splitB) const;

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<bool> removed_;
  std::vector<bool> added_;
};

void LineDiff::Compare(long aLo, long aHi, long bLo, long bHi) {
  while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) ++aLo, ++bLo;
  while (aLo < aHi && bLo < bHi && a_[aHi - 1] == b_[bHi - 1]) --aHi, --bHi;
  long splitA = 0, splitB = 0;
  if (aLo < aHi && bLo < bHi && Bisect(aLo, aHi, bLo, bHi, splitA, splitB)) {
    Compare(aLo, splitA, bLo, splitB);
    Compare(splitA, aHi, splitB, bHi);
    return;
  }
  for (long i = aLo; i < aHi; ++i) removed_[i] = true;
  for (long j = bLo; j < bHi; ++j) added_[j] = true;
}

// Finds a point on a shortest edit path through the middle of the range, by
// running the search from both corners until the two paths meet. False when
// the ranges share nothing or the search ran over its budget.
bool LineDiff::Bisect(long aLo, long aHi, long bLo, long bHi, long& splitA, long& splitB) const {
  const long n = aHi - aLo, m = bHi - bLo;
  const long maxD = (n + m + 1) / 2;
  const long offset = maxD, size = 2 * maxD + 2;
  std::vector<long> fwd(size, -1), bwd(size, -1);
  fwd[offset + 1] = 0;
  bwd[offset + 1] = 0;
  const long delta = n - m;
  const bool odd = (delta & 1) != 0;
  long fStart = 0, fEnd = 0, bStart = 0, bEnd = 0, steps = 0;
  for (long d = 0; d < maxD; ++d) {
    if ((steps += 2 * d + 1) > kBisectBudget) return false;
    for (long k = -d + fStart; k <= d - fEnd; k += 2) {
      const long ko = offset + k;
      long x = (k == -d || (k != d && fwd[ko - 1] < fwd[ko + 1])) ? fwd[ko + 1] : fwd[ko - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a_[aLo + x] == b_[bLo + y]) ++x, ++y;
      fwd[ko] = x;
      if (x > n) {
        fEnd += 2;
      } else if (y > m) {
        fStart += 2;
      } else if (odd) {
        const long bo = offset + delta - k;
        if (bo >= 0 && bo < size && bwd[bo] != -1 && x >= n - bwd[bo]) {
          splitA = aLo + x;
          splitB = bLo + y;
          return true;
        }
      }
    }
    for (long k = -d + bStart; k <= d - bEnd; k += 2) {
      const long ko = offset + k;
      long x = (k == -d || (k != d && bwd[ko - 1] < bwd[ko + 1])) ? bwd[ko + 1] : bwd[ko - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a_[aHi - 1 - x] == b_[bHi - 1 - y]) ++x, ++y;
      bwd[ko] = x;
      if (x > n) {
        bEnd += 2;
      } else if (y > m) {
        bStart += 2;
      } else if (!odd) {
        const long fo = offset + delta - k;
        if (fo >= 0 && fo < size && fwd[fo] != -1 && fwd[fo] >= n - x) {
          splitA = aLo + fwd[fo];
          splitB = bLo + fwd[fo] - (fo - offset);
          return true;
        }
      }
    }
  }
  return false;
}

// "-START,COUNT" as diff writes it: a count of one is left out, and an
// empty side names the line before it.
void AppendRange(char sign, std::size_t start, std::size_t count, std::string& out) {
  out += sign;
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out += ',';
    out += std::to_string(count);
  }
}

void AppendLine(char sign, std::string_view line, std::string& out) {
  out += sign;
  out.append(line.data(), line.size());
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

struct Hunk {
  std::size_t aStart, aEnd, bStart, bEnd;  // line ranges covered, context included
};

// The hunks of an edit script: changes with at most twice the context
// between them share one hunk.
std::vector<Hunk> GroupHunks(const std::vector<bool>& removed, const std::vector<bool>& added) {
  std::vector<Hunk> hunks;
  const std::size_t n = removed.size(), m = added.size();
  auto close = [&hunks, n]() {
    Hunk& last = hunks.back();
    const std::size_t after = std::min(kContext, n - last.aEnd);
    last.aEnd += after;
    last.bEnd += after;
  };
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (!(i < n && removed[i]) && !(j < m && added[j])) {
      ++i, ++j;
      continue;
    }
    const std::size_t ci = i, cj = j;
    while (i < n && removed[i]) ++i;
    while (j < m && added[j]) ++j;
    if (!hunks.empty() && ci - hunks.back().aEnd <= 2 * kContext) {
      hunks.back().aEnd = i;
      hunks.back().bEnd = j;
      continue;
    }
    if (!hunks.empty()) close();
    const std::size_t before = std::min(kContext, ci);
    hunks.push_back({ci - before, i, cj - before, j});
  }
  if (!hunks.empty()) close();
  return hunks;
}

}  // namespace

void AppendUnifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                       std::string& out) {
  if (before == after) return;
  const std::vector<std::string_view> a = SplitLines(before), b = SplitLines(after);
  std::unordered_map<std::string_view, int> ids;
  auto number = [&ids](const std::vector<std::string_view>& lines) {
    std::vector<int> numbers;
    numbers.reserve(lines.size());
    for (std::string_view line : lines) {
      numbers.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
    }
    return numbers;
  };
  const std::vector<int> aIds = number(a), bIds = number(b);
  const LineDiff diff(aIds, bIds);

  std::string shown = name;
  while (shown.compare(0, 2, "./") == 0) shown.erase(0, 2);
  out += "--- a/" + shown + "\n+++ b/" + shown + "\n";
  for (const Hunk& h : GroupHunks(diff.Removed(), diff.Added())) {
    out += "@@ ";
    AppendRange('-', h.aStart, h.aEnd - h.aStart, out);
    out += ' ';
    AppendRange('+', h.bStart, h.bEnd - h.bStart, out);
    out += " @@\n";
    std::size_t i = h.aStart, j = h.bStart;
    while (i < h.aEnd || j < h.bEnd) {
      if (i < h.aEnd && diff.Removed()[i]) {
        AppendLine('-', a[i++], out);
      } else if (j < h.bEnd && diff.Added()[j]) {
        AppendLine('+', b[j++], out);
      } else {
        AppendLine(' ', a[i++], out);
        ++j;
      }
    }
  }
}
