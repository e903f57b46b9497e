/*
 * Checks request_authorization's handling of external authorization data and
 * helper_tool_common_t's rights setup inside a sandbox session. Each test registers sessions and
 * scripts the authorization agent's answers with set_agent_scenario. It then reads three things
 * back: the trace file's lines by level, the agent's and the security tool's runs from the
 * journal, and the rights database. The fixture cleans the sandbox root and points the trace at a
 * fresh scratch file before every test, so messages() sees only that test's lines. RightsSetupTest
 * adds an authorization reference from kAlice's session for the setup and delete calls.
 */
#include "authorization/request_authorization.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "authorization/helper_tool_common.h"
#include "platform/authorization/credentials_cache.h"
#include "platform/authorization/rights_database.h"
#include "service/selectors.h"
#include "tests/support/files.h"
#include "tests/support/sandbox_session.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/trace_lines.h"

namespace authorization = platform::authorization;
using namespace sandbox_session;
using test_support::scratch_directory_t;
using test_support::write_text;

namespace {

// journal_calls(kAgent) lists each run of the agent with its arguments; an empty list means no one
// was asked.
constexpr const char* kAgent = "/usr/libexec/authorization-agent";
// The exact error line traced when the data is rejected as malformed, before the authority is
// asked.
constexpr const char* kWrongData =
    "wrong auth data Error Domain=NSOSStatusErrorDomain Code=-50 \"(null)\"";

// The error line for a failed authority call; only the decimal status code differs from one
// failure to the next.
std::string auth_failed(platform::os_status_t code) {
  return "external auth failed Error Domain=NSOSStatusErrorDomain Code=" + std::to_string(code) +
         " \"(null)\"";
}

class RequestAuthorizationTest : public ::testing::Test {
 protected:
  // Runs before every test, and again first from RightsSetupTest's SetUp; the root is cleaned
  // before anything else so nothing an earlier test left in the sandbox is seen.
  void SetUp() override {
    clean_root();
    trace_use_path(string_t(trace_path.c_str()));
  }

  // The reply of check_global_settings_auth, which must come exactly once.
  bool global_settings(const auth_data_t& data) {
    int replies = 0;
    bool answer = false;
    // The callback writes through references to locals, so it has to run before
    // check_global_settings_auth returns; a reply deferred until later would leave replies at 0
    // and fail the check below.
    request_authorization::check_global_settings_auth(trace, data, [&](bool granted) {
      ++replies;
      answer = granted;
    });
    EXPECT_EQ(replies, 1);
    return answer;
  }

  // Messages of one level in file order, text only; the level and name fields are dropped.
  std::vector<std::string> messages(const std::string& level) {
    std::vector<std::string> found;
    for (const auto& line : test_support::read_trace_lines(trace_path)) {
      if (line.level == level) found.push_back(line.message);
    }
    return found;
  }

  // Members initialize in declaration order, so dir has to come before trace_path, which is built
  // from it.
  scratch_directory_t dir;
  std::string trace_path = dir.path("helper.trace");
  // The trace passed to every call under test; its lines carry the name helper_tool, which
  // ResetGoesOnWhenTheToolFails checks.
  trace_t trace{"helper_tool"};
};

TEST_F(RequestAuthorizationTest, MalformedDataIsRefusedBeforeAnyAuthorityCall) {
  set_agent_scenario({"alice alice-secret"});
  const auto form = register_session_for(kAlice);
  auto longer = form;
  longer.push_back(0);
  const std::vector<std::uint8_t> shorter(form.begin(), form.end() - 1);

  // Data one byte short, one byte long and empty, around a valid external form, all fail the same
  // check.
  for (const auth_data_t& data : {auth_data_t(shorter), auth_data_t(longer), auth_data_t()}) {
    EXPECT_FALSE(global_settings(data));
  }
  const auto error =
      request_authorization::check_authorization(trace, shorter, selector::install_velmora);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::errSecParam);
  // Four identical lines: three from the global_settings calls and one from check_authorization,
  // and no auth_failed line since no authority call was made.
  EXPECT_EQ(messages("error"), std::vector<std::string>(4, kWrongData));
  EXPECT_TRUE(journal_calls(kAgent).empty());
  EXPECT_NE(::access(platform::system_layout().rights_database, F_OK), 0);  // never consulted
}

// Thirty-two bytes pass the data check, as no wrong-data line appears, but name no registered
// session, so the authority's own code comes back.
TEST_F(RequestAuthorizationTest, UnregisteredTokenFailsWithInvalidReference) {
  EXPECT_FALSE(global_settings(std::vector<std::uint8_t>(32, 0x42)));
  EXPECT_EQ(messages("error"),
            std::vector<std::string>{auth_failed(platform::errAuthorizationInvalidRef)});
}

