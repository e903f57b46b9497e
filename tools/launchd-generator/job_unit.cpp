/*
 * Turns one parsed launchd job list into the text of a systemd service unit, plus journal notes.
 * unit_for_job_list checks the dictionary, the Label's unit name and the source path, and each
 * failure ends with a note and no unit. It then notes unknown keys and reads ProgramArguments and
 * the flags. A job with no usable arguments, one that is disabled and one that is unloaded get no
 * unit. For the rest, service_section builds the settings. Every note goes through a notes_t,
 * which prefixes the list's path.
 */
#include "tools/launchd-generator/job_unit.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/systemd/unit_name.h"
#include "tools/launchd-generator/unit_text.h"

namespace launchd_generator {
namespace {

namespace property_list = platform::property_list;
using entry_t = std::pair<std::string, plist_t>;

// These are the keys read in this file. Any other key gets one note, so support for a new key must
// also be added here, or it is still reported as ignored.
constexpr std::array<std::string_view, 7> honoured_keys{
    "Label",          "Disabled",         "RunAtLoad",       "KeepAlive",
    "LaunchOnlyOnce", "ProgramArguments", "WorkingDirectory"};

// launchd's ThrottleInterval default: at most one start every 10 s.
constexpr std::string_view restart_interval = "10s";

// Holds references only, so it must not outlive the path and the message vector it was built from.
struct notes_t {
  const std::string& source;
  std::vector<std::string>& lines;
  void add(const std::string& what) const { lines.push_back(source + ": " + what); }
};

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Keys are copied into strings before their wrapper is released. Values are borrowed nodes of the
// dictionary. The loop ends when the iterator yields a null key.
std::vector<entry_t> entries(plist_t dictionary) {
  std::vector<entry_t> found;
  plist_dict_iter raw_iterator = nullptr;
  plist_dict_new_iter(dictionary, &raw_iterator);
  const property_list::plist_memory_t iterator(static_cast<char*>(raw_iterator));
  for (;;) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, raw_iterator, &raw_key, &value);
    const property_list::plist_memory_t key(raw_key);
    if (key == nullptr) return found;
    found.emplace_back(key.get(), value);
  }
}

