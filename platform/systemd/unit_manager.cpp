/*
 * Talks to one systemd service manager over D-Bus with sd-bus; each unit_manager_t owns one bus
 * connection, to the system bus or to a user manager's private socket. Requests are method calls
 * on the Manager object, and unit data is read as properties of the unit's encoded object path.
 * Start and stop go through run_job, which first requires the unit to be loaded. Then await_job
 * subscribes to JobRemoved once per connection, sends the request, and pumps the bus until the
 * returned job's result arrives or the timeout passes.
 */
#include "platform/systemd/unit_manager.h"

#include <map>

#include "platform/foundation/home_directory.h"

namespace platform::systemd {
namespace {

constexpr const char* destination = "org.freedesktop.systemd1";
constexpr const char* manager_path = "/org/freedesktop/systemd1";
constexpr const char* manager_interface = "org.freedesktop.systemd1.Manager";
constexpr const char* unit_interface = "org.freedesktop.systemd1.Unit";
constexpr const char* service_interface = "org.freedesktop.systemd1.Service";
constexpr const char* unit_path_prefix = "/org/freedesktop/systemd1/unit";
// A reload reruns every generator; a job waits for the unit's start-up: both as long as
// systemctl waits by default.
constexpr std::uint64_t call_timeout_usec = std::uint64_t{90} * 1000 * 1000;

// Puts what failed and the description of r into *error when the caller asked for it, and returns
// the empty optional for the caller to pass on.
std::optional<unit_manager_t> fail_with(std::string* error, const std::string& what, int r) {
  if (error != nullptr) *error = what + ": " + bus_error_t().describe(r);
  return std::nullopt;
}

// Maps a unit name to its object path with sd-bus path encoding, so "a.service" becomes
// ".../unit/a_2eservice". An encoding failure gives an empty string.
std::string unit_path(const std::string& unit) {
  char* raw = nullptr;
  if (sd_bus_path_encode(unit_path_prefix, unit.c_str(), &raw) < 0) return {};
  const std::unique_ptr<char, decltype(&::free)> path(raw, &::free);
  return path.get();
}

// A call of the manager's method; empty, with *r negative, when it could not be made.
message_ptr_t manager_call(sd_bus* bus, const char* method, int* r) {
  sd_bus_message* raw = nullptr;
  *r = sd_bus_message_new_method_call(bus, &raw, destination, manager_path, manager_interface,
                                      method);
  return message_ptr_t(raw);
}

// Reads the soft and hard open-files limits from two properties of one object.
std::optional<open_files_limit_t> read_limit(sd_bus* bus, const char* path, const char* interface,
                                             const char* soft, const char* hard,
                                             const std::string& what, std::string* error) {
  open_files_limit_t limit;
  // Reads soft first, then hard, as 64-bit unsigned ('t') values. The first failure stops the loop
  // and names the property after what, as in "x.service: LimitNOFILESoft: ...".
  const std::pair<const char*, std::uint64_t*> properties[] = {{soft, &limit.soft},
                                                               {hard, &limit.hard}};
  for (const auto& [property, value] : properties) {
    bus_error_t bus_error;
    const int r = sd_bus_get_property_trivial(bus, destination, path, interface, property,
                                              bus_error.get(), 't', value);
    if (r < 0) {
      if (error != nullptr) *error = what + property + ": " + bus_error.describe(r);
      return std::nullopt;
    }
  }
  return limit;
}

// The results of the jobs the manager reports finished, by job object path.
int remember_job_result(sd_bus_message* signal, void* results, sd_bus_error*) {
  std::uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  // JobRemoved carries id, job path, unit and result, and only the result is kept, keyed by job
  // path. A signal that fails to parse is ignored, and returning 0 lets sd-bus pass the signal on
  // to other matches.
  if (sd_bus_message_read(signal, "uoss", &id, &job, &unit, &result) >= 0)
    (*static_cast<std::map<std::string, std::string>*>(results))[job] = result;
  return 0;
}

}  // namespace

std::optional<unit_manager_t> unit_manager_t::connect_system(std::string* error) {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_system(&raw);
  bus_ptr_t bus(raw);
  // raw is wrapped before r is checked, so its owner takes it whether or not the open succeeded.
  if (r < 0) return fail_with(error, "cannot connect to the system manager", r);
  return unit_manager_t(std::move(bus));
}

std::optional<unit_manager_t> unit_manager_t::connect_user(const std::string& user_name,
                                                           std::string* error) {
  const auto uid = user_id_for_name(user_name);
  if (!uid) {
    if (error != nullptr)
      *error = "cannot connect to the manager of " + user_name + ": no such user";
    return std::nullopt;
  }
  // Connects straight to the user manager's private socket; for example, uid 1000 gives
  // unix:path=/run/user/1000/systemd/private.
  const std::string address = "unix:path=/run/user/" + std::to_string(*uid) + "/systemd/private";
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  bus_ptr_t bus(raw);
  // Each step runs only if the one before succeeded, so r ends up holding the first failure.
  if (r >= 0) r = sd_bus_set_address(bus.get(), address.c_str());
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) return fail_with(error, "cannot connect to the manager of " + user_name, r);
  return unit_manager_t(std::move(bus));
}

