/*
 * Reads a process's memory mappings from its /proc directory and judges where its executable code
 * comes from. read_mappings keeps every executable mapping and the first readable one.
 * foreign_code_mapping then examines the executable ones, checking each file-backed one through
 * map_files, while first_readable_address gives a start address for later reads through the
 * process's memory. Parsing is strict: one malformed line makes the whole read fail.
 */
#include "platform/security/code_mappings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/security/file_bytes.h"

namespace platform {
namespace {

// Reads a field of a maps line up to its separator; false when it is not one number.
bool take_number(std::string_view& line, char separator, int base, unsigned long* value) {
  // from_chars stops at the first character that is not a digit of the base. That character must
  // be the separator, and it is consumed as well.
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), *value, base);
  if (error != std::errc() || end == line.data() + line.size() || *end != separator) return false;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
  return true;
}

// "start-end perms offset major:minor inode   path", the path empty for anonymous memory. Only the
// start and the permissions are taken until the caller knows it keeps the mapping.
std::optional<mapping_t> parse_mapping(std::string_view line, std::string_view* range,
                                       std::string_view* path) {
  std::string_view rest = line;
  mapping_t mapping;
  unsigned long unused = 0;
  // Start-end, then four permission characters and a space: "7f00-7f10 r-xp ..." leaves start
  // 0x7f00 and rest at "r-xp ...".
  if (!take_number(rest, '-', 16, &mapping.start) || !take_number(rest, ' ', 16, &unused) ||
      rest.size() < 5 || rest[4] != ' ') {
    return std::nullopt;
  }
  *range = line.substr(0, line.size() - rest.size() - 1);
  mapping.permissions = rest.substr(0, 4);
  rest.remove_prefix(5);
  // The offset, then the device major:minor, each ended by its own separator.
  if (!take_number(rest, ' ', 16, &unused) || !take_number(rest, ':', 16, &unused) ||
      !take_number(rest, ' ', 16, &unused)) {
    return std::nullopt;
  }
  // The inode has no separator check: from_chars stops at the spaces that pad it before the path.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), unused);
  if (error != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  // No path after the inode means anonymous memory.
  const std::size_t path_at = rest.find_first_not_of(' ');
  *path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  return mapping;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Judged by the mapped file itself (map_files), not by a path that may name another file now.
std::optional<std::string> foreign_file(int proc_directory, const mapping_t& mapping,
                                        const struct stat& main_executable) {
  struct stat mapped {};
  const std::string entry = "map_files/" + mapping.range;
  if (::fstatat(proc_directory, entry.c_str(), &mapped, 0) != 0) {
    // EPERM here: the service lacks CAP_CHECKPOINT_RESTORE.
    return "the code mapped from " + mapping.path + " cannot be examined: " + std::strerror(errno);
  }
  // The validated main executable passes whatever its ownership, matched by device and inode.
  if (same_file(mapped, main_executable)) return std::nullopt;
  // Any other file must be regular, owned by uid 0, and not writable by group or others. Owner
  // write is allowed because the owner is root.
  if (!S_ISREG(mapped.st_mode) || mapped.st_uid != 0 || (mapped.st_mode & (S_IWGRP | S_IWOTH))) {
    return "the process runs code from " + mapping.path + ", which a user can write";
  }
  return std::nullopt;
}

}  // namespace

std::optional<mappings_t> read_mappings(int proc_directory) {
  const std::optional<std::string> text = read_file_bytes(proc_directory, "maps");
  if (!text) return std::nullopt;
  mappings_t mappings;
  bool readable_seen = false;
  for (std::string_view lines = *text; !lines.empty();) {
    // The last line may lack a newline. Then end is the rest's size, and the prefix removal clamps
    // to it.
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view range;
    std::string_view path;
    std::optional<mapping_t> mapping = parse_mapping(lines.substr(0, end), &range, &path);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (!mapping) return std::nullopt;
    // A non-executable mapping is kept only when it is the first readable one, for
    // first_readable_address. Later non-executable mappings are dropped.
    const bool first_readable = !readable_seen && mapping->permissions.starts_with('r');
    readable_seen = readable_seen || first_readable;
    if (!first_readable && mapping->permissions.find('x') == std::string::npos) continue;
    mapping->range = range;
    mapping->path = path;
    mappings.push_back(std::move(*mapping));
  }
  return mappings;
}

std::optional<std::string> foreign_code_mapping(int proc_directory, const mappings_t& mappings,
                                                int executable) {
  struct stat main_executable {};
  if (::fstat(executable, &main_executable) != 0) {
    return "the memory of the process cannot be examined";
  }
  for (const mapping_t& mapping : mappings) {
    // Skips the first readable mapping when it was kept without execute permission.
    if (mapping.permissions.find('x') == std::string::npos) continue;
    if (mapping.path == "[vdso]" || mapping.path == "[vsyscall]") continue;
    // Any other bracketed name, such as [heap] or [stack], counts as anonymous memory, like an
    // empty path.
    if (mapping.path.empty() || mapping.path.front() == '[') {
      return "the process has anonymous executable memory at " + mapping.range;
    }
    if (auto foreign = foreign_file(proc_directory, mapping, main_executable)) return foreign;
  }
  return std::nullopt;
}

std::optional<unsigned long> first_readable_address(const mappings_t& mappings) {
  for (const mapping_t& mapping : mappings) {
    if (mapping.permissions.starts_with('r')) return mapping.start;
  }
  return std::nullopt;
}

}  // namespace platform
