#pragma once

#include <optional>
#include <string>
#include <vector>

// The executable memory of a running process, read from /proc/<pid>/maps through its /proc
// directory: what the hardened runtime's "no unsigned executable memory" asks of a client.
namespace platform {

struct mapping_t {
  std::string range;  // "start-end", as the entry's name under map_files
  unsigned long start = 0;
  std::string permissions;
  std::string path;  // empty for anonymous memory
};
using mappings_t = std::vector<mapping_t>;

// The process's mappings that the checks below need, as they are now: every executable one and
// the first readable one. Nothing when they cannot be read. Read once per client and shared by
// every check that needs them.
std::optional<mappings_t> read_mappings(int proc_directory);

// Empty when every executable mapping is the validated main executable (executable is a
// descriptor of it), a regular file owned by root that no one else may write, or the kernel's
// own ([vdso], [vsyscall]). Otherwise a description of the first other one: a library a user
// could have written, anonymous executable memory, or a mapping that cannot be examined.
// The mapped files are judged through the process's map_files.
std::optional<std::string> foreign_code_mapping(int proc_directory, const mappings_t& mappings,
                                                int executable);

// The start of the process's first readable mapping, or nothing.
std::optional<unsigned long> first_readable_address(const mappings_t& mappings);

}  // namespace platform
