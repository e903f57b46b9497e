/*
 * Checks the pure helpers behind the polkit authority by calling each with literal input, with no
 * bus or polkitd running. The helpers read a process start time out of a /proc stat line, build
 * the polkit subject for a pid and uid, map polkit's result flags to an answer, choose the polkit
 * action for a right, and pick the right names out of queued registration text.
 */
#include "platform/authorization/polkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/authorization/right_registration.h"

namespace authorization = platform::authorization;
using authorization::polkit_answer_t;

namespace {

TEST(PolkitSubjectTest, StartTimeIsField22CountedFromTheEndOfTheCommandName) {
  // After "(sleep)" comes the state S as field 3, then the numbers 1 to 18 as fields 4 to 21, so
  // 987654321 lands on field 22.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21";
  EXPECT_EQ(authorization::start_time_of_stat("42 (sleep)" + tail), 987654321U);
  // A command may name itself with spaces and parentheses to shift a naive split.
  EXPECT_EQ(authorization::start_time_of_stat("42 (a) 1 2 (b) c)" + tail), 987654321U);
  // A line that stops long before field 22 gives nothing rather than some earlier field.
  EXPECT_FALSE(authorization::start_time_of_stat("42 (sleep) S 1 2 3"));
  // Without parentheses there is no end of the command name to count from, so the line is refused.
  EXPECT_FALSE(authorization::start_time_of_stat("42 sleep S 1 2"));
  // A field 22 with letters after its digits is refused whole, not read as 12.
  EXPECT_FALSE(authorization::start_time_of_stat(
      "42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab 20"));
}

TEST(PolkitSubjectTest, OwnProcessMatchesProcStat) {
  std::ifstream file("/proc/self/stat");
  std::string stat;
  std::getline(file, stat);
  // The pidfd is -1 here, and the start time must equal the one parsed from the stat line read
  // just above for this same process.
  const auto subject = authorization::polkit_subject_of(::getpid(), ::getuid(), -1);
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->pid, ::getpid());
  EXPECT_EQ(subject->uid, ::getuid());
  EXPECT_EQ(subject->start_time, authorization::start_time_of_stat(stat));
  // Pid 0 with uid 0 yields no subject.
  EXPECT_FALSE(authorization::polkit_subject_of(0, 0, -1));
}

// A challenge is never a grant: with interaction allowed it says that nobody could be asked.
TEST(PolkitAnswerTest, OnlyAnUnchallengedYesGrants) {
  // Only the first flag set alone grants; with the second set too the answer is no_agent, and the
  // third flag turns any refusal into dismissed, even with the second set.
  EXPECT_EQ(authorization::polkit_answer_of(true, false, false), polkit_answer_t::authorized);
  EXPECT_EQ(authorization::polkit_answer_of(true, true, false), polkit_answer_t::no_agent);
  EXPECT_EQ(authorization::polkit_answer_of(false, true, false), polkit_answer_t::no_agent);
  EXPECT_EQ(authorization::polkit_answer_of(false, false, true), polkit_answer_t::dismissed);
  EXPECT_EQ(authorization::polkit_answer_of(false, true, true), polkit_answer_t::dismissed);
  EXPECT_EQ(authorization::polkit_answer_of(false, false, false), polkit_answer_t::not_authorized);
}

TEST(PolkitActionTest, OurRightsAreTheirOwnActionsEveryOtherRightTheCommonOne) {
  // A right of the helper's own form maps to the polkit action of the same name.
  EXPECT_EQ(authorization::polkit_action_for_right("com.corvantix.Velmora.Helper.install_velmora"),
            "com.corvantix.Velmora.Helper.install_velmora");
  // A longer name that merely contains the right, the bare prefix, a dotted or upper-case suffix
  // and a foreign name all fall to the common action.
  for (const char* other : {"config.modify.com.corvantix.Velmora.Helper.install_velmora",
                            "com.corvantix.Velmora.Helper.", "com.corvantix.Velmora.Helper.a.b",
                            "com.corvantix.Velmora.Helper.X", "system.privilege"}) {
    EXPECT_EQ(authorization::polkit_action_for_right(other),
              authorization::kPolkitOtherRightsAction)
        << other;
  }
}

// A line names one right and nothing else: a rule or text a client appended makes it no name.
TEST(RightRegistrationTest, OnlyLinesThatAreANameAreNames) {
  // The empty line and the tabbed line with a rule and text are dropped, and a final line without
  // a newline still counts.
  EXPECT_EQ(authorization::parse_queued_right_names("a\n"
                                                    "\n"
                                                    "b\tis-admin\tText of b\n"
                                                    "c\n"
                                                    "last line without newline"),
            (std::vector<std::string>{"a", "c", "last line without newline"}));
}

}  // namespace
