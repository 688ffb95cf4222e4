// A project's own settings as its row and the farm read them: the chosen
// scene decides the frames, the chosen output the folder, and an entry of an
// older session (no scenes recorded) or a damaged one reads as saved.
#include "core/render_settings.h"

#include <gtest/gtest.h>

namespace {

const json kEntry = json::parse(R"json({
  "frames": "250 (1 to 250)", "output_folder": "/renders/shot",
  "scenes": [{"name": "Main", "frames": [1, 250], "cameras": ["Cam"], "view_layers": ["V"]},
             {"name": "Close", "frames": [10, 19], "cameras": ["A", "B"], "view_layers": ["V"]}]
})json");

json with_overrides(const json& overrides) {
  json entry = kEntry;
  entry["overrides"] = overrides;
  return entry;
}

TEST(RenderSettings, TheChosenSceneDecidesTheFramesAndAnUnknownOneHasNone) {
  EXPECT_EQ(render_settings::frames_text(kEntry), "250 (1 to 250)");
  EXPECT_EQ(render_settings::animation_range(kEntry), std::make_pair(1, 250));

  const json close = with_overrides({{"scene", "Close"}});
  EXPECT_EQ(render_settings::frames_text(close), "10 (10 to 19)");
  EXPECT_EQ(render_settings::animation_range(close), std::make_pair(10, 19));
  EXPECT_EQ(render_settings::scene_record(close)->at("cameras"), json({"A", "B"}));

  // A scene the file no longer has is no range at all: rendering it would
  // fail in Blender, and guessing the file's range would render the wrong one.
  EXPECT_FALSE(render_settings::animation_range(with_overrides({{"scene", "Gone"}})));

  json older = kEntry;
  older.erase("scenes");
  EXPECT_EQ(render_settings::animation_range(older), std::make_pair(1, 250));
  EXPECT_EQ(render_settings::scene_record(older), nullptr);
  for (const json& damaged : {json("x"), json{{"frames", {3, 1}}}, json{{"frames", {1}}},
                              json{{"frames", "ten"}}}) {
    SCOPED_TRACE(damaged.dump());
    EXPECT_FALSE(render_settings::animation_range(damaged));
  }
}

TEST(RenderSettings, TheOutputFolderAndTheHoverLinesFollowTheOverrides) {
  EXPECT_EQ(render_settings::output_folder(kEntry), "/renders/shot");
  EXPECT_TRUE(render_settings::override_lines(kEntry).empty());
  EXPECT_TRUE(render_settings::override_lines(with_overrides("not an object")).empty());

  const json chosen = with_overrides({{"output", "/tmp/out/frame_"}, {"camera", "B"},
                                      {"resolution_percentage", 50}, {"device", "GPU"},
                                      {"gpu_fallback", true}});
  EXPECT_EQ(render_settings::output_folder(chosen), "/tmp/out");
  EXPECT_EQ(render_settings::output_folder(with_overrides({{"output", "C:\\out\\f_"}})), "C:\\out");
  EXPECT_EQ(render_settings::override_lines(chosen),
            (std::vector<std::string>{"Camera: B", "Output: /tmp/out/frame_", "Resolution: 50 %",
                                      "Device: GPU (CPU when no GPU is usable)"}));
}

}  // namespace
