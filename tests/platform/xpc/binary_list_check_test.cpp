/*
 * Tests the binary property-list checker on whole encoded lists. Requests built the way a client
 * writes them pass, and crafted lists reach the other verdicts: too deep, too expanded through
 * shared objects, malformed through cycles, bad references or damaged bytes, and text carrying a
 * NUL. The samples come from list_samples, which either encodes libplist objects or builds array
 * graphs where each entry lists the indexes of its children.
 */
#include "platform/foundation/binary_list_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/property_list.h"
#include "platform/xpc/arguments.h"
#include "tests/platform/xpc/list_samples.h"

namespace {

using list_samples::arrays;
using list_samples::encoded;
using list_samples::nested_arrays;
using platform::binary_list::check;
using platform::binary_list::max_depth;
using platform::binary_list::verdict_t;
using platform::property_list::plist_ptr_t;

// A request with seq, op and an args array holding a non-ASCII string, 32 bytes of data and a
// negative integer is the client's shape, and a bare string as root passes too.
TEST(BinaryListCheck, RequestsAsTheClientWritesThemPass) {
  const plist_ptr_t request(plist_new_dict());
  plist_t args = plist_new_array();
  plist_array_append_item(args, platform::xpc_value(std::string("héllo ns")).release());
  plist_array_append_item(args, platform::xpc_value(std::vector<std::uint8_t>(32, 0)).release());
  plist_array_append_item(args, platform::xpc_value(std::int32_t{-1}).release());
  plist_dict_set_item(request.get(), "seq", plist_new_uint(7));
  plist_dict_set_item(request.get(), "op", plist_new_string("quit_service:with_reply:"));
  plist_dict_set_item(request.get(), "args", args);
  EXPECT_EQ(check(encoded(request.get())), verdict_t::ok);
  const plist_ptr_t text(plist_new_string("alone"));
  EXPECT_EQ(check(encoded(text.get())), verdict_t::ok);
}

TEST(BinaryListCheck, NestingIsLimitedWithoutRecursion) {
  EXPECT_EQ(check(nested_arrays(max_depth)), verdict_t::ok);
  // Exactly max_depth levels pass and one more is too_deep, so the limit is inclusive.
  EXPECT_EQ(check(nested_arrays(max_depth + 1)), verdict_t::too_deep);
  const std::vector<std::uint8_t> deepest = nested_arrays(100000);
  EXPECT_LT(deepest.size(), 1024u * 1024u) << "fits in one frame";
  // The check must return a verdict for this input instead of exhausting the stack the way a
  // recursive reader would.
  EXPECT_EQ(check(deepest), verdict_t::too_deep);
}

TEST(BinaryListCheck, SharedObjectsCountAtEveryReference) {
  // Object i refers twice to object i + 1: 2^40 arrays once expanded, 41 levels deep.
  std::vector<std::vector<std::uint32_t>> doubling(41);
  for (std::uint32_t i = 0; i + 1 < doubling.size(); ++i)
    doubling[i] = {i + 1, i + 1};
  // Counting distinct objects would see only 41 arrays and pass; counting each reference sees the
  // doubling and stops it.
  EXPECT_EQ(check(arrays(doubling)), verdict_t::too_expanded);

  // An array met first beside the root and finished there is met again at the bottom of a
  // chain, where it is one level too deep.
  const std::uint32_t shared = max_depth;
  // Indexes 0 to max_depth - 1 form the root and the chain, and the extra last entry, index
  // max_depth, is the shared leaf.
  std::vector<std::vector<std::uint32_t>> children(max_depth + 1);
  children[0] = {shared, 1};
  for (std::uint32_t i = 1; i + 1 < max_depth; ++i)
    children[i] = {i + 1};
  children[max_depth - 1] = {shared};
  EXPECT_EQ(check(arrays(children)), verdict_t::too_deep);
  // With the second reference removed the same objects pass, so the verdict depends on where
  // shared is met, not on how many objects exist.
  children[max_depth - 1] = {};
  EXPECT_EQ(check(arrays(children)), verdict_t::ok);
}

TEST(BinaryListCheck, CyclesAndDamagedLayoutsAreMalformed) {
  // An array holding itself and two arrays holding each other are both cycles.
  EXPECT_EQ(check(arrays({{0}})), verdict_t::malformed);
  EXPECT_EQ(check(arrays({{1}, {0}})), verdict_t::malformed);
  EXPECT_EQ(check(arrays({{5}})), verdict_t::malformed) << "a reference past the last object";
  std::vector<std::uint8_t> bytes = nested_arrays(3);
  EXPECT_EQ(check(std::span(bytes).first(bytes.size() - 1)), verdict_t::malformed);
  // An empty input is malformed, never ok.
  EXPECT_EQ(check({}), verdict_t::malformed);
  bytes[bytes.size() - 25] = 0xff;  // an offset table beyond the end
  EXPECT_EQ(check(bytes), verdict_t::malformed);
}

TEST(BinaryListCheck, StringsAndKeysWithANulAreRefused) {
  const plist_ptr_t ascii(plist_new_array());
  plist_array_append_item(ascii.get(), plist_new_string("a#;rm"));
  EXPECT_EQ(check(list_samples::encoded_with_nul_for(ascii.get(), "#")), verdict_t::text_with_nul);

  // Non-ASCII text is written as UTF-16: "é#" becomes 00 e9 00 23.
  const plist_ptr_t wide(plist_new_string("é#x"));
  // The marker is given as the two UTF-16 bytes 00 23, so it is found inside the wide encoding.
  EXPECT_EQ(check(list_samples::encoded_with_nul_for(wide.get(), std::string("\0#", 2))),
            verdict_t::text_with_nul);

  const plist_ptr_t keyed(plist_new_dict());
  plist_dict_set_item(keyed.get(), "o#p", plist_new_bool(1));
  EXPECT_EQ(check(list_samples::encoded_with_nul_for(keyed.get(), "#")), verdict_t::text_with_nul);

  const plist_ptr_t data(plist_new_data("a#b", 3));
  // Data objects carry bytes rather than text, so the same NUL is allowed there.
  EXPECT_EQ(check(list_samples::encoded_with_nul_for(data.get(), "#")), verdict_t::ok)
      << "data may hold any byte";
}

}  // namespace