call_result_t unit_manager_t::reload() {
  bus_error_t error;
  int r = 0;
  const message_ptr_t call = manager_call(bus_.get(), "Reload", &r);
  sd_bus_message* raw_reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus_.get(), call.get(), call_timeout_usec, error.get(), &raw_reply);
  const message_ptr_t reply(raw_reply);
  if (r < 0) return failed("reload: " + error.describe(r));
  return {};
}

call_result_t unit_manager_t::start_unit(const std::string& unit) {
  return run_job("StartUnit", unit);
}

call_result_t unit_manager_t::stop_unit(const std::string& unit) {
  return run_job("StopUnit", unit);
}

call_result_t unit_manager_t::run_job(const char* method, const std::string& unit) {
  std::string why;
  const auto state = unit_state(unit, &why);
  if (!state) return failed(why);
  // Checked before any job is queued, so an unknown unit fails with its load state, as in
  // "x.service is not loaded (not-found)".
  if (!state->loaded()) return failed(unit + " is not loaded (" + state->load_state + ")");
  int r = 0;
  const message_ptr_t request = manager_call(bus_.get(), method, &r);
  // The "replace" job mode lets the new job replace a conflicting job already queued.
  if (r >= 0) r = sd_bus_message_append(request.get(), "ss", unit.c_str(), "replace");
  if (r < 0) return failed(std::string(method) + " " + unit + ": " + bus_error_t().describe(r));
  return await_job(request.get(), std::string(method) + " " + unit);
}

call_result_t unit_manager_t::start_transient_service(const std::string& unit,
                                                      const std::string& description,
                                                      const std::string& executable) {
  int r = 0;
  const message_ptr_t request = manager_call(bus_.get(), "StartTransientUnit", &r);
  const char* path = executable.c_str();
  // Type=exec: the job fails when the program cannot be executed. Collected once it ends, so
  // nothing of it stays in the manager.
  if (r >= 0) {
    // The "fail" mode refuses the start when it would conflict with a job already queued.
    r = sd_bus_message_append(request.get(), "ss", unit.c_str(), "fail");
  }
  if (r >= 0) {
    // There are four properties. ExecStart is a single command whose path and argv[0] are both
    // executable, with no further arguments. Its trailing false keeps a failure from being
    // ignored.
    r = sd_bus_message_append(request.get(), "a(sv)", 4, "Description", "s", description.c_str(),
                              "Type", "s", "exec", "CollectMode", "s", "inactive-or-failed",
                              "ExecStart", "a(sasb)", 1, path, 1, path, 0);
  }
  // An empty list of auxiliary units, which the method's signature still requires.
  if (r >= 0) r = sd_bus_message_append(request.get(), "a(sa(sv))", 0);
  if (r < 0) return failed("StartTransientUnit " + unit + ": " + bus_error_t().describe(r));
  return await_job(request.get(), "StartTransientUnit " + unit);
}

