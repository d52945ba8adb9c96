#include "core/text.hpp"

#include <cstdint>
#include <system_error>

namespace tessolin {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Table 3-7 of the Unicode Standard: for a lead byte, the length of the
// sequence and the allowed range of the second byte. Later bytes are always
// 80..BF. A length of zero marks a byte that can never start a sequence.
struct LeadByte {
  int length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead >= 0xE1 && lead <= 0xEC) return {3, 0x80, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xEE && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the well-formed sequence starting at `at` and reports its length.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  const int count = classify(lead).length;
  length = static_cast<std::size_t>(count);
  char32_t value = lead & (0xFF >> (count + 1));
  for (int i = 1; i < count; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return value;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const LeadByte kind = classify(lead);
    if (kind.length == 0) {
      text.append(replacement_character);
      ++i;
      continue;
    }
    // Accept bytes for as long as they can still continue a well-formed
    // sequence; the bytes taken so far form one maximal subpart.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(kind.length) && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? (next >= kind.second_low && next <= kind.second_high)
                                   : is_continuation(next);
      if (!fits) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(kind.length)) {
      text.append(bytes.substr(i, taken));
    } else {
      text.append(replacement_character);
    }
    i += taken;
  }
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(trim_unicode_space(lossy_text(bytes)));
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace tessolin
