// A reboot as the client could have asked logind for it: the reboot tool would obey anyone whose
// request reaches this root process.

#include "platform/login/reboot.h"

#include "platform/base/request_sender.h"
#include "system/external_commands.h"

bool ExternalCommands::force_reboot() {
  const platform::request_sender_t* client = platform::current_request_sender();
  return client != nullptr && platform::login::reboot_for_client(*client);
}
