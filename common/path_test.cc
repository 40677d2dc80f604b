// Lexical joining and cleaning of paths.
#include "common/path.h"

#include <gtest/gtest.h>

namespace mossgrove {
namespace {

TEST(JoinPath, Cleaning) {
  struct {
    const char *dir, *name, *want;
  } cases[] = {
      {"/run/user/1000", "bus", "/run/user/1000/bus"},
      {"/run//user/./1000/", "../1000/wayland-1", "/run/user/1000/wayland-1"},
      {"/run/user/1000/", "", "/run/user/1000"},
      {"/", "../../x", "/x"},  // nothing above the root
      {"rel", "../../x", "../x"},
      {"", "", "."},
      {"a/b", "./c/..", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace mossgrove
