#pragma once

#include <optional>
#include <string>
#include <vector>

// Reads a unit's ExecStart= back as systemd.service(5) documents it, apart from the generator:
// words split at blanks outside quotes, C escapes undone, "%%" read as "%"; arguments (not the
// executable path) then have "$$" read as "$". Nothing for a line systemd would refuse.
namespace test_support {

struct command_t {
  std::string path;               // the file systemd executes
  std::vector<std::string> argv;  // what that program gets
};

std::optional<command_t> read_exec_start(const std::string& value);

// The value of the first "Key=" line of a unit text; nothing without one.
std::optional<std::string> unit_setting(const std::string& unit_text, const std::string& key);

}  // namespace test_support
