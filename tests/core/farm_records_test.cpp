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

// Each fixture read as the output of task 0, with the frame files that the
// case leaves on disk.
TEST(FarmRecords, TaskOutputsAsSlurmKeepsThem) {
  TempWorkdir dir(false);
  const std::string folder = dir.path().string();
  const std::string shot1 = folder + "/out/shot_0001.png", shot2 = folder + "/out/shot_0002.png";
  struct Case {
    std::string fixture;
    farm::Task task;
    std::vector<std::string> on_disk;
    std::string reason;  // "" when the task is done
    std::vector<std::pair<std::string, int>> saved;
  };
  const std::vector<Case> cases = {
      {"finished.out", {{1, 2}, true}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"finished.out", {{1, 2}, false}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"finished.out", {{1, 2}, true}, {shot1},
       "task 0 (frames 1-2): the frame file " + shot2 + " is missing", {{shot1, 1}, {shot2, 2}}},
      {"finished.out", {{1, 3}, true}, {shot1, shot2},
       "task 0 (frames 1-3) wrote 2 of 3 frames, not frame 3:  Time: 00:03.74 (Saving: 00:02.52) | "
       "Saved: '" + shot2 + "' |  Time: 00:00.11 (Saving: 00:00.00)",
       {{shot1, 1}, {shot2, 2}}},
      {"killed.out", {{1, 4}, true}, {shot1},
       "task 0 (frames 1-4) stopped before Blender ended: slurmstepd: error: *** JOB 41 ON node1 "
       "CANCELLED AT 2026-12-15T23:01:02 DUE TO TIME LIMIT ***",
       {{shot1, 1}}},
      // The node died in frame 2; the second attempt alone counts.
      {"requeued.out", {{1, 2}, true}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      // Frame 1 was there already and was skipped, frame 2 rendered.
      {"overwrite_off.out", {{1, 2}, false}, {shot1, shot2}, "", {{shot1, 1}, {shot2, 2}}},
      {"unreadable_project.out", {{3}, false}, {},
       "task 0 (frames 3) failed: Error: Cannot read file '" + folder +
           "/missing.blend': No such file or directory",
       {}},
      // A movie appends its frames to one file and names none.
      {"movie.out", {{1, 2}, true}, {}, "", {}},
      {"none.out", {{1, 2}, true}, {},
       "task 0 (frames 1-2) ended without any output; it was cancelled, its node failed, or the "
       "node cannot see the project's folder",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " frames " + farm::task_text(c.task));
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    for (const auto& file : c.on_disk) write_file(file, "png");
    const fs::path fixture = source_dir() / "tests/core/fixtures/slurm_tasks" / c.fixture;
    if (fs::exists(fixture)) {
      std::string text = read_file(fixture);
      for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder);
      write_file("task.out", text);
    } else {
      fs::remove("task.out");
    }
    farm::TaskOutcome got = farm::examine_task("task.out", c.task, 0, dir.path());
    EXPECT_EQ(got.ok, c.reason.empty());
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.saved, c.saved);
  }
}

// Outputs written on Windows nodes end their lines with CR LF, and Blender
// may name its frame files relative to the project's folder.
TEST(FarmRecords, WindowsLineEndsAndRelativeFrameFiles) {
  TempWorkdir dir(false);
  fs::create_directory(dir.path() / "out");
  write_file(dir.path() / "out" / "f1.png", "png");
  write_file("task.out", std::string(farm::kTaskMark) + "2 on node w1\r\nFra:1 Mem:1M\r\n" +
                             "Saved: 'out/f1.png'\r\n" + farm::kExitMark + "0\r\n");
  farm::TaskOutcome got = farm::examine_task("task.out", {{1}, false}, 2, dir.path());
  EXPECT_TRUE(got.ok) << got.reason;
  EXPECT_EQ(got.saved, (std::vector<std::pair<std::string, int>>{
                           {(dir.path() / "out/f1.png").string(), 1}}));
}

}  // namespace
