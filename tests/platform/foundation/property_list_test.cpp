/*
 * Exercises the property_list wrapper over libplist: parsing XML and binary bytes, typed reads of
 * entries, reading and writing files atomically, and the bounds on depth, node count and size
 * checked before libplist sees the input. A small dictionary built with libplist calls serves as
 * input for most tests, and entries_of lists a scratch folder to show that a write leaves no other
 * file behind.
 */
#include "platform/foundation/property_list.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/binary_list_check.h"
#include "tests/platform/xpc/list_samples.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

using test_support::mode_of;
using test_support::read_text;
using test_support::scratch_directory_t;
using test_support::write_text;

namespace {

namespace property_list = platform::property_list;
using platform::binary_list::max_depth;

// A string Label and a boolean RunAtLoad give the tests one entry of each kind to read with the
// wrong accessor.
property_list::plist_ptr_t sample_dictionary() {
  property_list::plist_ptr_t dictionary(plist_new_dict());
  plist_dict_set_item(dictionary.get(), "Label", plist_new_string("com.corvantix.sample.service"));
  plist_dict_set_item(dictionary.get(), "RunAtLoad", plist_new_bool(1));
  return dictionary;
}

// A missing or non-string Label reads as the empty string, so a comparison fails instead of
// throwing.
std::string label_of(plist_t dictionary) {
  return platform::property_list::string_entry(dictionary, "Label").value_or("");
}

// Names other than "." and ".." in readdir order; a folder that cannot be opened gives an empty
// list.
std::vector<std::string> entries_of(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

TEST(PropertyListParse, ReadsXmlAndBinaryAndRejectsTheRest) {
  const auto original = sample_dictionary();
  const std::string xml = property_list::to_xml(original.get());
  // rfind from position 0 serves as a starts-with test.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);

  const std::string binary = property_list::to_binary(original.get());
  EXPECT_EQ(binary.rfind("bplist00", 0), 0u);
  // A null list serializes to the empty string.
  EXPECT_EQ(property_list::to_binary(nullptr), "");
  for (const std::string& bytes : {xml, binary}) {
    const auto parsed = property_list::parse(bytes.data(), bytes.size());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(label_of(parsed.get()), "com.corvantix.sample.service");
  }

  // Empty input, plain text, a binary header with two bytes after it and XML cut inside a key must
  // all give null.
  for (const std::string& bad :
       {std::string(), std::string("not a property list"), std::string("bplist00\x01\x02", 10),
        std::string("<?xml version=\"1.0\"?><plist><dict><key>")}) {
    EXPECT_EQ(property_list::parse(bad.data(), bad.size()), nullptr) << bad;
  }
  // A null pointer with a non-zero length gives null.
  EXPECT_EQ(property_list::parse(nullptr, 4), nullptr);
}

// Every reader of texts and data in the tree goes through these: a wrong type, a missing key or
// something other than a dictionary reads as nothing, and zero bytes are kept.
TEST(PropertyListValues, ReadEntriesOfTheirOwnTypeOnly) {
  const auto dictionary = sample_dictionary();
  // The explicit length 3 keeps the zero byte in the middle that a C-string constructor would stop
  // at.
  const std::string bytes("a\0b", 3);
  plist_dict_set_item(dictionary.get(), "Data",
                      plist_new_data(bytes.data(), static_cast<std::uint64_t>(bytes.size())));

  EXPECT_EQ(property_list::string_entry(dictionary.get(), "Label"), "com.corvantix.sample.service");
  EXPECT_EQ(property_list::data_entry(dictionary.get(), "Data"), bytes);
  // Each accessor refuses the other kind: data is no string, a string is no data and a boolean is
  // no string.
  EXPECT_FALSE(property_list::string_entry(dictionary.get(), "Data"));
  EXPECT_FALSE(property_list::data_entry(dictionary.get(), "Label"));
  EXPECT_FALSE(property_list::string_entry(dictionary.get(), "RunAtLoad"));
  EXPECT_FALSE(property_list::string_entry(dictionary.get(), "Missing"));

  const plist_t label = plist_dict_get_item(dictionary.get(), "Label");
  // A string node handed in where a dictionary is expected reads as nothing.
  EXPECT_FALSE(property_list::string_entry(label, "Label"));
  EXPECT_FALSE(property_list::data_entry(nullptr, "Data"));
  EXPECT_FALSE(property_list::data_value(label));
  EXPECT_FALSE(property_list::string_value(nullptr));

  // A UTF-16 text "a\0b" in a binary list: read whole, where libplist's copying reader aborts.
  const std::string binary(
      "bplist00\xa1\x01\x63\x00\x61\x00\x00\x00\x62\x08\x0a"
      "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
      "\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x11",
      51);
  const auto array = property_list::parse(std::string_view(binary));
  ASSERT_NE(array, nullptr);
  // Comparing with the three bytes shows the zero in the middle survives the read.
  EXPECT_EQ(property_list::string_value(plist_array_get_item(array.get(), 0)), bytes);
}

TEST(PropertyListFiles, AtomicWriteReplacesTheFileAndKeepsItsMode) {
  scratch_directory_t scratch;
  // A missing file, a folder and unparsable text all read as null.
  EXPECT_EQ(property_list::read_file(scratch.path("missing.plist")), nullptr);
  EXPECT_EQ(property_list::read_file(scratch.root()), nullptr);  // a directory
  write_text(scratch.path("garbage.plist"), "garbage");
  EXPECT_EQ(property_list::read_file(scratch.path("garbage.plist")), nullptr);
  ::unlink(scratch.path("garbage.plist").c_str());

  const std::string path = scratch.path("job.plist");
  const auto dictionary = sample_dictionary();
  // The file starts as binary with mode 0640, so the rewrite has to change its format and keep its
  // mode.
  write_text(path, property_list::to_binary(dictionary.get()), 0640);

  // The last argument true asks for the atomic write.
  ASSERT_TRUE(property_list::write_xml(path, dictionary.get(), true));
  EXPECT_EQ(read_text(path), property_list::to_xml(dictionary.get()));
  // Masking with 07777 drops the file-type bits from the mode.
  EXPECT_EQ(mode_of(path) & 07777, 0640u);
  // Nothing is left beside it.
  EXPECT_EQ(entries_of(scratch.root()), std::vector<std::string>{"job.plist"});

  const auto reread = property_list::read_file(path);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(label_of(reread.get()), "com.corvantix.sample.service");
}

TEST(PropertyListFiles, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
  scratch_directory_t scratch;
  const std::string target = scratch.path("target");
  const std::string link = scratch.path("job.plist");
  write_text(target, "untouched");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  const auto dictionary = sample_dictionary();
  // An atomic write to the link path puts a new file in place of the link, so the target's text
  // stays.
  ASSERT_TRUE(property_list::write_xml(link, dictionary.get(), true));
  EXPECT_EQ(read_text(target), "untouched");
  // mode_of reports a link as a link, as the tree tests rely on, so a regular file here means the
  // link itself was replaced.
  EXPECT_TRUE(S_ISREG(mode_of(link)));
}

TEST(PropertyListFiles, WritesFailWhereNoFileCanBeMade) {
  scratch_directory_t scratch;
  const auto dictionary = sample_dictionary();
  // Both the atomic and the direct write fail when the parent folder does not exist.
  for (const bool atomically : {true, false}) {
    EXPECT_FALSE(
        property_list::write_xml(scratch.path("missing/job.plist"), dictionary.get(), atomically));
  }
  EXPECT_FALSE(property_list::write_xml(scratch.path("job.plist"), nullptr, true));
  // The failed writes left no temporary or partial file in the scratch folder.
  EXPECT_TRUE(entries_of(scratch.root()).empty());
}

// depth arrays, each opened by open and followed by inside, in an XML list.
std::string nested_xml(std::size_t depth, const std::string& open = "<array>",
                       const std::string& inside = "") {
  // Closing tags are always "</array>", so open must open an array; for depth 2 the result is the
  // header, "<plist><array><array></array></array></plist>".
  std::string xml = "<?xml version=\"1.0\"?><plist>";
  for (std::size_t i = 0; i < depth; ++i)
    xml += open + inside;
  for (std::size_t i = 0; i < depth; ++i)
    xml += "</array>";
  return xml + "</plist>";
}

bool parses(const std::string& bytes) {
  return property_list::parse(bytes) != nullptr;
}

// A user's Info.plist or job list reaches libplist only within bounds: its binary reader
// recurses per level (a stack overflow at 100,000) and freeing any deep tree recurses too.
TEST(PropertyListBounds, DeepLargeOrHugeListsAreRefused) {
  // The sample builder returns bytes of depth nested binary arrays, copied into a string for
  // parses.
  const auto binary = [](std::uint32_t depth) {
    const std::vector<std::uint8_t> bytes = list_samples::nested_arrays(depth);
    return std::string(bytes.begin(), bytes.end());
  };
  // Exactly max_depth levels is accepted and one more is refused, in binary as in XML.
  EXPECT_TRUE(parses(binary(max_depth)));
  EXPECT_FALSE(parses(binary(max_depth + 1)));
  // A depth of 100,000 must be refused before libplist starts recursing.
  EXPECT_FALSE(parses(binary(100000)));

  EXPECT_TRUE(parses(nested_xml(max_depth)));
  EXPECT_FALSE(parses(nested_xml(max_depth + 1)));
  EXPECT_FALSE(parses(nested_xml(65000)));

  // With <= the loop adds max_list_nodes + 1 booleans, one past the limit even before the array
  // node itself is counted.
  std::string many = "<plist><array>";
  for (std::uint64_t i = 0; i <= property_list::max_list_nodes; ++i)
    many += "<true/>";
  EXPECT_FALSE(parses(many + "</array></plist>"));

  // The string alone is max_list_bytes long, so the tags around it push the input past the limit.
  const std::string huge =
      "<plist><string>" + std::string(property_list::max_list_bytes, 'x') + "</string></plist>";
  EXPECT_FALSE(parses(huge));
}

// What libplist skips (comments, quoted attribute values, processing instructions, document
// types, character data) cannot hide an opening tag from the count or show it a closing one.
TEST(PropertyListBounds, XmlNestingIsCountedAsLibplistReadsIt) {
  // Each pair hides a decoy closing tag in a construct libplist skips: a comment, an attribute
  // value, a processing instruction, a document type or CDATA.
  const struct {
    const char* open;
    const char* inside;
  } evasions[] = {
      {"<array>", "<!-- </array> -->"},
      {"<array a=\"</array>\">", ""},
      {"<array>", "<?x \"?></array>\"?>"},
      {"<array>", "<!DOCTYPE x [ </array> ]>"},
      {"<array>", "<string><![CDATA[</array>]]></string>"},
  };
  for (const auto& evasion : evasions) {
    SCOPED_TRACE(std::string(evasion.open) + evasion.inside);
    EXPECT_TRUE(parses(nested_xml(max_depth - 1, evasion.open, evasion.inside)))
        << "libplist reads it, a leaf one level further down";
    // At max_depth + 1 the decoy closing tags must not lower the count, so the list is still
    // refused.
    EXPECT_FALSE(parses(nested_xml(max_depth + 1, evasion.open, evasion.inside)));
  }
}

}  // namespace
