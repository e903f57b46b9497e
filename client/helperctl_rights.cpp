/*
 * Carries out the rights subcommand directly on the rights database file. rights_command checks
 * the shape of the words, and answers without opening anything when the file does not exist.
 * Otherwise it opens the database and dispatches to list, show or remove. Each maps
 * errAuthorizationDenied to "no such right" (exit 1) and any other failure to exit 2.
 */
#include "client/helperctl_rights.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "platform/authorization/rights_database.h"

namespace helperctl {
namespace {

namespace authorization = platform::authorization;

constexpr int exit_no_right = 1;
constexpr int exit_database = 2;
constexpr int exit_usage = 64;

int list(authorization::rights_database_t& database, std::FILE* out, std::FILE* err) {
  const std::optional<std::vector<std::string>> names = database.names();
  if (!names) {
    std::fputs("velmora-helperctl: cannot read the rights database\n", err);
    return exit_database;
  }
  for (const std::string& name : *names)
    std::fprintf(out, "%s\n", name.c_str());
  return 0;
}

int no_right(const std::string& name, std::FILE* err) {
  std::fprintf(err, "velmora-helperctl: no right %s\n", name.c_str());
  return exit_no_right;
}

int show(authorization::rights_database_t& database, const std::string& name, std::FILE* out,
         std::FILE* err) {
  authorization::right_definition_t definition;
  // A Denied status from get is read as the right being absent, not as a permission failure.
  const platform::os_status_t status = database.get(name, &definition);
  if (status == platform::errAuthorizationDenied) return no_right(name, err);
  if (status != platform::errAuthorizationSuccess) {
    std::fputs("velmora-helperctl: cannot read the rights database\n", err);
    return exit_database;
  }
  std::fprintf(out, "right: %s\nrule: %s\ndescription: %s\n", name.c_str(), definition.rule.c_str(),
               definition.description.c_str());
  return 0;
}

int remove(authorization::rights_database_t& database, const std::string& name, std::FILE* err) {
  // Any failure other than Denied is reported as needing root, since only root can change the
  // database.
  const platform::os_status_t status = database.remove(name);
  if (status == platform::errAuthorizationDenied) return no_right(name, err);
  if (status != platform::errAuthorizationSuccess) {
    std::fputs("velmora-helperctl: cannot change the rights database (it takes root)\n", err);
    return exit_database;
  }
  return 0;
}

}  // namespace

int rights_command(const std::string& database_path, std::span<const std::string> words,
                   std::FILE* out, std::FILE* err) {
  // The only accepted shapes are "list" alone, or "show" or "remove" with exactly one name. "show"
  // alone or "list x" exit 64.
  const bool listing = words.size() == 1 && words[0] == "list";
  const bool naming = words.size() == 2 && (words[0] == "show" || words[0] == "remove");
  if (!listing && !naming) {
    std::fputs(rights_usage, err);
    return exit_usage;
  }
  // Looking must not create the database: until the helper first writes it, it has no rights.
  struct stat status {};
  // Without the file, list prints nothing and succeeds, while show and remove report the right as
  // missing with exit 1.
  if (::stat(database_path.c_str(), &status) != 0) return listing ? 0 : no_right(words[1], err);

  authorization::rights_database_t database(database_path);
  if (!database.is_open()) {
    std::fprintf(err, "velmora-helperctl: cannot open %s\n", database_path.c_str());
    return exit_database;
  }
  if (listing) return list(database, out, err);
  if (words[0] == "show") return show(database, words[1], out, err);
  // Since naming holds here, the only word left is "remove".
  return remove(database, words[1], err);
}

}  // namespace helperctl
