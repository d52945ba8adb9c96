#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessolin {

// The lines that change between two texts, as a unified diff in the form
// `diff -u` and `git diff` print, so that `patch` and `git apply` take it:
// the two header lines "--- OLD" and "+++ NEW", then hunks of changed lines
// with `context` unchanged lines around them. Lines are compared with their
// line ends, so a CR before the "\n" is kept and shown, and a last line
// without "\n" is marked "\ No newline at end of file". Answers the empty
// text when the two texts are the same.
[[nodiscard]] std::string unified_diff(std::string_view before, std::string_view after, std::string_view old_name,
                                       std::string_view new_name, std::size_t context = 3);

// The names git gives a file in a diff's headers: "a/PATH" and "b/PATH"
// (an absolute path keeps its one slash, "a/home/…"), and "/dev/null" for
// the old side of a file that does not exist yet.
[[nodiscard]] std::string old_diff_name(std::string_view path, bool exists);
[[nodiscard]] std::string new_diff_name(std::string_view path);

}  // namespace tessolin
