/*
 * Exercises the authorization authority end to end inside a sandbox. Sessions are registered as
 * token files and turned into references with AuthorizationCreateFromExternalForm; rights are then
 * copied through those references. A copy may ask the agent, whose answers come from a scripted
 * scenario and whose calls are journaled. The fixture points the credentials clock at its own
 * `now` field, so tests can move time forward exactly and the clock is restored in TearDown. Each
 * test checks returned statuses, how many agent calls were made and which scripted answers were
 * left unread, to pin down when credentials are reused, refused or destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/authorization/authorization.h"
#include "platform/authorization/credentials_cache.h"
#include "platform/authorization/external_form.h"
#include "platform/authorization/right_registration.h"
#include "platform/authorization/rights_database.h"
#include "tests/support/files.h"
#include "tests/support/sandbox_session.h"

namespace authorization = platform::authorization;
using namespace sandbox_session;
using namespace std::chrono_literals;
using test_support::write_text;

namespace {

// Default flags for copy: the agent may be asked and rights may be extended. Tests pass narrower
// flags to show what each bit changes: ExtendRights alone gives InteractionNotAllowed, while
// Defaults gives plain Denied.
constexpr authorization::AuthorizationFlags kInteractive =
    authorization::kAuthorizationFlagInteractionAllowed |
    authorization::kAuthorizationFlagExtendRights;
constexpr const char* kAgent = "/usr/libexec/authorization-agent";

class AuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the clock is installed, so each test starts from a fresh sandbox root.
    clean_root();
    // The lambda captures this, so later assignments to now are seen by the credentials cache
    // without reinstalling the clock.
    authorization::use_credentials_clock([this] { return now; });
  }
  // The installed lambda holds this, so it must be removed before the fixture is destroyed, or a
  // later reading would use a dead object.
  void TearDown() override { authorization::use_credentials_clock(nullptr); }

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
  // returning void. On failure it still returns the reference, which stays empty, so later copies
  // fail with InvalidRef instead of aborting the test.
  authorization::authorization_ref_t reference_for(const std::vector<std::uint8_t>& form) {
    authorization::authorization_ref_t reference;
    EXPECT_EQ(authorization::AuthorizationCreateFromExternalForm(form, &reference),
              platform::errAuthorizationSuccess);
    return reference;
  }

  platform::os_status_t copy(const authorization::authorization_ref_t& reference,
                             const std::string& right,
                             authorization::AuthorizationFlags flags = kInteractive) {
    // Requests exactly one right by name, with the item's other two fields left empty and zero.
    return authorization::AuthorizationCopyRights(reference, {{right, {}, 0}}, flags);
  }

  // Writes straight into the system rights database, bypassing AuthorizationRightSet and its
  // administrator checks. The description "Test right " plus the name is what later tests compare
  // against.
  static void define(const std::string& right, const std::string& rule) {
    ASSERT_EQ(authorization::rights_database_t(platform::system_layout().rights_database)
                  .set(right, {rule, "Test right " + right}),
              platform::errAuthorizationSuccess);
  }

  // Fake current time returned by the installed clock. Tests advance it with +=, for example 299s
  // and then 1s, to land on either side of the reuse window.
  std::chrono::steady_clock::time_point now{std::chrono::hours(24)};
};

TEST_F(AuthorityTest, SessionUserIsTheTokenFilesOwner) {
  const auto alice_form = register_session_as(kAlice);
  const auto bob_form = register_session_as(kBob);
  struct stat status {};
  ASSERT_EQ(::lstat(session_path(alice_form).c_str(), &status), 0);
  // Only the permission bits are compared: the token must be readable and writable by its owner
  // alone.
  EXPECT_EQ(status.st_mode & 0777, 0600U);

  // The user a reference reports is taken from the token file's owner, so two users' registrations
  // yield their own uids.
  EXPECT_EQ(reference_for(alice_form).user(), kAlice);
  EXPECT_EQ(reference_for(bob_form).user(), kBob);
  EXPECT_NE(alice_form, bob_form);
}

TEST_F(AuthorityTest, UnregisteredOrMalformedFormsAreInvalid) {
  authorization::authorization_ref_t reference;
  // Thirty-two bytes that were never registered; the result must be an error and an empty
  // reference.
  const std::vector<std::uint8_t> unknown(32, 0x5a);
  EXPECT_EQ(authorization::AuthorizationCreateFromExternalForm(unknown, &reference),
            platform::errAuthorizationInvalidRef);
  EXPECT_FALSE(reference);
  const auto form = register_session_for(kAlice);
  // A registered form cut short by one byte must not match its session.
  const std::vector<std::uint8_t> shorter(form.begin(), form.end() - 1);
  EXPECT_EQ(authorization::AuthorizationCreateFromExternalForm(shorter, &reference),
            platform::errAuthorizationInvalidRef);
  // The reference is still empty here, so the copy fails before any agent is asked.
  EXPECT_EQ(authorization::AuthorizationCopyRights(reference, {{"r", {}, 0}}, kInteractive),
            platform::errAuthorizationInvalidRef);
}

TEST_F(AuthorityTest, TokenThatIsNoRegularFileIsRefused) {
  const auto target = register_session_for(kAlice);
  // Fabricated forms whose session paths are then made into a symlink, a directory and a FIFO.
  // Each must be refused, even the symlink that points at a valid token.
  const std::vector<std::uint8_t> as_link(32, 0x11), as_directory(32, 0x22), as_fifo(32, 0x33);
  ASSERT_EQ(::symlink(session_path(target).c_str(), session_path(as_link).c_str()), 0);
  ASSERT_EQ(::mkdir(session_path(as_directory).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(session_path(as_fifo).c_str(), 0600), 0);
  for (const auto& form : {as_link, as_directory, as_fifo}) {
    authorization::authorization_ref_t reference;
    EXPECT_EQ(authorization::AuthorizationCreateFromExternalForm(form, &reference),
              platform::errAuthorizationInvalidRef)
        << session_path(form);
  }
}

TEST_F(AuthorityTest, ReferenceDiesWhenTheClientEndsItsSession) {
  const auto form = register_session_for(kAlice);
  const auto reference = reference_for(form);
  // Destroying the external form removes the token file, which access confirms. The existing
  // reference must then fail, and the queued correct answer must never reach the agent.
  authorization::AuthorizationDestroyExternalForm(form);
  ASSERT_NE(::access(session_path(form).c_str(), F_OK), 0);
  set_agent_scenario({"alice alice-secret"});
  EXPECT_EQ(copy(reference, "com.example.right"), platform::errAuthorizationInvalidRef);
  EXPECT_TRUE(journal_calls(kAgent).empty());
}

TEST_F(AuthorityTest, AdministratorIsGrantedAndAgentSeesRightAndDescription) {
  define("com.example.right", "is-admin");
  const auto reference = reference_for(register_session_for(kAlice));
  set_agent_scenario({"alice alice-secret"});
  // is-admin succeeds on the first correct administrator answer, so exactly one agent call is
  // made.
  EXPECT_EQ(copy(reference, "com.example.right"), platform::errAuthorizationSuccess);
  const auto calls = journal_calls(kAgent);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"com.example.right", "Test right com.example.right"}));
}

TEST_F(AuthorityTest, AgentAnswersOtherThanAnAdministrator) {
  const auto reference = reference_for(register_session_for(kBob));
  // Bob's session is used throughout. cancel maps to Canceled, fail maps to Internal, and a
  // correct non-administrator answer maps to Denied.
  set_agent_scenario({"cancel"});
  EXPECT_EQ(copy(reference, "r.cancel"), platform::errAuthorizationCanceled);
  set_agent_scenario({"bob bob-secret", "alice alice-secret"});
  EXPECT_EQ(copy(reference, "r.bob"), platform::errAuthorizationDenied);
  EXPECT_EQ(agent_scenario_left(), "alice alice-secret\n");  // a non-admin is not asked again
  set_agent_scenario({"fail"});
  EXPECT_EQ(copy(reference, "r.fail"), platform::errAuthorizationInternal);
  // An empty password is never accepted; three wrong answers end the request.
  set_agent_scenario({"alice ", "alice wrong", "alice alice-Secret", "alice alice-secret"});
  EXPECT_EQ(copy(reference, "r.wrong"), platform::errAuthorizationDenied);
  // One call each for the cancel, bob and fail requests, plus three for the last request, whose
  // fourth, correct answer is never read: 1 + 1 + 1 + 3 = 6.
  EXPECT_EQ(journal_calls(kAgent).size(), 1U + 1U + 1U + 3U);
  EXPECT_EQ(agent_scenario_left(), "alice alice-secret\n");
}

TEST_F(AuthorityTest, WrongPasswordIsAskedAgain) {
  const auto reference = reference_for(register_session_for(kAlice));
  // Neither a wrong password nor an answer naming another user ends the request. The third,
  // correct answer succeeds, after three agent calls.
  set_agent_scenario({"alice wrong", "ghost ghost-secret", "alice alice-secret"});
  EXPECT_EQ(copy(reference, "r"), platform::errAuthorizationSuccess);
  EXPECT_EQ(journal_calls(kAgent).size(), 3U);
}

TEST_F(AuthorityTest, WithoutInteractionOnlyHeldCredentialsCount) {
  const auto reference = reference_for(register_session_for(kAlice));
  set_agent_scenario({"alice alice-secret"});
  // Without InteractionAllowed the agent is never asked. ExtendRights alone reports that
  // interaction was needed, and Defaults just denies.
  EXPECT_EQ(copy(reference, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationInteractionNotAllowed);
  EXPECT_EQ(copy(reference, "r", authorization::kAuthorizationFlagDefaults),
            platform::errAuthorizationDenied);
  EXPECT_TRUE(journal_calls(kAgent).empty());

  // After one interactive grant, the same right with ExtendRights is met from held credentials,
  // and so is a different right under Defaults. The agent therefore stays at one call.
  ASSERT_EQ(copy(reference, "r"), platform::errAuthorizationSuccess);
  EXPECT_EQ(copy(reference, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationSuccess);
  EXPECT_EQ(copy(reference, "other", authorization::kAuthorizationFlagDefaults),
            platform::errAuthorizationSuccess);
  EXPECT_EQ(journal_calls(kAgent).size(), 1U);
}

TEST_F(AuthorityTest, IsAdminReusesCredentialsOfTheSameSessionForFiveMinutes) {
  const auto form = register_session_for(kAlice);
  const auto first = reference_for(form);
  set_agent_scenario({"alice alice-secret"});
  ASSERT_EQ(copy(first, "r"), platform::errAuthorizationSuccess);

  // At 299 seconds a fresh reference to the same session still finds the credentials, with no new
  // agent call.
  now += 299s;
  const auto again = reference_for(form);  // a new reference to the same session
  EXPECT_EQ(copy(again, "r"), platform::errAuthorizationSuccess);
  EXPECT_EQ(journal_calls(kAgent).size(), 1U);

  // A second session of the same user starts without credentials, so it cannot extend rights
  // without interaction.
  const auto other_session = reference_for(register_session_for(kAlice));
  EXPECT_EQ(copy(other_session, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationInteractionNotAllowed);

  // At 299 + 1 = 300 seconds the credentials no longer count: the agent is asked again and its
  // cancel is returned.
  now += 1s;
  set_agent_scenario({"cancel"});
  EXPECT_EQ(copy(again, "r"), platform::errAuthorizationCanceled);
  EXPECT_EQ(journal_calls(kAgent).size(), 2U);
}

TEST_F(AuthorityTest, CredentialsDoNotPassToAnotherUsersFileOfTheSameName) {
  const auto form = register_session_for(kAlice);
  set_agent_scenario({"alice alice-secret"});
  ASSERT_EQ(copy(reference_for(form), "r"), platform::errAuthorizationSuccess);

  // After ownership moves to bob, a new reference reports bob and must not find the credentials
  // alice earned for this same path.
  ASSERT_EQ(::chown(session_path(form).c_str(), kBob, kBob), 0);
  const auto bobs = reference_for(form);
  EXPECT_EQ(bobs.user(), kBob);
  EXPECT_EQ(copy(bobs, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationInteractionNotAllowed);
}

// The token is known to its owner, who could register it again after the session ended: the
// new file is a new session and must not find the old one's credentials.
TEST_F(AuthorityTest, TokenFileRecreatedByItsOwnerStartsANewSession) {
  const auto form = register_session_as(kAlice);
  set_agent_scenario({"alice alice-secret"});
  ASSERT_EQ(copy(reference_for(form), "r"), platform::errAuthorizationSuccess);

  const std::string path = session_path(form);
  // Each round deletes the token and writes an empty 0600 file owned by alice at the same path.
  // Every new file must count as a fresh session with no cached credentials.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(::unlink(path.c_str()), 0);
    write_text(path, "", 0600);
    ASSERT_EQ(::chown(path.c_str(), kAlice, kAlice), 0);
    EXPECT_EQ(copy(reference_for(form), "r", authorization::kAuthorizationFlagExtendRights),
              platform::errAuthorizationInteractionNotAllowed)
        << "round " << round;
  }
}

TEST_F(AuthorityTest, ReferenceMadeForOneOwnerFailsAfterTheFileChangesHands) {
  const auto form = register_session_for(kAlice);
  const auto alices = reference_for(form);
  // A reference made while alice owned the file is invalid once the owner changes, even before any
  // new reference is made.
  ASSERT_EQ(::chown(session_path(form).c_str(), kBob, kBob), 0);
  EXPECT_EQ(copy(alices, "r"), platform::errAuthorizationInvalidRef);
}

TEST_F(AuthorityTest, AuthenticateAdminAsksEveryTime) {
  define("r.strict", "authenticate-admin");
  const auto reference = reference_for(register_session_for(kAlice));
  set_agent_scenario({"alice alice-secret", "alice alice-secret"});
  // authenticate-admin ignores held credentials: two copies through one reference consume both
  // scripted answers, and without interaction the request is refused outright.
  EXPECT_EQ(copy(reference, "r.strict"), platform::errAuthorizationSuccess);
  EXPECT_EQ(copy(reference, "r.strict"), platform::errAuthorizationSuccess);
  EXPECT_EQ(journal_calls(kAgent).size(), 2U);
  EXPECT_EQ(copy(reference, "r.strict", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationInteractionNotAllowed);
}

TEST_F(AuthorityTest, UnknownRuleGrantsNothing) {
  define("r.odd", "allow-everyone");
  const auto reference = reference_for(register_session_for(kAlice));
  set_agent_scenario({"alice alice-secret"});
  // A rule the authority does not know denies without asking the agent, and so does an empty right
  // name.
  EXPECT_EQ(copy(reference, "r.odd"), platform::errAuthorizationDenied);
  EXPECT_EQ(copy(reference, ""), platform::errAuthorizationDenied);
  EXPECT_TRUE(journal_calls(kAgent).empty());
}

TEST_F(AuthorityTest, FreeEmptiesTheReferenceAndMayDestroyCredentials) {
  const auto form = register_session_for(kAlice);
  auto reference = reference_for(form);
  set_agent_scenario({"alice alice-secret"});
  ASSERT_EQ(copy(reference, "r"), platform::errAuthorizationSuccess);
  // Freeing with Defaults empties the reference but keeps the session's credentials, so a new
  // reference can still extend rights without interaction.
  EXPECT_EQ(authorization::AuthorizationFree(reference, authorization::kAuthorizationFlagDefaults),
            platform::errAuthorizationSuccess);
  EXPECT_FALSE(reference);
  EXPECT_EQ(copy(reference, "r"), platform::errAuthorizationInvalidRef);

  reference = reference_for(form);
  EXPECT_EQ(copy(reference, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationSuccess);
  // DestroyRights discards the session's credentials as well, so the next reference has to
  // interact again.
  authorization::AuthorizationFree(reference, authorization::kAuthorizationFlagDestroyRights);
  reference = reference_for(form);
  EXPECT_EQ(copy(reference, "r", authorization::kAuthorizationFlagExtendRights),
            platform::errAuthorizationInteractionNotAllowed);
}

TEST_F(AuthorityTest, AddingARightTakesNoAdministratorChangingOrRemovingOneDoes) {
  authorization::authorization_ref_t none;
  // An empty reference is refused before any rule is looked at.
  EXPECT_EQ(authorization::AuthorizationRightSet(none, "r", "is-admin", "d"),
            platform::errAuthorizationInvalidRef);
  const auto bobs = reference_for(register_session_for(kBob));
  // An unknown rule is refused even for an addition, so the right stays undefined, as RightGet
  // with a null output shows.
  EXPECT_EQ(authorization::AuthorizationRightSet(bobs, "r", "made-up-rule", "d"),
            platform::errAuthorizationDenied);
  EXPECT_EQ(authorization::AuthorizationRightGet("r", nullptr), platform::errAuthorizationDenied);
  // Adding a right that does not exist yet succeeds for a non-administrator, with no agent call.
  ASSERT_EQ(authorization::AuthorizationRightSet(bobs, "r", "is-admin", "d"),
            platform::errAuthorizationSuccess);
  EXPECT_TRUE(journal_calls(kAgent).empty());

  // Changing and removing ask the agent for config.modify.r and config.remove.r. Bob's correct
  // answer is refused each time, so each of his two scripted answers is read once.
  set_agent_scenario({"bob bob-secret", "bob bob-secret"});
  EXPECT_EQ(authorization::AuthorizationRightSet(bobs, "r", "authenticate-admin", "changed"),
            platform::errAuthorizationDenied);
  EXPECT_EQ(authorization::AuthorizationRightRemove(bobs, "r"), platform::errAuthorizationDenied);

  const auto alices = reference_for(register_session_for(kAlice));
  set_agent_scenario({"alice alice-secret"});
  // Alice's single answer covers the modification, bringing the journal to three calls in the
  // order checked below.
  ASSERT_EQ(authorization::AuthorizationRightSet(alices, "r", "authenticate-admin", "changed"),
            platform::errAuthorizationSuccess);
  authorization::right_definition_t definition;
  ASSERT_EQ(authorization::AuthorizationRightGet("r", &definition),
            platform::errAuthorizationSuccess);
  EXPECT_EQ(definition.rule, "authenticate-admin");
  EXPECT_EQ(definition.description, "changed");
  const auto asked = journal_calls(kAgent);
  ASSERT_EQ(asked.size(), 3U);
  EXPECT_EQ(asked[0][0], "config.modify.r");
  EXPECT_EQ(asked[1][0], "config.remove.r");
  EXPECT_EQ(asked[2][0], "config.modify.r");

  EXPECT_EQ(authorization::AuthorizationRightRemove(alices, "r"),
            platform::errAuthorizationSuccess);
  // A second removal of the now-absent right is denied.
  EXPECT_EQ(authorization::AuthorizationRightRemove(alices, "r"), platform::errAuthorizationDenied);
  EXPECT_EQ(journal_calls(kAgent).size(), 3U);  // the removal reused alice's credentials
}

// A client that cannot write the database (any user but root) names its additions in its
// session; the authority adds those that its caller defines and the database still lacks, with
// the caller's definitions, and nothing from a file that is not the session's own.
TEST_F(AuthorityTest, RightsNamedInASessionAreAddedWithTheCallersDefinitions) {
  const auto form = register_session_for(kAlice);
  // The raw form is parsed into a session token, which the queueing calls take in place of a
  // reference.
  const auto token = authorization::session_token_from_bytes(form);
  ASSERT_TRUE(token);
  for (const char* name : {"q", "kept", "unknown"}) {
    ASSERT_EQ(authorization::queue_right_addition(*token, name), platform::errAuthorizationSuccess);
  }
  // A name with a newline or a tab is rejected with errSecParam instead of being queued.
  EXPECT_EQ(authorization::queue_right_addition(*token, "two\nlines"), platform::errSecParam);
  EXPECT_EQ(authorization::queue_right_addition(*token, "a\tb"), platform::errSecParam);
  // kept already exists before the queue is processed, with the fixture's description.
  define("kept", "authenticate-admin");
  // The caller's definitions: q and kept were queued, unnamed was not; unknown was queued but has
  // no definition here.
  const std::vector<authorization::right_addition_t> defined{
      {"q", {"authenticate-admin", "defined"}},
      {"kept", {"is-admin", "defined"}},
      {"unnamed", {"is-admin", "defined"}}};

  // Making a reference alone adds nothing: q is still absent until add_queued_rights runs.
  reference_for(form);
  EXPECT_EQ(authorization::AuthorizationRightGet("q", nullptr), platform::errAuthorizationDenied);
  // Only rights that are both queued and defined, and still missing from the database, are added.
  // That means q with the caller's rule and description, while unknown and unnamed stay absent.
  authorization::add_queued_rights(*token, kAlice, defined);
  authorization::right_definition_t definition;
  ASSERT_EQ(authorization::AuthorizationRightGet("q", &definition),
            platform::errAuthorizationSuccess);
  EXPECT_EQ(definition.rule, "authenticate-admin");
  EXPECT_EQ(definition.description, "defined");
  ASSERT_EQ(authorization::AuthorizationRightGet("kept", &definition),
            platform::errAuthorizationSuccess);
  EXPECT_EQ(definition.description, "Test right kept");  // an existing right is never replaced
  EXPECT_EQ(authorization::AuthorizationRightGet("unknown", nullptr),
            platform::errAuthorizationDenied);
  EXPECT_EQ(authorization::AuthorizationRightGet("unnamed", nullptr),
            platform::errAuthorizationDenied);

  // Lines in a file that is no longer its user's are nobody's registration.
  const auto other = register_session_for(kBob);
  const auto other_token = authorization::session_token_from_bytes(other);
  ASSERT_TRUE(other_token);
  ASSERT_EQ(authorization::queue_right_addition(*other_token, "foreign"),
            platform::errAuthorizationSuccess);
  // Bob's queued name is listed while bob owns the file. Once ownership moves to alice, the same
  // token yields nothing for bob.
  EXPECT_EQ(authorization::queued_right_names(*other_token, kBob).size(), 1U);
  ASSERT_EQ(::chown(session_path(other).c_str(), kAlice, kAlice), 0);
  EXPECT_TRUE(authorization::queued_right_names(*other_token, kBob).empty());
}

}  // namespace
