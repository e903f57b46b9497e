/*
 * Looks up user and group entries through the reentrant getpwuid_r, getpwnam_r and getgrnam_r,
 * each wrapped by find_entry, which keeps the buffer that the entry's strings point into alongside
 * the entry. Each public function takes one field from what find_entry returns and maps a missing
 * entry to an empty string or to nothing.
 */
#include "platform/foundation/home_directory.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Doubling stops once the buffer reaches 1 MiB; an entry that still reports ERANGE at that size
// counts as not found.
constexpr std::size_t max_entry_size = 1 << 20;

// One user or group database entry with the storage its strings point into.
template <typename record_t>
struct database_entry_t {
  record_t entry{};
  // The entry's string fields point into this buffer, so the two travel together; moving a vector
  // keeps its heap buffer, so those pointers stay valid when result is returned.
  std::vector<char> storage;
};
using passwd_entry_t = database_entry_t<passwd>;

// The entry lookup finds, with storage grown until it fits (a large group needs more than the
// suggested size).
template <typename record_t, typename lookup_t>
std::optional<database_entry_t<record_t>> find_entry(int size_name, lookup_t lookup) {
  const long suggested = ::sysconf(size_name);
  database_entry_t<record_t> result;
  // When sysconf offers no size (it returns -1), the buffer starts at 16384 bytes.
  result.storage.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  record_t* found = nullptr;
  for (;;) {
    const int error = lookup(&result.entry, result.storage.data(), result.storage.size(), &found);
    // Starting at 16384, repeated ERANGE grows the buffer to 32768, 65536 and so on up to 1048576;
    // an ERANGE at that size ends the loop with nothing.
    if (error != ERANGE || result.storage.size() >= max_entry_size) {
      // A zero error with found still null means no such entry.
      if (error != 0 || found == nullptr) return std::nullopt;
      return result;
    }
    result.storage.resize(result.storage.size() * 2);
  }
}

std::optional<passwd_entry_t> entry_for_uid(uid_t uid) {
  return find_entry<passwd>(_SC_GETPW_R_SIZE_MAX,
                            [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                              return ::getpwuid_r(uid, entry, buffer, size, found);
                            });
}

std::optional<passwd_entry_t> entry_for_name(const std::string& user_name) {
  return find_entry<passwd>(_SC_GETPW_R_SIZE_MAX, [&user_name](passwd* entry, char* buffer,
                                                               std::size_t size, passwd** found) {
    return ::getpwnam_r(user_name.c_str(), entry, buffer, size, found);
  });
}

std::string home_of(const std::optional<passwd_entry_t>& found) {
  return found && found->entry.pw_dir != nullptr ? found->entry.pw_dir : "";
}

}  // namespace

std::string NSHomeDirectory() {
  return home_of(entry_for_uid(::getuid()));
}

std::string NSHomeDirectoryForUser(const std::string& user_name) {
  return home_of(entry_for_name(user_name));
}

std::optional<std::string> user_name_for_uid(uid_t uid) {
  const auto found = entry_for_uid(uid);
  if (!found || found->entry.pw_name == nullptr) return std::nullopt;
  return std::string(found->entry.pw_name);
}

std::optional<uid_t> user_id_for_name(const std::string& user_name) {
  const auto found = entry_for_name(user_name);
  if (!found) return std::nullopt;
  return found->entry.pw_uid;
}

std::optional<gid_t> group_id_for_name(const std::string& group_name) {
  const auto found = find_entry<group>(
      _SC_GETGR_R_SIZE_MAX,
      [&group_name](group* entry, char* buffer, std::size_t size, group** result) {
        return ::getgrnam_r(group_name.c_str(), entry, buffer, size, result);
      });
  if (!found) return std::nullopt;
  return found->entry.gr_gid;
}

}  // namespace platform
