#pragma once

#include <cstdio>
#include <span>
#include <string>

// velmora-helperctl rights list | show RIGHT | remove RIGHT: an administrator's look at the rights
// database the helper's authority judges requests by, read and changed by this process itself
// (removing takes root, who owns the database).
namespace helperctl {

inline constexpr const char* rights_usage =
    "usage: velmora-helperctl rights list | show RIGHT | remove RIGHT\n";

// Runs the words after "rights" against the database at database_path. Exit status: 0 done, 1 no
// such right, 2 the database could not be read or changed, 64 wrong usage.
int rights_command(const std::string& database_path, std::span<const std::string> words,
                   std::FILE* out, std::FILE* err);

}  // namespace helperctl
