#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>

// Mode, owner and extended-attribute changes for trees that other users may be changing while they
// are walked. Every entry is reached through a descriptor of the folder the walk opened itself and
// changed through a descriptor of what was opened, never by its path; symbolic links, at the start
// or beneath it, are neither followed nor changed, and nothing is opened in a way that waits on a
// FIFO or runs a device's open.
namespace platform::tree_modes {

// Open folders a walk holds at once; deeper folders are changed but not entered.
inline constexpr std::size_t max_depth = 256;

// The mode named by one to four octal digits ("755"); nothing for any other text.
std::optional<mode_t> parse_mode(std::string_view text);

// Gives the entry at path, and with recursively everything beneath it, that mode; folders keep
// their set-user-ID and set-group-ID bits, as chmod does for a numeric mode. True when every entry
// was changed; false when path is a link or missing, or when some entry could not be changed or
// entered (the others are changed all the same).
bool change_mode(const char* path, mode_t mode, bool recursively);

// The same for owner and group.
bool change_owner(const char* path, uid_t owner, gid_t group, bool recursively);

// Removes the named extended attributes from the regular files and folders at and beneath path
// (the only entries that carry user attributes). An attribute an entry lacks, or a file system
// without extended attributes, counts as removed.
bool remove_attributes(const char* path, std::span<const char* const> names, bool recursively);

}  // namespace platform::tree_modes
