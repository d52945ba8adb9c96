#include "commands/health.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<CheckResult, std::string> check_container_health() {
  return std::unexpected(unavailable_in_this_build("check_container_health"));
}

std::expected<WireJson, std::string> get_container_status() {
  return std::unexpected(unavailable_in_this_build("get_container_status"));
}

std::expected<std::string, std::string> stop_container() {
  return std::unexpected(unavailable_in_this_build("stop_container"));
}

}  // namespace tessolin
