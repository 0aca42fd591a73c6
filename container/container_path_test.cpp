/*
 * Pins down the single form a container path is brought to: a leading backslash, no empty, "." or
 * ".." parts, and no closing backslash except for the root itself.
 */
#include "container/container_path.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

TEST(ContainerPath, NormalisesToOneForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\\"},
      {"/", "\\"},
      {"\\", "\\"},
      {".", "\\"},
      {"a", "\\a"},
      {"/a/b", "\\a\\b"},
      {"a\\b/c", "\\a\\b\\c"},
      {"//f//g.txt", "\\f\\g.txt"},
      {"/h/", "\\h"},
      {"/c/./d/.", "\\c\\d"},
      {"/a/..", "\\"},
      {"/a/b/../c", "\\a\\c"},
      {"../../etc/x", "\\etc\\x"},  // ".." at the root stays at the root
      {"/..a/b..", "\\..a\\b.."},   // only whole "." and ".." names are special
      {"/*.*", "\\*.*"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeContainerPath(c.in), c.out) << c.in;
}

TEST(ContainerPath, RefusesNamesWithLineBreaks) {
  // One CR or LF anywhere refuses the whole path, whereas an empty path is accepted as the root.
  for (const char* in : {"/a\nb", "/a\rb", "\n", "/d\n/f"})
    EXPECT_EQ(NormalizeContainerPath(in), std::nullopt) << in;
}

}  // namespace
}  // namespace bp
