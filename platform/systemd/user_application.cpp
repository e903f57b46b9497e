#include "platform/systemd/user_application.h"

#include <systemd/sd-id128.h>

#include "platform/systemd/unit_manager.h"

namespace platform::systemd {

call_result_t start_user_application(const std::string& user_name, const std::string& executable) {
  // A new name for every start: an application may run more than once, and a name in use fails.
  sd_id128_t id{};
  if (const int r = sd_id128_randomize(&id); r < 0) return failed(bus_error_t().describe(r));
  char id_text[SD_ID128_STRING_MAX];
  const std::string unit =
      "app-velmora-" + std::string(sd_id128_to_string(id, id_text)) + ".service";

  std::string error;
  auto manager = unit_manager_t::connect_user(user_name, &error);
  if (!manager) return failed(error);
  return manager->start_transient_service(unit, "Velmora: " + executable, executable);
}

}  // namespace platform::systemd
