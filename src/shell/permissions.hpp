#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessolin::shell {

// Every operation the bridge can carry is named "facility.operation"; the
// window's permission table says which of them its page may use. Operations
// the bridge does not implement at all (menus, tray, events, dialogs, file
// access, starting programs) are refused by the same check, so a page that
// asks for them gets a rejection and nothing runs.
[[nodiscard]] bool is_permitted(std::string_view window_label, std::string_view operation);

// Which registry commands the window's page may invoke.
[[nodiscard]] bool is_command_permitted(std::string_view window_label, std::string_view command);

// Accepts the operation or answers the refusal the page receives.
[[nodiscard]] std::expected<void, std::string> check_permission(std::string_view window_label,
                                                                std::string_view operation);

// The URL opener's rule: http://, https://, mailto: or tel:, then at least one
// letter, digit or underscore, then at least one further character.
[[nodiscard]] bool is_openable_url(std::string_view url);

}  // namespace tessolin::shell
