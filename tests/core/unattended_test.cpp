// The unattended settings: what is stored comes back, and anything missing
// or not understood is its default, so a damaged key never stops a render.
#include "core/unattended.h"

#include <gtest/gtest.h>

namespace {

TEST(Unattended, StoredValuesComeBackAndAnythingElseIsTheDefault) {
  const unattended::Settings defaults;
  // The loop at the end compares against this same object, so only these literals notice a changed
  // default.
  EXPECT_EQ(defaults.retries, 2);
  EXPECT_EQ(defaults.stall_seconds, 1800);
  EXPECT_EQ(defaults.frames_per_blender, 0);
  EXPECT_EQ(defaults.when_done, "nothing");

  // Each value differs from its default, so a field lost on the way would come back as the default
  // and fail. Zero retries is a real choice, not a missing value.
  unattended::Settings chosen{0, 60, 2, "shutdown"};
  const auto back = unattended::settings_from(json{{"unattended", unattended::to_json(chosen)}});
  EXPECT_EQ(back.retries, 0);
  EXPECT_EQ(back.stall_seconds, 60);
  EXPECT_EQ(back.frames_per_blender, 2);
  EXPECT_EQ(back.when_done, "shutdown");

  // The first three files hold no settings object. The fourth has a wrong value in each field:
  // stall_seconds 0 gives 1800, though retries accepts 0. The last has a number as text, an
  // oversized 1e12 and two absent fields.
  for (const json& file : {json::object(), json{{"unattended", "x"}}, json::array(),
                           json{{"unattended", {{"retries", -1}, {"stall_seconds", 0},
                                                {"frames_per_blender", 1.5}, {"when_done", "reboot"}}}},
                           json{{"unattended", {{"retries", "3"}, {"stall_seconds", 1e12}}}}}) {
    SCOPED_TRACE(file.dump());
    const auto got = unattended::settings_from(file);
    EXPECT_EQ(got.retries, defaults.retries);
    EXPECT_EQ(got.stall_seconds, defaults.stall_seconds);
    EXPECT_EQ(got.frames_per_blender, defaults.frames_per_blender);
    EXPECT_EQ(got.when_done, defaults.when_done);
  }
}

}  // namespace
