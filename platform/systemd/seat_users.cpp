/*
 * Names the users that sd-login reports with at least one seat, skipping uids whose name can't be
 * resolved.
 */
#include "platform/systemd/seat_users.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/home_directory.h"

namespace platform::systemd {

std::vector<std::string> seat_user_names() {
  uid_t* raw = nullptr;
  // On error the count is negative, so the loop never runs and the list is empty.
  const int count = sd_get_uids(&raw);
  const std::unique_ptr<uid_t, decltype(&std::free)> uids(raw, &std::free);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (sd_uid_get_seats(uids.get()[i], 0, nullptr) <= 0) continue;
    if (auto name = user_name_for_uid(uids.get()[i])) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace platform::systemd
