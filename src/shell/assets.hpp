#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessolin::shell {

// The page is served from the program's own origin, a private URI scheme, so
// that it can reach nothing outside the program unless the policy allows it.
inline constexpr std::string_view APP_SCHEME = "tessolin";
inline constexpr std::string_view APP_ORIGIN = "tessolin://localhost";
inline constexpr std::string_view START_PATH = "/index.html";

// One page file as the build stored it: Brotli-compressed bytes and the size
// they inflate to.
struct EmbeddedPage {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;
};

struct PageFile {
  std::string_view content_type;
  std::string bytes;
};

// Filled in by the build (embedded_assets.cpp).
[[nodiscard]] std::span<const EmbeddedPage> embedded_pages();
[[nodiscard]] std::string_view bridge_script_template();
[[nodiscard]] std::string_view bridge_script_sha256();

// The file served at an exact path ("/index.html"), inflated; nothing for any
// other path.
[[nodiscard]] std::optional<PageFile> find_page_file(std::string_view path);

// The policy sent as a response header with every page file.
[[nodiscard]] std::string content_security_policy();

// The start address of the window.
[[nodiscard]] std::string start_url();

// Whether an address belongs to the program's own origin, compared exactly on
// scheme and host so that "tessolin://localhost.evil" does not pass.
[[nodiscard]] bool is_own_origin(std::string_view url);

// The path of an own-origin address, without query or fragment.
[[nodiscard]] std::optional<std::string> own_origin_path(std::string_view url);

}  // namespace tessolin::shell
