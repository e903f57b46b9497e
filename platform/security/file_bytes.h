#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/read_file.h"
#include "platform/base/unique_fd.h"

struct stat;

namespace platform {

inline constexpr std::size_t max_bundle_file_size = 1024 * 1024;

// A file of a bundle, which whoever made the bundle may have made anything: opened without
// following a link and without waiting for a writer (a FIFO), and read only when it is a regular
// file of at most limit bytes; nothing otherwise.
std::optional<std::string> read_bundle_file(const std::filesystem::path& path,
                                            std::size_t limit = max_bundle_file_size);

// The two halves of read_bundle_file, for a reader that looks at the file between them.
unique_fd_t open_bundle_file(const std::filesystem::path& path);
std::optional<std::string> read_open_bundle_file(int fd, const struct stat& status,
                                                 std::size_t limit);

}  // namespace platform
