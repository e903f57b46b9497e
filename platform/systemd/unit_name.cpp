/*
 * Turns a job label into a service unit name by escaping each byte on its own and appending
 * ".service". Labels that are empty, hold a NUL, or escape past 255 bytes are refused.
 */
#include "platform/systemd/unit_name.h"

namespace platform::systemd {
namespace {

constexpr std::size_t max_unit_name = 255;
constexpr std::string_view unit_suffix = ".service";

bool kept_as_is(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '_' || c == '.';
}

}  // namespace

void append_hex_escape(std::string& out, char c) {
  constexpr std::string_view digits = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  out += "\\x";
  // The high nibble comes first and the low one second, so a space (0x20) becomes "\x20".
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

std::string escape_unit_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A leading "." would make a hidden file of the unit.
    if (c == '/') {
      out += '-';
    } else if (kept_as_is(c) && !(i == 0 && c == '.')) {
      out += c;
    } else {
      append_hex_escape(out, c);
    }
  }
  return out;
}

std::optional<std::string> job_unit_name(std::string_view label) {
  if (label.empty() || label.find('\0') != std::string_view::npos) return std::nullopt;
  std::string name = escape_unit_name_part(label) + std::string(unit_suffix);
  // The 8-byte suffix counts toward the limit, which leaves 247 bytes for the escaped label; each
  // escaped byte takes four of them.
  if (name.size() > max_unit_name) return std::nullopt;
  return name;
}

}  // namespace platform::systemd
