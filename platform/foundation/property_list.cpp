/*
 * Hands bytes to libplist only after a checker for their format has bounded their size, node count
 * and depth, and reads strings, data and encodings out of the tree it builds. The two parse
 * overloads and read_file all go through the pointer-and-length parse, which runs the checks; the
 * getters copy by length, so zero characters survive. Writing goes through file_writing.
 */
#include "platform/foundation/property_list.h"

#include <cstdint>
#include <span>

#include "platform/foundation/binary_list_check.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_writing.h"
#include "platform/foundation/xml_list_check.h"

namespace platform::property_list {
namespace {

// libplist takes a list for binary by this header, and for XML otherwise.
bool within_bounds(std::string_view bytes) {
  // The eight-byte header picks the checker the same way libplist picks its reader, so each list
  // is checked in the form in which it will be parsed.
  if (bytes.starts_with("bplist00")) {
    const std::span binary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return binary_list::check(binary, {.max_objects = max_list_nodes, .texts_with_nul = true}) ==
           binary_list::verdict_t::ok;
  }
  // XML lists are held to the same depth as binary ones.
  return xml_list::check(bytes, binary_list::max_depth, max_list_nodes) == xml_list::verdict_t::ok;
}

}  // namespace

plist_ptr_t parse(const void* bytes, std::size_t length) {
  // Capping length at max_list_bytes also keeps the cast to a 32-bit length below lossless.
  if (bytes == nullptr || length == 0 || length > max_list_bytes ||
      !within_bounds({static_cast<const char*>(bytes), length})) {
    return nullptr;
  }
  plist_t node = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), static_cast<std::uint32_t>(length), &node);
  return plist_ptr_t(node);
}

plist_ptr_t parse(std::string_view bytes) {
  return parse(bytes.data(), bytes.size());
}

plist_ptr_t read_file(const std::string& path) {
  const auto contents = file_manager::contentsAtPath(path);
  if (!contents) return nullptr;
  return parse(contents->data(), contents->size());
}

std::optional<std::string> string_value(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  // The node is known to be a string here, so a null text pointer gives an empty text rather than
  // nothing.
  return text == nullptr ? std::string{} : std::string(text, length);
}

std::optional<std::string> string_entry(plist_t dictionary, const char* key) {
  // A missing key makes plist_dict_get_item give null, which string_value turns into nothing.
  if (!PLIST_IS_DICT(dictionary)) return std::nullopt;
  return string_value(plist_dict_get_item(dictionary, key));
}

std::optional<std::string> data_value(plist_t node) {
  if (!PLIST_IS_DATA(node)) return std::nullopt;
  std::uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  return bytes == nullptr ? std::string{} : std::string(bytes, length);
}

std::optional<std::string> data_entry(plist_t dictionary, const char* key) {
  if (!PLIST_IS_DICT(dictionary)) return std::nullopt;
  return data_value(plist_dict_get_item(dictionary, key));
}

std::string to_xml(plist_t node) {
  if (node == nullptr) return {};
  // The library writes its output only into a pointer that is null on entry.
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return {};
  std::string text(xml, length);
  // Freed with libplist's own function once length bytes have been copied.
  plist_to_xml_free(xml);
  return text;
}

std::string to_binary(plist_t node) {
  if (node == nullptr) return {};
  char* raw = nullptr;  // written only into a null pointer, like the XML text
  std::uint32_t length = 0;
  plist_to_bin(node, &raw, &length);
  // Owning the malloc'd encoding here frees it on every return path.
  const plist_memory_t binary(raw);
  return binary == nullptr ? std::string() : std::string(binary.get(), length);
}

bool write_xml(const std::string& path, plist_t node, bool atomically) {
  const std::string xml = to_xml(node);
  // An empty text means there was no node or no encoding; nothing is written then, so the file
  // keeps its old contents.
  if (xml.empty()) return false;
  return atomically ? file_writing::write_atomically(path, xml)
                    : file_writing::write_in_place(path, xml);
}

}  // namespace platform::property_list
