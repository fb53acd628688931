// QUENDRIX_LAYOUT takes "auto" or one of the layout names it is given, and
// its error text lists exactly those.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fakes/test_machine.h"
#include "platform/settings.h"

namespace qx {
namespace {

TEST(HostSettings, TheLayoutSettingTakesTheNamesItIsGiven) {
  const std::vector<std::string_view> names = {"one", "two-x", "three"};
  const struct {
    const char* value;  // null: unset
    bool ok;
    const char* layout_or_error;
  } cases[] = {
      {nullptr, true, "auto"},
      {"auto", true, "auto"},
      {"two-x", true, "two-x"},
      {"three", true, "three"},
      {"TWO-X", false, "QUENDRIX_LAYOUT must be auto, one, two-x or three, not \"TWO-X\""},
      {"", false, "QUENDRIX_LAYOUT must be auto, one, two-x or three, not \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    MapEnvironment env;
    if (c.value) env.Set("QUENDRIX_LAYOUT", c.value);
    Settings s;
    std::string error;
    ASSERT_EQ(LoadSettings(env, names, &s, &error), c.ok) << error;
    EXPECT_EQ(c.ok ? s.layout : error, c.layout_or_error);
  }
}

}  // namespace
}  // namespace qx
