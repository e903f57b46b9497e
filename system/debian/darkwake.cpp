// Linux has no dark-wake mode: the request fails as it does where the kernel does not know the
// setting.

#include "system/external_commands.h"

std::optional<std::string> ExternalCommands::set_darkwake_mode(std::int32_t) {
  return std::nullopt;
}
