/*
 * Forms a namespace's launchd names and job lists: each label is its format with the namespace put
 * in for "%@", each list path is that label plus ".plist" in the layout's job-list folder, and the
 * service and agent dictionaries differ only in their argument and the agent's optional working
 * directory. _createPlist writes a finished dictionary to its path.
 */
#include "install/launchd_plist.h"

#include "platform/foundation/file_manager.h"
#include "platform/layout/system_layout.h"
#include "service/helper_tool.h"

namespace launchd_plist {

using platform::property_list::plist_ptr_t;

// Copies the format piece by piece, appending the object in place of each "%@"; for
// "com.corvantix.%@.service" and "velmora" it gives "com.corvantix.velmora.service". A format
// without "%@" comes back unchanged, and an empty object just drops each placeholder.
std::string stringWithFormat(std::string_view format, std::string_view object) {
  constexpr std::string_view placeholder = "%@";
  std::string text;
  std::size_t from = 0;
  // The search runs over the format, not over the text built so far, so a "%@" inside the object
  // is never replaced again.
  for (auto at = format.find(placeholder); at != std::string_view::npos;
       at = format.find(placeholder, from)) {
    text.append(format.substr(from, at - from)).append(object);
    from = at + placeholder.size();
  }
  text.append(format.substr(from));
  return text;
}

std::string service_label(std::string_view vl_namespace) {
  return stringWithFormat(service_label_format, vl_namespace);
}

std::string service_plist_path(std::string_view vl_namespace) {
  return platform::file_manager::stringByAppendingPathComponent(
      platform::system_layout().service_job_lists, service_label(vl_namespace) + ".plist");
}

std::string agent_label(std::string_view vl_namespace) {
  return stringWithFormat(agent_label_format, vl_namespace);
}

std::string agent_plist_path(std::string_view vl_namespace) {
  return platform::file_manager::stringByAppendingPathComponent(
      platform::system_layout().agent_job_lists, agent_label(vl_namespace) + ".plist");
}

plist_ptr_t job_dictionary(const std::string& label, const std::string& program_path,
                           std::string_view argument,
                           const std::optional<std::string>& working_directory) {
  // The array stays with the smart pointer until release below hands it to the dictionary, which
  // then owns it.
  plist_ptr_t program_arguments(plist_new_array());
  plist_array_append_item(program_arguments.get(), plist_new_string(program_path.c_str()));
  // The view is copied into a string because c_str needs a terminated buffer and a view need not
  // end in one.
  plist_array_append_item(program_arguments.get(), plist_new_string(std::string(argument).c_str()));

  plist_ptr_t dictionary(plist_new_dict());
  plist_dict_set_item(dictionary.get(), "Label", plist_new_string(label.c_str()));
  plist_dict_set_item(dictionary.get(), "Disabled", plist_new_bool(0));
  plist_dict_set_item(dictionary.get(), "RunAtLoad", plist_new_bool(1));
  plist_dict_set_item(dictionary.get(), "KeepAlive", plist_new_bool(0));
  plist_dict_set_item(dictionary.get(), "LaunchOnlyOnce", plist_new_bool(1));
  plist_dict_set_item(dictionary.get(), "ProgramArguments", program_arguments.release());
  if (working_directory) {
    plist_dict_set_item(dictionary.get(), "WorkingDirectory",
                        plist_new_string(working_directory->c_str()));
  }
  return dictionary;
}

plist_ptr_t service_dictionary(const std::string& label, const std::string& program_path) {
  return job_dictionary(label, program_path, service_argument);
}

plist_ptr_t agent_dictionary(const std::string& label, const std::string& program_path,
                             const std::optional<std::string>& working_directory) {
  return job_dictionary(label, program_path, agent_argument, working_directory);
}

}  // namespace launchd_plist

// Written aside and renamed over the old list, so a crash never leaves a torn list for launchd.
// A failure stays silent: the caller goes on either way.
void helper_tool_t::_createPlist(const std::string& path, plist_t dictionary) {
  platform::property_list::write_xml(path, dictionary, true);
}
