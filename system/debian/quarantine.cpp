// A downloaded file's marker on Linux: the origin attributes of the freedesktop convention, which
// browsers and download tools set.

#include <array>

#include "platform/foundation/tree_modes.h"
#include "system/external_commands.h"

namespace {

constexpr std::array<const char*, 2> origin_attributes{"user.xdg.origin.url",
                                                       "user.xdg.referrer.url"};

}  // namespace

bool ExternalCommands::removeOpenWarningFromVelmora(const std::string& path) {
  return platform::tree_modes::remove_attributes(path.c_str(), origin_attributes, true);
}
