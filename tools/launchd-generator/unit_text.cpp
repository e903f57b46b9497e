/*
 * Writes texts so that systemd's unit-file parser reads them back unchanged. exec_argument quotes
 * any argument and escapes what ExecStart would unquote or expand. exec_path and path_setting only
 * double "%", and return nothing for texts they cannot carry, so the caller takes another route or
 * drops the setting.
 */
#include "tools/launchd-generator/unit_text.h"

#include <algorithm>

#include "platform/systemd/unit_name.h"

namespace launchd_generator::unit_text {
namespace {

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), is_control);
}

std::string doubled_percent(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '$' || c == '%') {
      out += c;
      out += c;
    } else if (is_control(c)) {
      platform::systemd::append_hex_escape(out, c);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> exec_path(std::string_view path) {
  if (!path.starts_with('/') || has_control(path) ||
      path.find_first_of("\"'\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return "\"" + doubled_percent(path) + "\"";
}

std::optional<std::string> path_setting(std::string_view path) {
  // A trailing backslash would join the next line and a trailing blank would be trimmed, so either
  // one refuses the path.
  if (!path.starts_with('/') || has_control(path) || path.ends_with('\\') || path.ends_with(' ')) {
    return std::nullopt;
  }
  return doubled_percent(path);
}

}  // namespace launchd_generator::unit_text
