#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts as a unit file's settings read them back. systemd expands "%" specifiers in all the
// settings written here and "$" variables in the command's arguments (not in its executable path);
// ExecStart splits at blanks outside quotes and undoes C escapes in its words; the other settings
// take the rest of the line, trimmed, without unquoting, and a trailing backslash joins the next
// line.
namespace launchd_generator::unit_text {

// One command-line argument, quoted: survives blanks, quotes, backslashes, "$", "%", ";" and
// control characters.
std::string exec_argument(std::string_view argument);

// An absolute executable path as ExecStart's first word; nothing for one systemd refuses to run
// (quotes, backslashes, control characters).
std::optional<std::string> exec_path(std::string_view path);

// An absolute path for WorkingDirectory= or SourcePath=; nothing when it cannot be written as one
// line that reads back the same.
std::optional<std::string> path_setting(std::string_view path);

}  // namespace launchd_generator::unit_text
