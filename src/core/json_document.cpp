#include "core/json_document.hpp"

namespace tessolin {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string without_exception_prefix(const std::string& what) {
  // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the
  // description the user can act on.
  if (!what.empty() && what.front() == '[') {
    if (const auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// Builds the document like the library's own parser, but notices integers
// that only parse as floating point because they overflow 64 bits.
template <typename JsonType>
class ExactNumberSax : public nlohmann::detail::json_sax_dom_parser<JsonType> {
  using Base = nlohmann::detail::json_sax_dom_parser<JsonType>;

 public:
  explicit ExactNumberSax(JsonType& result) : Base(result, false) {}

  bool number_float(typename JsonType::number_float_t value,
                    const typename JsonType::string_t& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      error = "number " + text + " is too large to be kept exactly";
      return false;
    }
    return Base::number_float(value, text);
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    error = without_exception_prefix(ex.what());
    return Base::parse_error(position, last_token, ex);
  }

  std::string error;
};

template <typename JsonType>
std::expected<JsonType, std::string> parse_exactly(std::string_view text) {
  if (text.starts_with(byte_order_mark)) {
    return std::unexpected(
        "parse error at line 1, column 1: a byte-order mark is not allowed in JSON");
  }
  JsonType result;
  ExactNumberSax<JsonType> sax(result);
  const bool ok = JsonType::sax_parse(text, &sax, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !sax.error.empty()) {
    return std::unexpected(sax.error.empty() ? std::string("parse error") : sax.error);
  }
  return result;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  return parse_exactly<Json>(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text) {
  return parse_exactly<nlohmann::ordered_json>(text);
}

std::expected<std::string, std::string> pretty_json(const Json& document) {
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception& ex) {
    return std::unexpected(without_exception_prefix(ex.what()));
  }
}

}  // namespace tessolin
