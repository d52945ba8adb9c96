#pragma once

#include <expected>
#include <string>

namespace tessolin {

// Registers the server with Claude Code through its own `claude` tool: first
// removes any earlier registration in each of its three scopes, then adds the
// server once, in the user scope. The error is the message for the user.
[[nodiscard]] std::expected<void, std::string> register_with_claude_cli();

// Removes the user-scope registration that register_with_claude_cli made.
// A registration that is not there counts as removed.
[[nodiscard]] std::expected<void, std::string> unregister_with_claude_cli();

}  // namespace tessolin
