#include "commands/identity.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<MachineIdentity, std::string> generate_machine_id() {
  return std::unexpected(unavailable_in_this_build("generate_machine_id"));
}

std::expected<WireJson, std::string> get_tessolin_config() {
  return std::unexpected(unavailable_in_this_build("get_tessolin_config"));
}

}  // namespace tessolin
