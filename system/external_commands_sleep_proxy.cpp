// The browse for a sleep proxy on the local network.

#include "system/external_commands.h"
#include "system/task_shell_extensions.h"
#include "system/text_components.h"

namespace {

// Pieces from first up to last with separator only between neighbours: {"a","b","c"} with "\n"
// gives "a\nb\nc", and an empty range gives empty text.
std::string joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last, const std::string& separator) {
  std::string text;
  for (auto piece = first; piece != last; ++piece) {
    if (piece != first) text += separator;
    text += *piece;
  }
  return text;
}

}  // namespace

bool ExternalCommands::detect_sleep_proxy(int timeout_seconds) {
  platform::task_t task("/usr/bin/dns-sd", {"-B", "_sleep-proxy._udp", "local"});
  // dns-sd -B browses until it is stopped, so the timeout ends it; its output counts whatever the
  // exit status.
  const auto output = syncStdOutExecuteWithTimeout(task, static_cast<double>(timeout_seconds));
  if (!output) return false;

  const auto lines = components_separated_by_newlines(*output);
  // Under three lines means no proxy; the first line, which names the browsed type itself, is left
  // out of the search.
  if (lines.size() < 3) return false;
  return joined(lines.begin() + 1, lines.end(), "\n").find("_sleep-proxy._udp") !=
         std::string::npos;
}
