// Reading a farm run back: the frames a render list entry asks for, the job
// records kept in the app state file, and task outputs as Slurm keeps them
// (fixtures from real Blender runs under the task script, their folder
// written @FOLDER@).
#include "core/farm_records.h"
#include "core/slurm_farm.h"
#include "files.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

TEST(FarmRecords, FramesOfARenderListEntry) {
  const json settings = json::parse(R"j({"que": {
      "/p/a.blend": {"frames": [1, 250]},
      "/p/b.blend": {"frames": "5 (-2 to 3)"},
      "/p/c.blend": {"frames": [9, 2]},
      "/p/d.blend": {"frames": "250"}}})j");
  const std::string unknown = "its frame range is not known; add the project again";
  struct Case {
    std::string path;
    json frame_list;
    std::vector<int> frames;
    bool animation;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/p/a.blend", "Animation", {1, 250}, true, ""},
      {"/p/b.blend", "Animation", {-2, 3}, true, ""},
      {"/p/c.blend", "Animation", {}, true, unknown},
      {"/p/d.blend", "Animation", {}, true, unknown},
      {"/p/x.blend", "Animation", {}, true, unknown},
      {"/p/a.blend", json::parse(R"(["3", "1", "3", 7, "\"8\""])"), {3, 1, 7, 8}, false, ""},
      {"/p/a.blend", json::parse(R"(["1", "2x"])"), {1}, false, "\"2x\" is not a frame number"},
      {"/p/a.blend", json::parse(R"(["99999999999"])"), {}, false,
       "\"99999999999\" is not a frame number"},
      {"/p/a.blend", json::array(), {}, false, "it has no frames to render"},
      {"/p/a.blend", "Frames", {}, false, "it has no frames to render"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.frame_list.dump());
    farm::Frames got = farm::frames_of(c.path, c.frame_list, settings);
    EXPECT_EQ(got.frames, c.frames);
    EXPECT_EQ(got.animation, c.animation);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(FarmRecords, AJobRecordGivesItsJobBack) {
  farm::Job job{"/p/a.blend", "/opt/blender", farm::split_frames({1, 5}, 2, true)};
  const json record = farm::job_record("41", job);
  EXPECT_EQ(record, json::parse(R"({"job_id": "41", "blender": "/opt/blender", "range": true,
                                    "tasks": [[1, 2], [3, 4], [5, 5]]})"));
  std::optional<farm::Job> back = farm::job_from("/p/a.blend", record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->project, job.project);
  EXPECT_EQ(back->blender, job.blender);
  ASSERT_EQ(back->tasks.size(), 3u);
  EXPECT_TRUE(back->tasks[2].range);
  EXPECT_EQ(back->tasks[1].frames, (std::vector<int>{3, 4}));
  // That record, from before jobs kept their overrides, renders the file as saved.
  EXPECT_EQ(back->overrides, json::object());

  // A project with its own settings keeps them in its record, for the
  // missing frames submitted again.
  job.overrides = json::parse(R"({"scene": "Second", "resolution_percentage": 50, "gpu_fallback": false})");
  back = farm::job_from("/p/a.blend", farm::job_record("42", job));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->overrides, job.overrides);
  EXPECT_EQ(back->tasks.size(), 3u);
  // Overrides that are no object are none.
  back = farm::job_from("/p/a.blend", json::parse(R"({"job_id": "41", "tasks": [[1]], "overrides": "GPU"})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->overrides, json::object());

  // Records the app state file may hold after hands or other versions.
  for (const char* bad : {R"([])", R"({"tasks": [[1]]})", R"({"job_id": 41, "tasks": [[1]]})",
                          R"({"job_id": "41", "tasks": {}})"})
    EXPECT_FALSE(farm::job_from("/p/a.blend", json::parse(bad))) << bad;
  back = farm::job_from("/p/a.blend", json::parse(R"({"job_id": "41", "tasks": [[1, "2", 3]]})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tasks[0].frames, (std::vector<int>{1, 3}));
  EXPECT_FALSE(back->tasks[0].range);
}

TEST(FarmRecords, TaskFramesAndTheirText) {
  EXPECT_EQ(farm::task_text({{1, 3}, true}), "1-3");
  EXPECT_EQ(farm::task_text({{1, 3}, false}), "1,3");
  EXPECT_EQ(farm::task_text({{-2}, false}), "-2");
  EXPECT_EQ(farm::task_frames({{-1, 2}, true}), (std::vector<int>{-1, 0, 1, 2}));
  EXPECT_EQ(farm::task_frames({{4, 2}, true}), std::vector<int>());
  EXPECT_EQ(farm::task_frames({{4, 2}, false}), (std::vector<int>{4, 2}));
}

// Each fixture read as the output of task 0, with its list of frame files
// (frame N: out/shot_000N.png) and the files that the case leaves on disk.
// The files alone tell whether the task is done; the output only says why not.
TEST(FarmRecords, TaskOutputsAsSlurmKeepsThem) {
  TempWorkdir dir(false);
  const std::string folder = dir.path().string();
  const std::string shot1 = folder + "/out/shot_0001.png", shot2 = folder + "/out/shot_0002.png";
  const std::string movie = folder + "/out/shot_0001-0002.mp4";
  const std::string tail = ":  Time: 00:03.74 (Saving: 00:02.52) | Saved: '" + shot2 +
                           "' |  Time: 00:00.11 (Saving: 00:00.00)";
  struct Case {
    std::string fixture;
    farm::Task task;
    std::vector<std::string> on_disk;
    std::string reason;  // "" when the task is done
    std::vector<std::pair<std::string, int>> saved;
    std::vector<std::pair<int, std::string>> listed = {};  // none: each frame's shot
  };
  const std::vector<Case> cases = {
      {"finished.out", {{1, 2}, true}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"finished.out", {{1, 2}, false}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"finished.out", {{1, 2}, true}, {shot1},
       "task 0 (frames 1-2) wrote 1 of 2 frames, not frame 2" + tail, {{shot1, 1}}},
      {"finished.out", {{1, 3}, true}, {shot1, shot2},
       "task 0 (frames 1-3) wrote 2 of 3 frames, not frame 3" + tail, {{shot1, 1}, {shot2, 2}}},
      {"killed.out", {{1, 4}, true}, {shot1},
       "task 0 (frames 1-4) stopped before Blender ended: slurmstepd: error: *** JOB 41 ON node1 "
       "CANCELLED AT 2026-12-15T23:01:02 DUE TO TIME LIMIT ***",
       {{shot1, 1}}},
      // The node died in frame 2; the second attempt wrote it.
      {"requeued.out", {{1, 2}, true}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      // Frame 1 was there already and was skipped, frame 2 rendered.
      {"overwrite_off.out", {{1, 2}, false}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"unreadable_project.out", {{3}, false}, {},
       "task 0 (frames 3) failed: Error: Cannot read file '" + folder +
           "/missing.blend': No such file or directory",
       {}},
      // A movie appends its frames to one file.
      {"movie.out", {{1, 2}, true}, {movie}, "", {{movie, 1}, {movie, 2}}, {{1, movie}, {2, movie}}},
      {"none.out", {{1, 2}, true}, {},
       "task 0 (frames 1-2) ended without any output; it was cancelled, its node failed, or the "
       "node cannot see the project's folder",
       {}, {{0, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " frames " + farm::task_text(c.task));
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    for (const auto& file : c.on_disk) write_file(file, "png");
    json listed = json::array();
    if (c.listed.empty())
      for (int frame : farm::task_frames(c.task))
        listed.push_back({frame, folder + "/out/shot_000" + std::to_string(frame) + ".png"});
    for (const auto& [frame, file] : c.listed)
      if (!file.empty()) listed.push_back({frame, file});
    fs::remove("task.frames");
    if (!listed.empty()) write_file("task.frames", json{{"frames", listed}}.dump());
    const fs::path fixture = source_dir() / "tests/core/fixtures/slurm_tasks" / c.fixture;
    if (fs::exists(fixture)) {
      std::string text = read_file(fixture);
      for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder);
      write_file("task.out", text);
    } else {
      fs::remove("task.out");
    }
    farm::TaskOutcome got = farm::examine_task("task.frames", "task.out", c.task, 0, true);
    EXPECT_EQ(got.ok, c.reason.empty());
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.saved, c.saved);
  }
}

// Outputs written on Windows nodes end their lines with CR LF; a failure's
// reason keeps none of them.
TEST(FarmRecords, WindowsLineEnds) {
  TempWorkdir dir(false);
  write_file("task.out", std::string(farm::kTaskMark) + "2 on node w1\r\n" +
                             "Error: Cannot read file 'C:\\p\\a.blend'\r\n" + farm::kExitMark + "1\r\n");
  farm::TaskOutcome got = farm::examine_task("task.frames", "task.out", {{1}, false}, 2, true);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.reason, "task 2 (frames 1) failed: Error: Cannot read file 'C:\\p\\a.blend'");
  EXPECT_EQ(got.missing, std::vector<int>{1});
}

}  // namespace
