/*
 * Runs helperctl::rights_command against a scratch rights database, capturing its standard output
 * and error in temporary files and returning them with the exit status. The tests cover list, show
 * and remove, the statuses for a missing right and for a wrong word count, and that looking at a
 * database that does not exist leaves it uncreated.
 */
#include "client/helperctl_rights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/authorization/rights_database.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace authorization = platform::authorization;

struct outcome_t {
  int status = 0;
  std::string out;
  std::string err;
};

// Writing leaves the position at the end, so the file is rewound before it is read back one byte
// at a time.
std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text += static_cast<char>(c);
  return text;
}

outcome_t run(const std::string& database, const std::vector<std::string>& words) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  const int status = helperctl::rights_command(database, words, out.get(), err.get());
  return {status, contents(out.get()), contents(err.get())};
}

TEST(HelperctlRights, ListShowAndRemoveAgainstTheDatabase) {
  const test_support::scratch_directory_t dir;
  const std::string database = dir.path("auth.db");
  {
    // The block ends the database object's life before the command runs on the same file.
    authorization::rights_database_t rights(database);
    ASSERT_EQ(rights.set("com.corvantix.b", {"is-admin", "Velmora B"}), 0);
    ASSERT_EQ(rights.set("com.corvantix.a", {"authenticate-admin", "Velmora A"}), 0);
  }
  const outcome_t listed = run(database, {"list"});
  EXPECT_EQ(listed.status, 0);
  // Listed in name order, not insertion order: a comes before b.
  EXPECT_EQ(listed.out, "com.corvantix.a\ncom.corvantix.b\n");
  const outcome_t shown = run(database, {"show", "com.corvantix.b"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "right: com.corvantix.b\nrule: is-admin\ndescription: Velmora B\n");

  EXPECT_EQ(run(database, {"remove", "com.corvantix.b"}).status, 0);
  authorization::right_definition_t definition;
  EXPECT_EQ(authorization::rights_database_t(database).get("com.corvantix.b", &definition),
            platform::errAuthorizationDenied);
  const outcome_t again = run(database, {"remove", "com.corvantix.b"});
  // Status 1 with a message naming the right when it is missing; status 64 when the words are too
  // few or too many for the command.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "velmora-helperctl: no right com.corvantix.b\n");
  EXPECT_EQ(run(database, {"show", "com.corvantix.b"}).status, 1);
  EXPECT_EQ(run(database, {"list"}).out, "com.corvantix.a\n");
  EXPECT_EQ(run(database, {"remove"}).status, 64);
  EXPECT_EQ(run(database, {"list", "extra"}).status, 64);
}

TEST(HelperctlRights, LookingDoesNotCreateTheDatabase) {
  const test_support::scratch_directory_t dir;
  const std::string database = dir.path("auth.db");
  EXPECT_EQ(run(database, {"list"}).status, 0);
  EXPECT_EQ(run(database, {"show", "com.corvantix.a"}).status, 1);
  EXPECT_EQ(run(database, {"remove", "com.corvantix.a"}).status, 1);
  // Neither list, show nor remove created the file; list succeeds with nothing while show and
  // remove fail.
  EXPECT_NE(::access(database.c_str(), F_OK), 0);
}

}  // namespace
