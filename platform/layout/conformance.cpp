/*
 * The fixed layout of the conformance profile: conventional system folders, wheel as the group of
 * installed bundles, staff as the group that may write a global configuration, and admin as the
 * only administrator group. system_layout() returns this one constant table, so every caller sees
 * the same places.
 */
#include <array>

#include "platform/layout/system_layout.h"

namespace platform {

namespace {

constexpr std::array<const char*, 1> administrators{"admin"};

constexpr system_layout_t conformance{
    .applications = "/Applications",
    .service_job_lists = "/Library/LaunchDaemons",
    .agent_job_lists = "/Library/LaunchAgents",
    .privileged_helper_tools = "/Library/PrivilegedHelperTools",
    .logs = "/var/log",
    .global_configuration = "/etc",
    .legacy_wrappers = "/usr/local/bin",
    .runtime = "/var/run",
    .authorization_sessions = "/var/run/authd",
    .trust_anchors = "/etc/codesign/anchors",
    .launchd_state = "/var/run/launchd",
    .rights_database = "/var/db/auth.db",
    .bundle_group = "wheel",
    .configuration_group = "staff",
    .administrator_groups = administrators,
    .password_agent = "/usr/libexec/authorization-agent",
};

}  // namespace

const system_layout_t& system_layout() {
  return conformance;
}

}  // namespace platform