// Each scenario serves one request: cancel gives errAuthorizationCanceled, kBob's credentials and
// three wrong passwords each give errAuthorizationDenied, and kAlice's password grants; only the
// three refusals trace an error.
TEST_F(RequestAuthorizationTest, AgentDecidesTheGlobalSettingsRight) {
  const auto form = register_session_as(kAlice);
  set_agent_scenario({"cancel"});
  const auto cancelled =
      request_authorization::check_authorization(trace, form, selector::check_global_settings_auth);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->code, platform::errAuthorizationCanceled);

  set_agent_scenario({"bob bob-secret"});
  EXPECT_FALSE(global_settings(form));
  set_agent_scenario({"alice wrong", "alice wrong", "alice wrong"});
  EXPECT_FALSE(global_settings(form));
  set_agent_scenario({"alice alice-secret"});
  EXPECT_TRUE(global_settings(form));

  EXPECT_EQ(messages("error"),
            (std::vector<std::string>{auth_failed(platform::errAuthorizationCanceled),
                                      auth_failed(platform::errAuthorizationDenied),
                                      auth_failed(platform::errAuthorizationDenied)}));
  const auto calls = journal_calls(kAgent);
  // Six agent runs: one each for cancel, kBob's credentials and the right password, and three for
  // the wrong passwords, that is 1 + 1 + 3 + 1.
  ASSERT_EQ(calls.size(), 6U);
  // The first argument of a run is the right the agent is asked for.
  EXPECT_EQ(calls[0][0], "com.corvantix.Velmora.Helper.global_settings");
}

// get_version maps to no right, so the request is denied without asking the agent, even with a
// valid session and the right password scripted.
TEST_F(RequestAuthorizationTest, CommandWithoutARightIsRefused) {
  const auto form = register_session_for(kAlice);
  set_agent_scenario({"alice alice-secret"});
  const auto error = request_authorization::check_authorization(trace, form, selector::get_version);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::errAuthorizationDenied);
  EXPECT_EQ(messages("error"),
            std::vector<std::string>{auth_failed(platform::errAuthorizationDenied)});
  EXPECT_TRUE(journal_calls(kAgent).empty());
}

TEST_F(RequestAuthorizationTest, ResetRemovesEveryRightThroughTheTool) {
  authorization::rights_database_t database(platform::system_layout().rights_database);
  // Every helper right and one unrelated right are stored first, so the reset has to tell them
  // apart.
  for (const auto& name : helper_tool_common_t::authRightNames()) {
    ASSERT_EQ(database.set(name, {"is-admin", ""}), platform::errAuthorizationSuccess);
  }
  ASSERT_EQ(database.set("com.example.unrelated", {"is-admin", ""}),
            platform::errAuthorizationSuccess);

  request_authorization::resetAuthDB(trace);

  EXPECT_EQ(messages("info"), std::vector<std::string>{"Cleaning authorizationdb.."});
  EXPECT_TRUE(messages("warning").empty());
  std::vector<std::vector<std::string>> expected;
  for (const auto& name : helper_tool_common_t::authRightNames()) {
    // One security run per right, in authRightNames order, each removing it; get with a null
    // definition only reports whether the right exists.
    expected.push_back({"authorizationdb", "remove", name});
    EXPECT_EQ(database.get(name, nullptr), platform::errAuthorizationDenied) << name;
  }
  EXPECT_EQ(journal_calls("/usr/bin/security"), expected);
  // A right that is not the helper's is left as it was.
  EXPECT_EQ(database.get("com.example.unrelated", nullptr), platform::errAuthorizationSuccess);
}

TEST_F(RequestAuthorizationTest, ResetGoesOnWhenTheToolFails) {
  // The empty file in that sandbox directory makes each security run fail, as the per-right
  // warnings below show.
  write_text("/var/run/standin-fail/security", "");
  request_authorization::resetAuthDB(trace);

  const auto lines = test_support::read_trace_lines(trace_path);
  // Five lines: the info line, then one warning per right in authRightNames order; a failure is
  // traced and the next right is still tried, four runs in all.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0].level, "info");
  EXPECT_EQ(lines[0].message, "Cleaning authorizationdb..");
  const auto names = helper_tool_common_t::authRightNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines[i + 1].level, "warning");
    EXPECT_EQ(lines[i + 1].name, "helper_tool");
    EXPECT_EQ(lines[i + 1].message, "can't delete " + names[i]);
  }
  EXPECT_EQ(journal_calls("/usr/bin/security").size(), 4U);
}

