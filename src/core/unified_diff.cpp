#include "core/unified_diff.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace tessolin {
namespace {

using Lines = std::vector<std::string_view>;

enum class Op : char { keep = ' ', remove = '-', add = '+' };

// The lines of a text, each with its own "\n" where it has one.
Lines lines_with_ends(std::string_view text) {
  Lines lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t found = text.find('\n', start);
    const std::size_t end = found == std::string_view::npos ? text.size() : found + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Beyond this many removed and added lines the rest is not searched for
// common lines; it is shown as removed, then added, which is still exact.
constexpr int search_limit = 2000;

// The shortest edit from `a` to `b` (Myers's greedy algorithm), appended to
// `script`: the furthest point reached on each diagonal after each number of
// edits is kept, and the path is read back from the last of them.
void edit_script(std::span<const std::string_view> a, std::span<const std::string_view> b, std::vector<Op>& script) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // trace[d][k + d + 1]: the furthest x on diagonal k (x - y) before edit d.
  std::vector<std::vector<int>> trace;
  std::vector<int> furthest{0, 0, 0};  // diagonals -1, 0 and 1 before the first edit
  int found = -1;
  for (int d = 0; d <= std::min(n + m, search_limit) && found < 0; ++d) {
    trace.push_back(furthest);
    std::vector<int> next(static_cast<std::size_t>(2 * d + 3), 0);
    const auto at = [d](const std::vector<int>& row, int k) { return row[static_cast<std::size_t>(k + d)]; };
    for (int k = -d; k <= d; k += 2) {
      // From the diagonal above (an added line) or below (a removed one),
      // whichever has come further.
      const bool down = k == -d || (k != d && at(furthest, k - 1) < at(furthest, k + 1));
      int x = down ? at(furthest, k + 1) : at(furthest, k - 1) + 1;
      int y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      next[static_cast<std::size_t>(k + d + 1)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    furthest = std::move(next);
  }
  if (found < 0) {
    script.insert(script.end(), a.size(), Op::remove);
    script.insert(script.end(), b.size(), Op::add);
    return;
  }
  std::vector<Op> reversed;
  int x = n;
  int y = m;
  for (int d = found; d >= 0; --d) {
    const std::vector<int>& row = trace[static_cast<std::size_t>(d)];
    const auto at = [d, &row](int k) { return row[static_cast<std::size_t>(k + d)]; };
    const int k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const int previous_k = down ? k + 1 : k - 1;
    const int previous_x = d == 0 ? 0 : at(previous_k);
    const int previous_y = d == 0 ? 0 : previous_x - previous_k;
    while (x > previous_x && y > previous_y) {
      reversed.push_back(Op::keep);
      --x;
      --y;
    }
    if (d > 0) reversed.push_back(down ? Op::add : Op::remove);
    x = previous_x;
    y = previous_y;
  }
  script.insert(script.end(), reversed.rbegin(), reversed.rend());
}

std::string range_text(std::size_t start, std::size_t count) {
  // An empty range names the line before it, and a range of one line has no
  // count, as diff writes them.
  if (count == 0) return std::to_string(start) + ",0";
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view old_name,
                         std::string_view new_name, std::size_t context) {
  if (before == after) return {};
  const Lines a = lines_with_ends(before);
  const Lines b = lines_with_ends(after);

  // Common lines at both ends are kept without a search, which leaves the
  // search only the part that changed.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<Op> script(head, Op::keep);
  edit_script(std::span(a).subspan(head, a.size() - head - tail), std::span(b).subspan(head, b.size() - head - tail),
              script);
  script.insert(script.end(), tail, Op::keep);

  // Where each step stands in either text.
  std::vector<std::size_t> old_at(script.size() + 1, 0);
  std::vector<std::size_t> new_at(script.size() + 1, 0);
  for (std::size_t i = 0; i < script.size(); ++i) {
    old_at[i + 1] = old_at[i] + (script[i] != Op::add ? 1 : 0);
    new_at[i + 1] = new_at[i] + (script[i] != Op::remove ? 1 : 0);
  }
  const auto is_change = [&script](std::size_t i) { return script[i] != Op::keep; };

  std::string diff = "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
  std::size_t i = 0;
  while (true) {
    while (i < script.size() && !is_change(i)) ++i;
    if (i == script.size()) break;
    const std::size_t start = i > context ? i - context : 0;
    // A hunk goes on while the next change is close enough for the context
    // lines of the two to meet.
    std::size_t last = i;
    for (std::size_t j = i + 1; j < script.size() && j <= last + 2 * context + 1; ++j) {
      if (is_change(j)) last = j;
    }
    const std::size_t end = std::min(script.size(), last + 1 + context);
    diff += "@@ -" + range_text(old_at[start], old_at[end] - old_at[start]) + " +" +
            range_text(new_at[start], new_at[end] - new_at[start]) + " @@\n";
    for (std::size_t step = start; step < end; ++step) {
      const std::string_view line = script[step] == Op::add ? b[new_at[step]] : a[old_at[step]];
      diff += static_cast<char>(script[step]);
      if (line.ends_with('\n')) {
        diff += line;
      } else {
        diff += line;
        diff += "\n\\ No newline at end of file\n";
      }
    }
    i = end;
  }
  return diff;
}

std::string old_diff_name(std::string_view path, bool exists) {
  if (!exists) return "/dev/null";
  return path.starts_with('/') ? "a" + std::string(path) : "a/" + std::string(path);
}

std::string new_diff_name(std::string_view path) {
  return path.starts_with('/') ? "b" + std::string(path) : "b/" + std::string(path);
}

}  // namespace tessolin
