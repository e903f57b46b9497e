#include <array>

#include "platform/layout/system_layout.h"

namespace platform {

namespace {

// Debian's administrators are the sudo group, and admin where an older system has it.
constexpr std::array<const char*, 2> administrators{"sudo", "admin"};

// The package's own folders carry its name, which has a dash: no namespace (letters, digits,
// underscores) can name one of them as its /etc or /var/log entry. The packaged daemon lives in
// /usr/libexec/velmora, outside every folder here, so uninstall never deletes it.
constexpr system_layout_t debian{
    .applications = "/opt/velmora",
    .service_job_lists = "/etc/velmora-helper/LaunchDaemons",
    .agent_job_lists = "/etc/velmora-helper/LaunchAgents",
    .privileged_helper_tools = "/usr/local/libexec/velmora",
    .logs = "/var/log",
    .global_configuration = "/etc",
    .legacy_wrappers = "/usr/local/bin",
    .runtime = "/run",
    .authorization_sessions = "/run/velmora-helper/authd",
    .trust_anchors = "/etc/velmora-helper/anchors",
    .launchd_state = "/run/velmora-helper/launchd",
    .rights_database = "/var/lib/velmora-helper/auth.db",
    // Group 0, as wheel is elsewhere.
    .bundle_group = "root",
    // Debian's "staff" may write /usr/local (root's PATH): a group of the package's own takes the
    // users who share a global configuration.
    .configuration_group = "velmora",
    .administrator_groups = administrators,
    .password_agent = "",
};

}  // namespace

const system_layout_t& system_layout() {
  return debian;
}

}  // namespace platform
