#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/file_bytes.h"

namespace platform {

// read_bundle_file, remembered by the file's identity (file_identity.h) under the rule the
// executable's digest follows: a file whose change time had settled when it was read, on a file
// system whose change times the kernel keeps, still has those bytes while its identity is the
// same. A returning client's Info.plist and signature thus cost a look at their metadata only.
std::optional<std::string> read_bundle_file_remembered(const std::filesystem::path& path,
                                                       std::size_t limit = max_bundle_file_size);

// How many reads were answered from memory so far.
std::size_t bundle_files_reused();

}  // namespace platform
