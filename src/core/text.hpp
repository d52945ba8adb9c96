#pragma once

#include <string>
#include <string_view>

namespace tessolin {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with
// U+FFFD, so that every text shown to the user or put into JSON is valid.
[[nodiscard]] std::string lossy_text(std::string_view bytes);

// lossy_text without leading and trailing Unicode White_Space characters.
[[nodiscard]] std::string trimmed_text(std::string_view bytes);

// Strips Unicode White_Space from both ends of text that is already valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

// "{description} (os error {errno})", the one form of every system error.
[[nodiscard]] std::string system_error_text(int error_number);

}  // namespace tessolin
