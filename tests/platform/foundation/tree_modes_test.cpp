/*
 * Tests change_mode and remove_attributes from tree_modes on scratch trees built with makeDir,
 * makeLink and write_text. A recursive call walks the start and what lies beneath it down to
 * tm::max_depth levels, leaves symbolic links and their targets alone, and returns false when the
 * start is a link or missing or a folder lies past the limit. The attribute test first checks that
 * the scratch file system takes user attributes and skips otherwise.
 */
#include "platform/foundation/tree_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <string>

#include "tests/platform/foundation/file_trees.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace tm = platform::tree_modes;
using test_support::mode_of;
using test_support::write_text;

// Files, a FIFO nobody writes to, a folder with its set-group-ID bit, links out of the tree (one
// of them the start itself) and a chain of folders deeper than the walk enters.
TEST(TreeModes, EveryEntryButLinksAndNothingPastTheDepthLimit) {
  const test_support::scratch_directory_t dir;
  const std::string tree = dir.path("tree");
  makeDir(tree, 0700);
  makeDir(tree + "/sub", 02700);
  ASSERT_TRUE(write_text(tree + "/sub/file", "x", 0600));
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(write_text(dir.path("outside"), "x", 0600));
  makeLink(dir.path("outside"), tree + "/link");
  makeLink(tree, dir.path("start-link"));
  // The loop makes max_depth nested folders (with a max_depth of 2: deep, then deep/d), and the
  // makeDir below adds one more level past the limit.
  std::string deepest = tree + "/deep";
  for (std::size_t depth = 1; depth <= tm::max_depth; ++depth) {
    makeDir(deepest, 0700);
    deepest += "/d";
  }
  makeDir(deepest, 0700);

  // The call still changes everything it reaches and only reports false.
  EXPECT_FALSE(tm::change_mode(tree.c_str(), 0750, true)) << "a folder past the limit";
  for (const char* relative : {"", "/sub/file", "/fifo", "/deep", "/deep/d"}) {
    // The FIFO gets the new mode like the files, and the test finishes only if the walk does not
    // block on it.
    EXPECT_EQ(mode_of(tree + relative) & 07777, 0750u) << relative;
  }
  // The set-group-ID bit on sub survives the change: 0750 becomes 02750.
  EXPECT_EQ(mode_of(tree + "/sub") & 07777, 02750u);
  // The folder past the limit keeps its mode.
  EXPECT_EQ(mode_of(deepest) & 07777, 0700u);
  EXPECT_TRUE(S_ISLNK(mode_of(tree + "/link")));
  EXPECT_EQ(mode_of(dir.path("outside")) & 07777, 0600u);

  // A link as the start is refused, and tree still shows 0750 below, not 0777.
  EXPECT_FALSE(tm::change_mode(dir.path("start-link").c_str(), 0777, true));
  EXPECT_FALSE(tm::change_mode(dir.path("missing").c_str(), 0777, false));
  // Without recursion only sub changes, keeping its set-group-ID bit, while the file inside stays
  // 0750.
  EXPECT_TRUE(tm::change_mode((tree + "/sub").c_str(), 0700, false));
  EXPECT_EQ(mode_of(tree) & 07777, 0750u);
  EXPECT_EQ(mode_of(tree + "/sub") & 07777, 02700u);
  EXPECT_EQ(mode_of(tree + "/sub/file") & 07777, 0750u);
}

bool set_attribute(const std::string& path, const char* name) {
  // Flags 0 create the attribute or replace it, with a 20-byte value.
  return ::setxattr(path.c_str(), name, "https://example.org/", 20, 0) == 0;
}

bool has_attribute(const std::string& path, const char* name) {
  // A size query with a null buffer returns the value's length, so any non-negative result means
  // the attribute exists.
  return ::getxattr(path.c_str(), name, nullptr, 0) >= 0;
}

// Both named attributes go from the folders and files of the tree, others stay; a link in the
// tree leads to a file outside it, which keeps its attributes.
TEST(TreeModes, AttributesRemovedBeneathButNotThroughLinks) {
  const test_support::scratch_directory_t dir;
  const std::string tree = dir.path("tree");
  makeDir(tree);
  makeDir(tree + "/sub");
  ASSERT_TRUE(write_text(tree + "/sub/file", "x"));
  ASSERT_TRUE(write_text(dir.path("outside"), "x"));
  makeLink(dir.path("outside"), tree + "/sub/link");
  // Setting an attribute on the outside file doubles as a probe: ENOTSUP skips the test, and any
  // other error fails it.
  if (!set_attribute(dir.path("outside"), "user.xdg.origin.url")) {
    ASSERT_EQ(errno, ENOTSUP);
    GTEST_SKIP() << "no user attributes on the scratch folder's file system";
  }
  for (const std::string& path : {tree, tree + "/sub", tree + "/sub/file"}) {
    ASSERT_TRUE(set_attribute(path, "user.xdg.origin.url"));
    ASSERT_TRUE(set_attribute(path, "user.xdg.referrer.url"));
  }
  ASSERT_TRUE(set_attribute(tree + "/sub/file", "user.other"));

  constexpr std::array<const char*, 2> origin{"user.xdg.origin.url", "user.xdg.referrer.url"};
  // True makes the removal recursive, down through sub to its file.
  EXPECT_TRUE(tm::remove_attributes(tree.c_str(), origin, true));
  for (const std::string& path : {tree, tree + "/sub", tree + "/sub/file"}) {
    EXPECT_FALSE(has_attribute(path, "user.xdg.origin.url")) << path;
    EXPECT_FALSE(has_attribute(path, "user.xdg.referrer.url")) << path;
  }
  EXPECT_TRUE(has_attribute(tree + "/sub/file", "user.other"));
  // The link at sub/link was not followed, so the outside file keeps its attribute.
  EXPECT_TRUE(has_attribute(dir.path("outside"), "user.xdg.origin.url"));
  EXPECT_TRUE(tm::remove_attributes(tree.c_str(), origin, true)) << "absent attributes are gone";
}

}  // namespace
