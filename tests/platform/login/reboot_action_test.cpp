#include <gtest/gtest.h>

#include "platform/login/reboot.h"

namespace {

using platform::login::reboot_action_for;

constexpr const char* reboot = "org.freedesktop.login1.reboot";
constexpr const char* reboot_multiple = "org.freedesktop.login1.reboot-multiple-sessions";

TEST(RebootAction, OnlyOtherPeoplesLoginsCount) {
  EXPECT_STREQ(reboot_action_for(1000, {}), reboot);
  // The caller's own logins, a greeter and another user's background session (lingering
  // manager, cron) are no one who would lose work.
  EXPECT_STREQ(
      reboot_action_for(
          1000,
          {{1000, "user"}, {1000, "user"}, {113, "greeter"}, {1001, "background"}, {0, "manager"}}),
      reboot);
}

TEST(RebootAction, AnotherUsersLoginAsksForTheMultipleSessionsAction) {
  EXPECT_STREQ(reboot_action_for(1000, {{1000, "user"}, {1001, "user"}}), reboot_multiple);
  EXPECT_STREQ(reboot_action_for(1000, {{0, "user-early"}}), reboot_multiple);
  // Root asking is judged the same way: its own sessions do not count, anyone else's do.
  EXPECT_STREQ(reboot_action_for(0, {{0, "user"}}), reboot);
  EXPECT_STREQ(reboot_action_for(0, {{1000, "user"}}), reboot_multiple);
}

}  // namespace