// A boolean key; nothing when absent or, with a note, of another type.
std::optional<bool> flag(plist_t node, std::string_view name, const notes_t& notes) {
  if (node == nullptr) return std::nullopt;
  if (!PLIST_IS_BOOLEAN(node)) {
    notes.add(quoted(name) + " is not a boolean; ignored");
    return std::nullopt;
  }
  std::uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

// Absent and non-boolean keys both count as false, so a text "Disabled" = "yes" leaves the job
// enabled and adds a note.
bool flag_set(plist_t list, const char* key, const notes_t& notes) {
  return flag(plist_dict_get_item(list, key), key, notes).value_or(false);
}

// The first argument becomes ExecStart's executable, so it must be absolute. An argument holding a
// zero byte is refused like a non-text.
std::optional<std::vector<std::string>> program_arguments(plist_t list, const notes_t& notes) {
  plist_t array = plist_dict_get_item(list, "ProgramArguments");
  const std::uint32_t count = PLIST_IS_ARRAY(array) ? plist_array_get_size(array) : 0;
  if (count == 0) {
    notes.add("\"ProgramArguments\" is missing, empty or not an array; no unit");
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto text = property_list::string_value(plist_array_get_item(array, i));
    if (!text || text->find('\0') != std::string::npos) {
      notes.add("\"ProgramArguments\" holds something other than a text; no unit");
      return std::nullopt;
    }
    arguments.push_back(std::move(*text));
  }
  if (!arguments.front().starts_with('/')) {
    notes.add("the program " + quoted(arguments.front()) + " is not an absolute path; no unit");
    return std::nullopt;
  }
  return arguments;
}

// A program that exec_path accepts is written directly. One holding "$" gets an "@" prefix, so the
// executable is the literal path and the separately escaped argv[0] word survives expansion. A
// program that exec_path refuses is run as /bin/sh's $0. exec_argument doubles the script's "$"
// signs, so systemd hands "$0" and "$@" to the shell unexpanded.
std::string exec_start(const std::vector<std::string>& arguments) {
  const std::string& program = arguments.front();
  std::string line;
  if (const auto path = unit_text::exec_path(program)) {
    // The executable path is taken literally but argv[0] has "$" expanded: "@" gives it apart.
    line = program.find('$') == std::string::npos
               ? *path
               : "@" + *path + " " + unit_text::exec_argument(program);
  } else {
    line = "/bin/sh -c " + unit_text::exec_argument("exec \"$0\" \"$@\"") + " " +
           unit_text::exec_argument(program);
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    line += " " + unit_text::exec_argument(arguments[i]);
  }
  return line;
}

// true gives "always", while false or absent gives no restart. A dictionary uses only
// SuccessfulExit: true gives "on-success" and false gives "on-failure". A non-boolean
// SuccessfulExit leaves the policy empty.
std::optional<std::string> restart_policy(plist_t list, const notes_t& notes) {
  plist_t keep_alive = plist_dict_get_item(list, "KeepAlive");
  if (keep_alive == nullptr) return std::nullopt;
  if (PLIST_IS_BOOLEAN(keep_alive)) {
    return flag(keep_alive, "KeepAlive", notes).value_or(false) ? std::optional("always")
                                                                : std::nullopt;
  }
  if (!PLIST_IS_DICT(keep_alive)) {
    notes.add("\"KeepAlive\" is neither a boolean nor a dictionary; ignored");
    return std::nullopt;
  }
  std::optional<std::string> policy;
  for (const auto& [key, value] : entries(keep_alive)) {
    if (key != "SuccessfulExit") {
      notes.add("KeepAlive condition " + quoted(key) + " has no systemd counterpart; ignored");
    } else if (const auto successful = flag(value, "KeepAlive.SuccessfulExit", notes)) {
      policy = *successful ? "on-success" : "on-failure";
    }
  }
  return policy;
}

void note_unhonoured_keys(plist_t list, const notes_t& notes) {
  for (const auto& entry : entries(list)) {
    if (std::find(honoured_keys.begin(), honoured_keys.end(), entry.first) == honoured_keys.end())
      notes.add("key " + quoted(entry.first) + " has no systemd counterpart; ignored");
  }
}

std::string service_section(plist_t list, const std::vector<std::string>& arguments,
                            const generation_context_t& context, const notes_t& notes) {
  std::string text = "[Service]\nType=exec\nExecStart=" + exec_start(arguments) + "\n";
  if (const auto directory = property_list::string_entry(list, "WorkingDirectory")) {
    if (const auto setting = unit_text::path_setting(*directory)) {
      text += "WorkingDirectory=" + *setting + "\n";
    } else {
      notes.add("\"WorkingDirectory\" " + quoted(*directory) + " is not a usable path; ignored");
    }
  } else if (plist_dict_get_item(list, "WorkingDirectory") != nullptr) {
    notes.add("\"WorkingDirectory\" is not a text; ignored");
  }
  auto restart = restart_policy(list, notes);
  // restart_policy runs first, so its own notes appear even though LaunchOnlyOnce then discards
  // the policy.
  if (flag_set(list, "LaunchOnlyOnce", notes)) {
    if (restart) notes.add("\"KeepAlive\" ignored: the job is launched only once");
    restart.reset();
    text += "RemainAfterExit=yes\n";
  }
  if (restart) {
    text += "Restart=" + *restart + "\nRestartSec=" + std::string(restart_interval) + "\n";
  }
  if (const auto& limit = context.open_files_limit) {
    text += "LimitNOFILE=" + std::to_string(limit->soft) + ":" + std::to_string(limit->hard) + "\n";
  }
  return text;
}

}  // namespace

const char* boot_target(job_manager_t manager) {
  return manager == job_manager_t::system ? "multi-user.target" : "default.target";
}

generated_unit_t unit_for_job_list(plist_t list, const std::string& source_path,
                                   const generation_context_t& context) {
  generated_unit_t generated;
  const notes_t notes{source_path, generated.messages};
  if (!PLIST_IS_DICT(list)) {
    notes.add("not a property list dictionary; no unit");
    return generated;
  }
  const auto label = property_list::string_entry(list, "Label");
  const auto name = label ? platform::systemd::job_unit_name(*label) : std::nullopt;
  if (!name) {
    notes.add("\"Label\" is missing, not a text or unusable as a unit name; no unit");
    return generated;
  }
  const auto source = unit_text::path_setting(source_path);
  if (!source) {
    notes.add("the list's path cannot be written into a unit; no unit");
    return generated;
  }
  // Notes for unknown keys, ProgramArguments and RunAtLoad come before the no-unit check, so a
  // disabled job still reports them. Disabled is read only when the arguments are usable, because
  // || stops early.
  note_unhonoured_keys(list, notes);
  const auto arguments = program_arguments(list, notes);
  const bool run_at_load = flag_set(list, "RunAtLoad", notes);
  if (!arguments || flag_set(list, "Disabled", notes) || context.unloaded_units.contains(*name)) {
    return generated;
  }
  const std::string text =
      "# Written from a launchd job list by velmora's launchd generator.\n"
      "[Unit]\nDescription=" +
      std::string(platform::systemd::job_description_prefix) +
      platform::systemd::escape_unit_name_part(*label) + "\nSourcePath=" + *source + "\n\n" +
      service_section(list, *arguments, context, notes);
  // wanted_at_boot carries RunAtLoad for the caller's boot-target link.
  generated.unit = job_unit_t{*name, text, run_at_load};
  return generated;
}

}  // namespace launchd_generator
