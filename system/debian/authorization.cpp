// Rights are removed from the database the authority reads, in this process.

#include "platform/authorization/rights_database.h"
#include "platform/layout/system_layout.h"
#include "system/external_commands.h"

bool ExternalCommands::remove_authorization(const std::string& right) {
  platform::authorization::rights_database_t database(platform::system_layout().rights_database);
  return database.remove(right) == platform::errAuthorizationSuccess;
}
