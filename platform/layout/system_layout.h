#pragma once

#include <span>

namespace platform {

// Where this system keeps what the service reads and writes, and who owns it. Every program is
// linked with one profile's table: the places the throwaway root provides, or the Debian places
// the package creates. Nothing read at run time moves them.
struct system_layout_t {
  // Folders, without a trailing slash. C texts: the service hands them to system calls.
  const char* applications;             // installed application bundles
  const char* service_job_lists;        // job lists of the system service
  const char* agent_job_lists;          // job lists of the per-user agent
  const char* privileged_helper_tools;  // helpers an application placed itself; uninstall
                                        // deletes from here, never the packaged daemon
  const char* logs;                     // global trace files and the helper's own trace
  const char* global_configuration;     // parent of each namespace's configuration folder
  const char* legacy_wrappers;          // command wrappers of older installations
  const char* runtime;                  // the listening socket
  const char* authorization_sessions;   // session token files of the clients
  const char* trust_anchors;            // certificates that client signatures lead to
  const char* launchd_state;            // what the job manager keeps between calls
  const char* rights_database;          // a file

  // Group of an installed application bundle (owner root).
  const char* bundle_group;
  // Group that may write a namespace's global configuration (owner root).
  const char* configuration_group;
  // A member of any of these is an administrator.
  std::span<const char* const> administrator_groups;
  // The credentials-dialog program; empty where authentication is polkit's alone.
  const char* password_agent;
};

const system_layout_t& system_layout();

}  // namespace platform
