#pragma once

#include <optional>
#include <string>
#include <string_view>

// Names of the systemd units that run launchd jobs. A job's unit is "<escaped label>.service",
// escaped as systemd-escape (and systemd's unit_name_escape) escapes a string: "/" becomes "-",
// ASCII letters, digits, ":", "_" and "." stay, every other byte (and a leading ".") becomes
// "\xNN" with lower-case hex digits. The escape is reversible, so two labels never share a unit,
// and a unit name is also a safe file name.
namespace platform::systemd {

std::string escape_unit_name_part(std::string_view text);

// Appends a byte as systemd writes one it escapes: "\xNN", lower-case hex digits.
void append_hex_escape(std::string& out, char c);

// How a job's unit describes itself: this, then the escaped label. It tells the generated job
// units apart from every other unit of a manager.
inline constexpr std::string_view job_description_prefix = "launchd job ";

// Nothing for an empty label, one with a zero character, or one whose unit name would be longer
// than systemd accepts (255 bytes).
std::optional<std::string> job_unit_name(std::string_view label);

}  // namespace platform::systemd
