#pragma once

#include <span>
#include <string_view>

namespace platform {

// Where this system keeps what the service reads and writes, and who owns it. Every program is
// linked with one profile's table: the places the throwaway root provides, or the Debian places
// the package creates. Nothing read at run time moves them.
struct system_layout_t {
  // Folders, without a trailing slash.
  std::string_view applications;             // installed application bundles
  std::string_view service_job_lists;        // job lists of the system service
  std::string_view agent_job_lists;          // job lists of the per-user agent
  std::string_view privileged_helper_tools;  // helpers an application placed itself; uninstall
                                             // deletes from here, never the packaged daemon
  std::string_view logs;                     // global trace files and the helper's own trace
  std::string_view global_configuration;     // parent of each namespace's configuration folder
  std::string_view legacy_wrappers;          // command wrappers of older installations
  std::string_view runtime;                  // the listening socket
  std::string_view authorization_sessions;   // session token files of the clients
  std::string_view trust_anchors;            // certificates that client signatures lead to
  std::string_view launchd_state;            // what the job manager keeps between calls
  std::string_view rights_database;          // a file

  // Group of an installed application bundle (owner root).
  std::string_view bundle_group;
  // Group that may write a namespace's global configuration (owner root).
  std::string_view configuration_group;
  // A member of any of these is an administrator.
  std::span<const std::string_view> administrator_groups;
  // The credentials-dialog program; empty where authentication is polkit's alone.
  std::string_view password_agent;
};

const system_layout_t& system_layout();

}  // namespace platform