// bob's client registers the service's rights with his own rule and text; his request then
// makes the authority add the missing rights with the service's definitions only, and a right
// that exists keeps the administrator's.
TEST_F(RequestAuthorizationTest, RightsRegisteredThroughASessionTakeTheTablesDefinitions) {
  constexpr const char* kExisting = "com.corvantix.Velmora.Helper.global_settings";
  const authorization::right_definition_t administrators{"authenticate-admin", "Admin's text"};
  ASSERT_EQ(authorization::rights_database_t(platform::system_layout().rights_database)
                .set(kExisting, administrators),
            platform::errAuthorizationSuccess);
  const auto form = register_session_for(kBob);
  // The child acts as kBob, group first since setgid would fail once setuid had given up root;
  // exit status 2 or 3 tells which step failed, and AuthorizationRightSet results are ignored
  // because the database is checked instead.
  const pid_t bob = ::fork();
  if (bob == 0) {
    if (::setgid(kBob) != 0 || ::setuid(kBob) != 0) ::_exit(2);
    authorization::authorization_ref_t reference;
    if (authorization::AuthorizationCreateFromExternalForm(form, &reference) !=
        platform::errAuthorizationSuccess) {
      ::_exit(3);
    }
    for (const auto& name : helper_tool_common_t::authRightNames()) {
      authorization::AuthorizationRightSet(reference, name, "is-admin", "Enter your password");
    }
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(bob, &status, 0), bob);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The agent cancels, so check_authorization returns an error; the rights compared below are what
  // the service left in the database.
  set_agent_scenario({"cancel"});
  EXPECT_TRUE(request_authorization::check_authorization(trace, form, selector::install_velmora));

  // A right that existed keeps the administrator's rule and text; every other right has the
  // table's default rule and description, not the rule and text kBob's process sent.
  for (const auto& [command, right] : helper_tool_common_t::commandInfo()) {
    authorization::right_definition_t definition;
    ASSERT_EQ(authorization::AuthorizationRightGet(right.authRightName, &definition),
              platform::errAuthorizationSuccess)
        << right.authRightName;
    const authorization::right_definition_t expected =
        right.authRightName == kExisting
            ? administrators
            : authorization::right_definition_t{right.authRightDefault, right.authRightDescription};
    EXPECT_EQ(definition.rule, expected.rule) << right.authRightName;
    EXPECT_EQ(definition.description, expected.description) << right.authRightName;
  }
  const auto asked = journal_calls(kAgent);
  // One agent run only: the requested right's name, with its description as the prompt.
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0], (std::vector<std::string>{"com.corvantix.Velmora.Helper.install_velmora",
                                                "Velmora is trying to install itself"}));
}

// The same fixture plus an authorization reference from a registered kAlice session, created after
// the base SetUp has cleaned the root.
class RightsSetupTest : public RequestAuthorizationTest {
 protected:
  void SetUp() override {
    RequestAuthorizationTest::SetUp();
    set_agent_scenario({"alice alice-secret"});
    ASSERT_EQ(authorization::AuthorizationCreateFromExternalForm(register_session_for(kAlice),
                                                                 &reference),
              platform::errAuthorizationSuccess);
  }

  // Rule and description of each helper right that exists; a missing right gets no entry, so
  // size() counts the rights present.
  std::map<std::string, std::pair<std::string, std::string>> database_contents() {
    std::map<std::string, std::pair<std::string, std::string>> rights;
    for (const auto& name : helper_tool_common_t::authRightNames()) {
      authorization::right_definition_t definition;
      if (authorization::AuthorizationRightGet(name, &definition) ==
          platform::errAuthorizationSuccess) {
        rights[name] = {definition.rule, definition.description};
      }
    }
    return rights;
  }

  authorization::authorization_ref_t reference;
};

TEST_F(RightsSetupTest, SetupCreatesMissingRightsOnlyAndNeverOverwrites) {
  helper_tool_common_t::setup_authorization_rights(reference);
  const auto first = database_contents();
  // Four rights, each with the table's definition for its command.
  ASSERT_EQ(first.size(), 4U);
  for (const auto& [command, right] : helper_tool_common_t::commandInfo()) {
    EXPECT_EQ(first.at(right.authRightName),
              std::make_pair(right.authRightDefault, right.authRightDescription));
  }
  // A second setup changes nothing, and a third after an administrator's edit keeps the edit:
  // setup only adds rights that are missing.
  helper_tool_common_t::setup_authorization_rights(reference);
  EXPECT_EQ(database_contents(), first);

  // An administrator's change in between is kept.
  authorization::rights_database_t(platform::system_layout().rights_database)
      .set("com.corvantix.Velmora.Helper.install_velmora", {"authenticate-admin", "changed"});
  helper_tool_common_t::setup_authorization_rights(reference);
  auto expected = first;
  expected["com.corvantix.Velmora.Helper.install_velmora"] = {"authenticate-admin", "changed"};
  EXPECT_EQ(database_contents(), expected);
  EXPECT_TRUE(journal_calls(kAgent).empty());  // adding a missing right asks nobody
}

TEST_F(RightsSetupTest, DeleteRemovesEveryRightAndReportsWhatIsMissing) {
  helper_tool_common_t::setup_authorization_rights(reference);
  ASSERT_EQ(database_contents().size(), 4U);
  // Delete removes every right; a second delete finds none and traces one error per right, in
  // authRightNames order.
  helper_tool_common_t::delete_authorization_rights(reference);
  EXPECT_TRUE(database_contents().empty());
  EXPECT_TRUE(messages("error").empty());

  helper_tool_common_t::delete_authorization_rights(reference);
  std::vector<std::string> expected;
  for (const auto& name : helper_tool_common_t::authRightNames()) {
    expected.push_back("Failed to remove authorization right " + name);
  }
  EXPECT_EQ(messages("error"), expected);
}

}  // namespace
