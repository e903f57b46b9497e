/*
 * Exposes the property lists embedded in the program's own sections and serves the info list as a
 * dictionary. The linker's start and stop symbols bound each section. The main bundle parses the
 * info list only once, on first use, and each lookup reads a key from that dictionary.
 */
#include "platform/foundation/bundle.h"

#include <cstdint>

// The linker defines these bounds for every section named like a C identifier. They are weak so
// that programs without the embedded lists (the tools, the tests of other parts) still link.
extern "C" {
extern const char __start___info_plist[] __attribute__((weak));
extern const char __stop___info_plist[] __attribute__((weak));
extern const char __start___launchd_plist[] __attribute__((weak));
extern const char __stop___launchd_plist[] __attribute__((weak));
}

namespace platform {
namespace {

std::string_view section(const char* start, const char* stop) {
  // When a program lacks the section, the weak symbols are null, and the result is an empty view.
  if (start == nullptr || stop == nullptr || stop <= start) return {};
  return {start, static_cast<std::size_t>(stop - start)};
}

}  // namespace

std::string_view embedded_info_plist() {
  return section(__start___info_plist, __stop___info_plist);
}

std::string_view embedded_launchd_plist() {
  return section(__start___launchd_plist, __stop___launchd_plist);
}

const bundle_t& bundle_t::mainBundle() {
  // A function-local static is initialised only once, even when several threads call at the same
  // time.
  static const bundle_t main_bundle(embedded_info_plist());
  return main_bundle;
}

bundle_t::bundle_t(std::string_view info_plist) : info_(property_list::parse(info_plist)) {
  // Anything that does not parse to a dictionary is replaced by an empty one, so every lookup has
  // a dictionary to search.
  if (!PLIST_IS_DICT(info_.get())) info_.reset(plist_new_dict());
}

plist_t bundle_t::objectForInfoDictionaryKey(const char* key) const {
  return plist_dict_get_item(info_.get(), key);
}

std::optional<std::string> bundle_t::stringForInfoDictionaryKey(const char* key) const {
  return property_list::string_value(objectForInfoDictionaryKey(key));
}

std::vector<std::string> bundle_t::stringsForInfoDictionaryKey(const char* key) const {
  std::vector<std::string> strings;
  plist_t array = objectForInfoDictionaryKey(key);
  // A missing key or a value that is not an array gives an empty list, and array items that yield
  // no string are skipped.
  if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return strings;
  const std::uint32_t count = plist_array_get_size(array);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto text = property_list::string_value(plist_array_get_item(array, i)))
      strings.push_back(*text);
  }
  return strings;
}

}  // namespace platform
