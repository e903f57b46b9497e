// Processes by command line and by name through ps, grep and killall.

#include <algorithm>

#include "system/bundle_polling.h"
#include "system/external_commands.h"
#include "system/task_shell_extensions.h"
#include "system/text_components.h"

namespace {

bool has_field(const std::vector<std::string>& fields, const std::string& word) {
  return std::find(fields.begin(), fields.end(), word) != fields.end();
}

// The process number: the first field that is not empty (ps pads it with blanks on the left).
std::string first_field(const std::vector<std::string>& fields) {
  const auto field = std::find_if(fields.begin(), fields.end(),
                                  [](const std::string& text) { return !text.empty(); });
  return field != fields.end() ? *field : std::string();
}

}  // namespace

std::optional<std::vector<std::string>> ExternalCommands::processes_by_path(
    const std::string& path) {
  // The path reaches the shell as its first positional parameter and grep as a pattern after
  // "--": no path can add shell commands or grep options. The shell's own command line still
  // holds both the path and the word grep, so it is dropped with the grep line below.
  platform::task_t task("/bin/sh", {"-c", "ps -o pid,args -A | grep -- \"$1\"", "sh", path});
  const auto output = syncStdOutExecute(task);
  if (!output) return std::nullopt;

  std::vector<std::string> processes;
  for (const auto& line : components_separated_by_newlines(*output)) {
    const auto fields = components_separated_by_whitespace(line);
    if (has_field(fields, "grep") || fields.size() < 2) continue;
    processes.push_back(first_field(fields));
  }
  return processes;
}

bool ExternalCommands::kill_bundle_by_path(const std::string& bundle_path) {
  if (syncExec("/bin/bash", {"-c", "/usr/bin/killall Velmora"}) != 0) return false;
  return polled_until_none_left([&bundle_path] {
    const auto processes = processes_by_path(bundle_path);
    return processes ? processes->size() : 0;
  });
}