call_result_t unit_manager_t::await_job(sd_bus_message* request, const std::string& what) {
  // The manager announces finished jobs only to subscribers; listen before the job can end.
  std::map<std::string, std::string> results;
  sd_bus_slot* raw_slot = nullptr;
  int r = sd_bus_match_signal(bus_.get(), &raw_slot, destination, manager_path, manager_interface,
                              "JobRemoved", remember_job_result, &results);
  const slot_ptr_t slot(raw_slot);
  bus_error_t error;
  // Subscribe is sent once per connection. After a failure subscribed_ stays false, so the next
  // job tries again.
  if (r >= 0 && !subscribed_) {
    r = sd_bus_call_method(bus_.get(), destination, manager_path, manager_interface, "Subscribe",
                           error.get(), nullptr, "");
    subscribed_ = r >= 0;
  }
  sd_bus_message* raw_reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus_.get(), request, call_timeout_usec, error.get(), &raw_reply);
  const message_ptr_t reply(raw_reply);
  const char* job = nullptr;
  // The reply is the new job's object path; job points into reply, which lives until the method
  // returns.
  if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &job);
  if (r < 0) return failed(what + ": " + error.describe(r));

  // One deadline covers the whole wait, so wakeups by unrelated messages can't stretch it past the
  // timeout.
  const std::uint64_t deadline = monotonic_usec() + call_timeout_usec;
  while (!results.contains(job)) {
    const std::uint64_t now = monotonic_usec();
    if (now >= deadline) return failed(what + ": the job did not end in time");
    // Queued messages are dispatched first, which runs remember_job_result for each JobRemoved.
    // Only when nothing was processed does it block, and only for the time left.
    r = sd_bus_process(bus_.get(), nullptr);
    if (r == 0) r = sd_bus_wait(bus_.get(), deadline - now);
    if (r < 0) return failed(what + ": " + error.describe(r));
  }
  // Any result other than "done", such as "failed" or "timeout", becomes the failure text.
  const std::string& result = results[job];
  if (result != "done") return failed(what + ": " + result);
  return {};
}

std::optional<unit_state_t> unit_manager_t::unit_state(const std::string& unit,
                                                       std::string* error) {
  const std::string path = unit_path(unit);
  unit_state_t state;
  // Reads four string properties of the Unit interface, one call each. The first failure ends the
  // read and names its property, as in "x.service: LoadState: ...".
  const std::pair<const char*, std::string*> properties[] = {
      {"LoadState", &state.load_state},
      {"ActiveState", &state.active_state},
      {"UnitFileState", &state.unit_file_state},
      {"SourcePath", &state.source_path}};
  for (const auto& [property, value] : properties) {
    bus_error_t bus_error;
    char* raw = nullptr;
    const int r = sd_bus_get_property_string(bus_.get(), destination, path.c_str(), unit_interface,
                                             property, bus_error.get(), &raw);
    const std::unique_ptr<char, decltype(&::free)> text(raw, &::free);
    if (r < 0) {
      if (error != nullptr) *error = unit + ": " + property + ": " + bus_error.describe(r);
      return std::nullopt;
    }
    *value = text.get();
  }
  return state;
}

std::optional<std::vector<std::string>> unit_manager_t::services_described(std::string_view prefix,
                                                                           std::string* error) {
  bus_error_t bus_error;
  sd_bus_message* raw_reply = nullptr;
  // An empty state filter and a single pattern select every service unit the manager holds,
  // whatever its state.
  int r = sd_bus_call_method(bus_.get(), destination, manager_path, manager_interface,
                             "ListUnitsByPatterns", bus_error.get(), &raw_reply, "asas", 0, 1,
                             "*.service");
  const message_ptr_t reply(raw_reply);
  std::vector<std::string> units;
  // Entering the array gives a positive value. Each read gives a positive value per element and 0
  // at the end, which stops the loop. A negative value from either call leads to the error branch.
  if (r >= 0) r = sd_bus_message_enter_container(reply.get(), 'a', "(ssssssouso)");
  while (r > 0) {
    const char* name = nullptr;
    const char* description = nullptr;
    r = sd_bus_message_read(reply.get(), "(ssssssouso)", &name, &description, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the name and description of the ten fields are kept. For example, prefix "launchd job "
    // keeps a unit described as "launchd job org.test".
    if (r > 0 && std::string_view(description).starts_with(prefix)) units.emplace_back(name);
  }
  if (r < 0) {
    if (error != nullptr) *error = "ListUnitsByPatterns: " + bus_error.describe(r);
    return std::nullopt;
  }
  return units;
}

std::optional<open_files_limit_t> unit_manager_t::open_files_limit(const std::string& unit,
                                                                   std::string* error) {
  // The service's soft limit is LimitNOFILESoft, and its hard limit is LimitNOFILE.
  return read_limit(bus_.get(), unit_path(unit).c_str(), service_interface, "LimitNOFILESoft",
                    "LimitNOFILE", unit + ": ", error);
}

std::optional<open_files_limit_t> unit_manager_t::default_open_files_limit(std::string* error) {
  return read_limit(bus_.get(), manager_path, manager_interface, "DefaultLimitNOFILESoft",
                    "DefaultLimitNOFILE", "", error);
}

}  // namespace platform::systemd
