// The farm side without a cluster: how frames are split into tasks, the
// sbatch command line, the batch script every task runs, and how a status
// check reads tasks that are over (with a farm whose answers the test sets).
#include "app_fixture.h"
#include "core/farm_records.h"
#include "core/platform.h"
#include "core/slurm_farm.h"
#include "functions/farm_render.h"
#include "functions/background_work.h"
#include "functions/preferences.h"
#include "functions/working_files.h"
#include "render_page_driver.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

TEST(FarmSplit, ChunksFrameListsAndAnimationRanges) {
  struct Case {
    std::vector<int> frames;
    int per_task;
    bool animation;
    std::vector<std::vector<int>> tasks;
  };
  const std::vector<Case> cases = {
      {{1, 3, 4}, 2, false, {{1, 3}, {4}}},
      {{7}, 5, false, {{7}}},
      {{1, 10}, 4, true, {{1, 4}, {5, 8}, {9, 10}}},
      {{-2, 1}, 2, true, {{-2, -1}, {0, 1}}},
      {{5, 5}, 3, true, {{5, 5}}},
      {{1, 3}, 0, true, {{1, 1}, {2, 2}, {3, 3}}},  // a nonsense chunk size counts as 1
      {{9, 2}, 3, true, {}},                         // a range that ends before it starts
  };
  for (const auto& c : cases) {
    std::vector<std::vector<int>> got;
    for (const auto& task : farm::split_frames(c.frames, c.per_task, c.animation)) {
      EXPECT_EQ(task.range, c.animation);
      got.push_back(task.frames);
    }
    EXPECT_EQ(got, c.tasks);
  }
}

TEST(FarmSettings, ReadsTheFarmKeyAndFallsBackToThisComputer) {
  EXPECT_EQ(farm::settings_from(json::object()).kind, "");
  EXPECT_EQ(farm::settings_from(json::parse(R"({"farm": "slurm"})")).kind, "");
  farm::Settings s = farm::settings_from(json::parse(
      R"({"farm": {"kind": "slurm", "partition": "gpu", "blender": "/opt/b", "frames_per_task": 0}})"));
  EXPECT_EQ(s.kind, "slurm");
  EXPECT_EQ(s.partition, "gpu");
  EXPECT_EQ(s.frames_per_task, 1);
  EXPECT_EQ(farm::settings_from(json::parse(R"({"farm": {"kind": "local"}})")).kind, "");
  EXPECT_EQ(farm::settings_from(json{{"farm", farm::to_json(s)}}).blender, "/opt/b");
}

TEST(SlurmSubmit, EveryPathAndFrameTextIsOneArgument) {
  farm::Settings s;
  s.kind = "slurm";
  s.partition = "render";
  s.extra_options = "  --time=10  --mem=2G ";
  farm::Job job{"/srv/my 100% $(x)/shot.blend", "/opt/blender 3/blender",
                farm::split_frames({1, 5}, 3, true)};
  EXPECT_EQ(farm::SlurmFarm(s).submit_command(job, "c0ffee"),
            (std::vector<std::string>{"sbatch", "--parsable", "--job-name=shot",
                                      "--comment=render-manager:c0ffee", "--array=0-1",
                                      "--chdir=/srv/my 100% $(x)",
                                      "--output=/srv/my 100%% $(x)/slurm-%A_%a.out",
                                      "--partition=render", "--time=10", "--mem=2G",
                                      farm::kTaskScript, "/opt/blender 3/blender",
                                      "/srv/my 100% $(x)/shot.blend", "range", "", "{}", "1..3", "4..5"}));
  s.partition = "";
  job.tasks = farm::split_frames({2, 9, 4}, 2, false);
  // The project's own settings: its scene for Blender's -S, and all of them
  // as JSON for the task's Python, each one argument.
  job.overrides = json::parse(R"({"scene": "Two $(x) 'q'", "resolution_percentage": 50, "device": "GPU"})");
  std::vector<std::string> argv = farm::SlurmFarm(s).submit_command(job, "1");
  EXPECT_EQ(std::vector<std::string>(argv.end() - 5, argv.end()),
            (std::vector<std::string>{
                "frames", "Two $(x) 'q'",
                R"({"scene": "Two $(x) 'q'", "resolution_percentage": 50, "device": "GPU"})", "2,9", "4"}));
  EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                          [](const std::string& a) { return a.rfind("--partition", 0) == 0; }),
            0);
  // A backslash turns Slurm's output patterns off: the task writes its output.
  job.project = "/srv/a\\b/shot.blend";
  argv = farm::SlurmFarm(s).submit_command(job, "1");
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--output=/dev/null"), 1) << testing::PrintToString(argv);
}

// The batch script run as a node would run it, with a Blender that prints
// its arguments, what the task's Python is given and the settings module it
// finds beside it: each task gets its own frames, the chosen scene comes
// before -s/-e, the module arrives as it was written, and no text is
// evaluated.
TEST(SlurmTaskScript, RunsBlendersOwnCommandLineForItsTask) {
  TempWorkdir dir(false);
  // Shell's special characters, and no line break at its end.
  const std::string module = "print('$(touch pwned) `x` $HOME \\ \"')\n\nEOF\n#";
  const Result<std::string> script = farm::task_script_text(module);
  ASSERT_TRUE(script) << script.reason();
  write_file(dir.path() / "task.sh", script.value());
  write_file(dir.path() / "blender",
             "#!/bin/sh\nprevious=\nfor a do\n"
             "  if [ \"$previous\" = --python ]; then code=${a%/*}; echo \"[${a##*/}]\"; else echo \"[$a]\"; fi\n"
             "  previous=$a\ndone\n"
             "echo \"frames $RENDER_MANAGER_FRAMES into $RENDER_MANAGER_FRAME_LIST with $RENDER_MANAGER_OVERRIDES\"\n"
             "[ -s \"$code/task.py\" ] && echo 'task.py beside:'\ncat \"$code/render_settings.py\"\n"
             "echo \"$code\" >>code_folders\nexit 3\n");
  fs::permissions(dir.path() / "blender", fs::perms::owner_all);
  const std::string path = "/p/a\\b/$(touch pwned) `x` *.blend";
  const std::string project = "./$(touch pwned) `x` *.blend";  // in its folder, the task's own
  const std::string overrides = R"j({"scene": "$(touch pwned)", "output": "/o/`x`/f_"})j";
  struct Case {
    std::string mode, scene, task;
    std::string expected;
  };
  const std::string code = "[--python]\n[task.py]\n";
  auto said = [&](const std::string& frames) {
    return "frames " + frames + " into slurm-77_" + (frames == "-3..2" ? "0" : "1") + ".frames with " +
           overrides + "\ntask.py beside:\n" + module + "\n";
  };
  const std::vector<Case> cases = {
      {"range", "", "0", "[-b]\n[" + project + "]\n[-t]\n[1]\n[-s]\n[-3]\n[-e]\n[2]\n" + code +
                             "[-a]\n" + said("-3..2")},
      {"range", "$(touch pwned)", "1",
       "[-b]\n[" + project + "]\n[-S]\n[$(touch pwned)]\n[-t]\n[1]\n[-s]\n[3]\n[-e]\n[4]\n" + code +
           "[-a]\n" + said("3..4")},
      {"frames", "", "1", "[-b]\n[" + project + "]\n[-t]\n[1]\n" + code +
                              "[--render-frame]\n[3..4]\n" + said("3..4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.task);
    setenv("SLURM_ARRAY_TASK_ID", c.task.c_str(), 1);
    setenv("SLURM_ARRAY_JOB_ID", "77", 1);
    setenv("SLURMD_NODENAME", "nodeX", 1);
    setenv("SLURM_CPUS_ON_NODE", "1", 1);
    // Slurm writes the task's output beside the project, the task's working
    // folder: the script adds to it and writes nothing twice.
    const std::string output = "slurm-77_" + c.task + ".out";
    fs::remove(output);
    Result<int> run = platform::run_and_wait(
        {"sh", (dir.path() / "task.sh").string(), (dir.path() / "blender").string(), path,
         c.mode, c.scene, overrides, "-3..2", "3..4"}, output);
    ASSERT_TRUE(run) << run.reason();
    EXPECT_EQ(run.value(), 3) << "Blender's exit status is the task's";
    EXPECT_EQ(read_file(output), "render_manager: task " + c.task + " on node nodeX\n" + c.expected +
                                     farm::kExitMark + "3\n");
  }
  // Where Slurm writes it elsewhere (a folder whose path holds a backslash),
  // the script writes it there, after what an earlier attempt wrote.
  write_file("slurm-77_1.out", "an earlier attempt\n");
  Result<platform::Captured> elsewhere = platform::run_and_capture(
      {"sh", (dir.path() / "task.sh").string(), (dir.path() / "blender").string(), path, "frames",
       "", overrides, "-3..2", "3..4"});
  EXPECT_EQ(elsewhere.value().output, "");
  EXPECT_EQ(read_file("slurm-77_1.out"), "an earlier attempt\nrender_manager: task 1 on node nodeX\n" +
                                             cases[2].expected + farm::kExitMark + "3\n");
  setenv("SLURM_ARRAY_TASK_ID", "5", 1);
  EXPECT_EQ(platform::run_and_capture({"sh", (dir.path() / "task.sh").string(), "b", "p", "frames", "", "{}", "1"})
                .value()
                .exit_status,
            1);
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_JOB_ID", "SLURMD_NODENAME", "SLURM_CPUS_ON_NODE"})
    unsetenv(name);
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  // Each task's code lived in a folder of its own, gone once the task ended.
  std::istringstream folders(read_file("code_folders"));
  std::set<std::string> seen;
  for (std::string folder; std::getline(folders, folder);) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    seen.insert(folder);
  }
  EXPECT_EQ(seen.size(), 4u);

  // A module that holds the line that ends the code in the script is refused.
  const Result<std::string> refused = farm::task_script_text("x = 1\nRENDER_MANAGER_END_OF_CODE\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.reason().find("render_settings.py"), std::string::npos) << refused.reason();
}

// A farm whose task states and outputs the test sets.
class FakeFarm : public farm::Farm {
 public:
  Result<std::string> submit(const farm::Job& job) override {
    submitted.push_back(job);
    if (refuse_after >= 0 && static_cast<int>(submitted.size()) > refuse_after)
      return Outcome::failure("refused");
    return std::to_string(submitted.size());
  }
  Result<std::vector<farm::TaskStatus>> state(const farm::Job& job, const std::string& id) override {
    if (!error.empty()) return Outcome::failure(error);
    std::vector<farm::TaskStatus> tasks(job.tasks.size(), farm::TaskStatus{});
    for (size_t i = 0; i < job.tasks.size(); ++i) {
      const std::string task = id + "_" + std::to_string(i);
      if (running.count(task)) tasks[i].state = farm::TaskState::running;
      if (waiting.count(task)) tasks[i] = {farm::TaskState::waiting, "", waiting[task]};
    }
    return tasks;
  }
  Outcome cancel(const std::vector<std::string>& ids) override {
    cancelled.insert(cancelled.end(), ids.begin(), ids.end());
    if (!cancel_error.empty()) return Outcome::failure(cancel_error);
    return {};
  }
  bool is_job_id(const std::string& id) const override { return id.find_first_not_of("0123456789") == std::string::npos; }
  std::string task_log(const farm::Job& job, const std::string& id, size_t index) override {
    return (fs::path(job.project).parent_path() / (id + "_" + std::to_string(index) + ".out")).string();
  }
  std::string task_files(const farm::Job& job, const std::string& id, size_t index) override {
    return (fs::path(job.project).parent_path() / (id + "_" + std::to_string(index) + ".frames")).string();
  }
  std::vector<farm::Job> submitted;
  std::vector<std::string> cancelled;
  std::set<std::string> running;
  std::map<std::string, std::string> waiting;  // task -> the scheduler's reason
  std::string error;
  std::string cancel_error;
  int refuse_after = -1;
};

class FarmRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempWorkdir>(false);
    // One attempt, unless a test asks for more: a task that is not done
    // fails its project at once.
    write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}, "que": {}, )" + kOneAttempt + "}");
    write_file(functions::kAppStateFile, R"({"render_state": false})");
    a = (dir->path() / "a.blend").string();
    b = (dir->path() / "b.blend").string();
  }
  json settings() { return read_json_file(functions::kSettingsFile); }
  json state() { return read_json_file(functions::kAppStateFile); }
  std::string file(const std::string& name) { return (dir->path() / name).string(); }
  // The list of frame files that task `task` ("1_0": job 1, task 0) writes,
  // frame by frame.
  void task_list(const std::string& task, const std::vector<std::pair<int, std::string>>& files) {
    json frames = json::array();
    for (const auto& [frame, name] : files) frames.push_back({frame, file(name)});
    write_file(dir->path() / (task + ".frames"), json{{"frames", frames}}.dump());
  }
  // Frame files on disk.
  void frames_on_disk(const std::vector<std::string>& names) {
    for (const auto& name : names) write_file(dir->path() / name, "png");
  }
  // A task's output as the batch script leaves it, with Blender's lines
  // `said`; `exit` < 0: killed before Blender ended.
  void task_output(const std::string& task, const std::string& said, int exit) {
    std::string text = std::string(farm::kTaskMark) + "0 on node node1\nBlender 3.4.1\n" + said;
    if (exit >= 0) text += farm::kExitMark + std::to_string(exit) + "\n";
    write_file(dir->path() / (task + ".out"), text);
  }
  // Starts a run of project a's frames 1 and 2, as one task.
  void start_one_task() {
    fake = FakeFarm();
    write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}, )" + kOneAttempt + "}");
    ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2"}}}, "run"));
  }
  static inline const std::string kOneAttempt = R"("unattended": {"retries": 0})";

  std::unique_ptr<TempWorkdir> dir;
  std::string a, b;
  FakeFarm fake;
  farm::Settings setting{"slurm", "render", "/opt/blender", 2, ""};
};

TEST_F(FarmRunTest, SubmissionIsAllOrNothing) {
  // The range as the session's queue entry words it.
  const json files = json::parse(R"({"que": {")" + b + R"j(": {"frames": "2 (1 to 3)"}}})j");
  const json que_list = {{a, {"1", "2", "5"}}, {b, "Animation"}};
  fake.refuse_after = 1;
  std::string refusal = functions::start_farm_run(fake, setting, files, que_list, "run").reason();
  EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("could not be cancelled"), std::string::npos) << refusal;
  EXPECT_EQ(fake.cancelled, std::vector<std::string>{"1"});
  EXPECT_EQ(state(), json::parse(R"({"render_state": false})"));

  // A cancel that fails is part of the refusal: those jobs may still run.
  fake = FakeFarm();
  fake.refuse_after = 1;
  fake.cancel_error = "Unable to contact slurm controller";
  refusal = functions::start_farm_run(fake, setting, files, que_list, "run").reason();
  EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("could not be cancelled and may still run: Unable to contact"), std::string::npos)
      << refusal;

  // Without a frame range recorded, an animation cannot be split.
  fake = FakeFarm();
  refusal = functions::start_farm_run(fake, setting, json::object(), que_list, "run").reason();
  EXPECT_NE(refusal.find("frame range is not known"), std::string::npos) << refusal;
  EXPECT_TRUE(fake.submitted.empty());

  fake = FakeFarm();
  EXPECT_TRUE(functions::start_farm_run(fake, setting, files, que_list, "run"));
  EXPECT_EQ(state()["render_state"], true);
  EXPECT_EQ(state()[functions::kFarmJobsKey],
            json::parse(R"({")" + a + R"(": {"job_id": "1", "blender": "/opt/blender", "range": false, "tasks": [[1, 2], [5]]}, ")" +
                        b + R"(": {"job_id": "2", "blender": "/opt/blender", "range": true, "tasks": [[1, 2], [3, 3]]}})"));
}

TEST_F(FarmRunTest, AProjectIsFinishedOnlyWhenEveryTaskHasEveryFrameOnDisk) {
  const json que_list = {{a, {"1", "2", "3", "4"}}, {b, {"1", "2"}}};
  functions::update_settings([&](json& s) { s["Que_list"] = que_list; });
  ASSERT_TRUE(functions::start_farm_run(fake, setting, settings(), que_list, "run"));

  // a: task 0 done, task 1 still running; b: task 0 done. Blender's
  // Workbench prints no "Fra:" lines and no "Saved:" line names a frame: the
  // files on disk decide.
  task_list("1_0", {{1, "a1.png"}, {2, "a2.png"}});
  frames_on_disk({"a1.png", "a2.png"});
  task_output("1_0", "Blender quit\n", 0);
  fake.running = {"1_1"};
  task_list("2_0", {{1, "b1.png"}, {2, "b2.png"}});
  frames_on_disk({"b1.png", "b2.png"});
  task_output("2_0", "", 0);
  // b wrote its frames last, but the line names a with a frame of a's own.
  fs::last_write_time(dir->path() / "a2.png", fs::file_time_type::clock::now() - std::chrono::seconds(10));
  Result<functions::FarmCheck> check = functions::check_farm_run(fake);
  ASSERT_TRUE(check) << check.reason();
  EXPECT_EQ(check.value().shares, (std::vector<std::pair<std::string, double>>{{a, 50.0}, {b, 100.0}}));
  EXPECT_EQ(settings()["finished"], json::array({b}));
  EXPECT_EQ(settings()["Que_list"], json({{a, {"1", "2", "3", "4"}}}));
  EXPECT_EQ(state()["render_state"], true);
  EXPECT_EQ(state()["rendering"], a);
  EXPECT_EQ(state()["frame"], 1);
  EXPECT_EQ(state()["percentage"], 50);

  // The farm cannot be asked: nothing changes and the check says so.
  fake.error = "Unable to contact slurm controller";
  check = functions::check_farm_run(fake);
  EXPECT_FALSE(check);
  EXPECT_NE(check.reason().find("Unable to contact"), std::string::npos);
  EXPECT_EQ(state()["render_state"], true);
  fake.error.clear();

  // a's second task ended with exit 0, its Blender saying it saved both
  // frames, but one frame file is gone.
  fake.running.clear();
  task_list("1_1", {{3, "a3.png"}, {4, "a4.png"}});
  frames_on_disk({"a3.png"});
  task_output("1_1", "Fra:3 Mem:1M\nSaved: '" + file("a3.png") + "'\nFra:4 Mem:1M\nSaved: '" + file("a4.png") + "'\n", 0);
  fs::last_write_time(dir->path() / "a3.png", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(settings()["finished"], json::array({b}));
  ASSERT_TRUE(settings()["failed"].contains(a)) << settings().dump();
  EXPECT_EQ(settings()["failed"][a].get<std::string>().rfind("task 1 (frames 3,4) wrote 1 of 2 frames, not frame 4", 0), 0u)
      << settings()["failed"][a];
  EXPECT_EQ(settings()["Que_list"], json::object());
  EXPECT_EQ(state()["render_state"], false) << "every job is over";
  EXPECT_EQ(state()["frame"], 3) << "the newest frame file that exists";
}

// What a task that is over left on disk, and why one that is not done
// failed, from the end of its output.
TEST_F(FarmRunTest, ATaskIsDoneWhenEveryFrameIsOnDiskAndOtherwiseSaysWhy) {
  const std::string attempt = std::string(farm::kTaskMark) + "0 on node node2\n";
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> listed;  // none: no list was written
    std::vector<std::string> on_disk;
    std::string said;
    int exit;            // -1: killed; -2: no output file at all
    std::string reason;  // "": done
  };
  const std::vector<Case> cases = {
      {"Workbench: no progress lines", {{1, "w1.png"}, {2, "w2.png"}}, {"w1.png", "w2.png"},
       "Blender quit\n", 0, ""},
      {"frames kept with Overwrite off", {{1, "o1.png"}, {2, "o2.png"}}, {"o1.png", "o2.png"},
       "skipping existing frame \"o1.png\"\nskipping existing frame \"o2.png\"\n", 0, ""},
      {"both views of a stereo frame", {{1, "s1_L.png"}, {1, "s1_R.png"}, {2, "s2_L.png"}, {2, "s2_R.png"}},
       {"s1_L.png", "s1_R.png", "s2_L.png", "s2_R.png"}, "", 0, ""},
      {"one movie for every frame", {{1, "m.mp4"}, {2, "m.mp4"}}, {"m.mp4"}, "Append frame 1\n", 0, ""},
      {"killed after its last frame", {{1, "k1.png"}, {2, "k2.png"}}, {"k1.png", "k2.png"}, "", -1, ""},
      {"Blender failed", {}, {}, "Error: Failed to read blend file 'a.blend': Missing DNA block\nBlender quit\n",
       1, "task 0 (frames 1,2) failed: Error: Failed to read blend file 'a.blend': Missing DNA block"},
      {"killed on its node", {{1, "k1.png"}, {2, "k2.png"}}, {"k1.png"}, "slurmstepd: error: *** JOB 1 CANCELLED ***\n",
       -1, "task 0 (frames 1,2) stopped before Blender ended"},
      {"fewer frames", {{1, "f1.png"}, {2, "f2.png"}}, {"f1.png"}, "", 0,
       "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"a frame of 0 bytes", {{1, "z1.png"}, {2, "z2.png"}}, {"z1.png"}, "", 0,
       "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"one view of a stereo frame", {{1, "v1_L.png"}, {1, "v1_R.png"}, {2, "v2_L.png"}, {2, "v2_R.png"}},
       {"v1_L.png", "v1_R.png", "v2_L.png"}, "", 0, "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"a frame the list leaves out", {{1, "l1.png"}}, {"l1.png"}, "", 0,
       "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"no list, exit 0", {}, {"n1.png", "n2.png"}, "", 0,
       "task 0 (frames 1,2) wrote 0 of 2 frames, not frame 1 (it left no list of its frame files)"},
      {"no output at all", {}, {}, "", -2, "task 0 (frames 1,2) ended without any output"},
      // Requeued after its node died: the last attempt alone tells why.
      {"requeued, the last attempt killed", {{1, "r1.png"}, {2, "r2.png"}}, {"r1.png"},
       "Error: first attempt\n" + std::string(farm::kExitMark) + "1\n" + attempt +
           "Fra:1 Mem:1M\nslurmstepd: error: *** JOB 1 CANCELLED ***\n",
       -1, "task 0 (frames 1,2) stopped before Blender ended: slurmstepd: error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_one_task();
    if (!c.listed.empty()) task_list("1_0", c.listed);
    frames_on_disk(c.on_disk);
    write_file(dir->path() / "z2.png", "");
    if (c.exit == -2) fs::remove(dir->path() / "1_0.out");
    else task_output("1_0", c.said, c.exit);
    ASSERT_TRUE(functions::check_farm_run(fake));
    const json after = settings();
    EXPECT_EQ(state()["render_state"], false);
    if (c.reason.empty()) {
      EXPECT_EQ(after["finished"], json::array({a})) << after.dump();
      EXPECT_FALSE(after.contains("failed"));
    } else {
      EXPECT_EQ(after["finished"], json::array());
      ASSERT_TRUE(after.contains("failed")) << after.dump();
      EXPECT_EQ(after["failed"][a].get<std::string>().rfind(c.reason, 0), 0u) << after["failed"][a];
    }
    for (const auto& entry : fs::directory_iterator(dir->path()))
      if (entry.path().extension() == ".png" || entry.path().extension() == ".frames") fs::remove(entry.path());
  }
}

// A task that leaves frames missing has them, and them alone, submitted
// again; the frames on disk count throughout. Once the attempts run out the
// project fails with each attempt's reason. Every attempt renders with the
// project's own settings.
TEST_F(FarmRunTest, MissingFramesAreSubmittedAgainUntilTheAttemptsRunOut) {
  functions::update_settings([](json& s) { s["unattended"] = {{"retries", 2}}; });
  const json overrides = {{"camera", "Far"}, {"resolution_percentage", 50}};
  const json files = {{"que", {{a, {{"frames", {1, 4}}, {"overrides", overrides}}}}}};
  ASSERT_TRUE(functions::start_farm_run(fake, setting, files, json{{a, {"1", "2", "3", "4"}}}, "run"));
  EXPECT_EQ(fake.submitted[0].overrides, overrides);
  // Job 1: frames 1 and 2 done; the task of 3 and 4 killed after frame 3.
  task_list("1_0", {{1, "a1.png"}, {2, "a2.png"}});
  task_list("1_1", {{3, "a3.png"}, {4, "a4.png"}});
  frames_on_disk({"a1.png", "a2.png", "a3.png"});
  task_output("1_0", "", 0);
  task_output("1_1", "slurmstepd: error: *** JOB 1 CANCELLED ***\n", -1);
  Result<functions::FarmCheck> check = functions::check_farm_run(fake);
  ASSERT_TRUE(check) << check.reason();
  ASSERT_EQ(fake.submitted.size(), 2u);
  ASSERT_EQ(fake.submitted[1].tasks.size(), 1u);
  EXPECT_EQ(fake.submitted[1].tasks[0].frames, std::vector<int>{4});
  EXPECT_FALSE(fake.submitted[1].tasks[0].range);
  EXPECT_EQ(fake.submitted[1].overrides, overrides);
  const json record = state()[functions::kFarmJobsKey][a];
  EXPECT_EQ(record["job_id"], "2");
  EXPECT_EQ(record["overrides"], overrides);
  EXPECT_EQ(record[functions::kFarmDoneBeforeKey], 3);
  ASSERT_EQ(record[functions::kFarmReasonsKey].size(), 1u);
  EXPECT_EQ(record[functions::kFarmReasonsKey][0].get<std::string>().rfind(
                "task 1 (frames 3,4) stopped before Blender ended", 0), 0u);
  EXPECT_EQ(check.value().shares, (std::vector<std::pair<std::string, double>>{{a, 75.0}}));
  EXPECT_EQ(state()["render_state"], true);
  EXPECT_FALSE(settings().contains("failed"));

  // The second and third attempts fail without frame 4.
  for (const std::string job : {"2", "3"}) {
    task_output(job + "_0", "Error: out of memory\n", 1);
    ASSERT_TRUE(functions::check_farm_run(fake));
  }
  EXPECT_EQ(fake.submitted.size(), 3u) << "three attempts, no more";
  ASSERT_TRUE(settings()["failed"].contains(a)) << settings().dump();
  const std::string why = settings()["failed"][a].get<std::string>();
  EXPECT_EQ(why.rfind("attempt 1 of 3: task 1 (frames 3,4) stopped before Blender ended", 0), 0u) << why;
  EXPECT_NE(why.find("\nattempt 3 of 3: task 0 (frames 4) failed: Error: out of memory"), std::string::npos) << why;
  EXPECT_EQ(state()["render_state"], false);

  // Another run: the frame written by the second attempt finishes the project.
  fake = FakeFarm();
  fs::remove(dir->path() / "a3.png");
  functions::update_settings([](json& s) { s.erase("failed"); });
  ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2", "3", "4"}}}, "run2"));
  ASSERT_TRUE(functions::check_farm_run(fake));
  // Split as the farm setting splits frames (here its default, one a task).
  ASSERT_EQ(fake.submitted.size(), 2u);
  ASSERT_EQ(fake.submitted[1].tasks.size(), 2u);
  EXPECT_EQ(fake.submitted[1].tasks[0].frames, std::vector<int>{3});
  EXPECT_EQ(fake.submitted[1].tasks[1].frames, std::vector<int>{4});
  task_list("2_0", {{3, "a3.png"}});
  task_list("2_1", {{4, "a4.png"}});
  frames_on_disk({"a3.png", "a4.png"});
  task_output("2_0", "", 0);
  task_output("2_1", "", 0);
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(settings()["finished"], json::array({a})) << settings().dump();
  EXPECT_FALSE(settings().contains("failed"));
  EXPECT_EQ(state()["render_state"], false);
}

// A project that cannot render with its settings fails at once, however many
// attempts are left; a finished project keeps the device that rendered it.
TEST_F(FarmRunTest, UnusableSettingsFailAtOnceAndAFinishedProjectKeepsItsDevice) {
  functions::update_settings([](json& s) { s["unattended"] = {{"retries", 2}}; });
  ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1"}}}, "run"));
  task_output("1_0", "Error: GPU rendering asked, but this Blender found no usable GPU\n" +
                         std::string(farm::kRefusedMark) + "\n", 1);
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(fake.submitted.size(), 1u) << "the same settings would fail again";
  ASSERT_TRUE(settings()["failed"].contains(a)) << settings().dump();
  EXPECT_NE(settings()["failed"][a].get<std::string>().find("no usable GPU"), std::string::npos);
  EXPECT_EQ(state()["render_state"], false);

  fake = FakeFarm();
  functions::update_settings([](json& s) { s.erase("failed"); });
  ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1"}}}, "run2"));
  write_file(dir->path() / "1_0.frames",
             json{{"frames", {{1, file("a1.png")}}}, {"device", "GPU: Quadro (OptiX)"}}.dump());
  frames_on_disk({"a1.png"});
  task_output("1_0", "", 0);
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(settings()["finished"], json::array({a})) << settings().dump();
  EXPECT_EQ(settings()["render_devices"], json({{a, "GPU: Quadro (OptiX)"}}));
}

// Stop cancels every job of the run it can: a job id that cannot be one is
// named and no longer waits, the others are cancelled; a cancel that fails
// keeps its jobs waiting for the next try.
TEST_F(FarmRunTest, StopCancelsEveryValidJobAndNamesTheOthers) {
  write_file(functions::kAppStateFile,
             R"({"render_state": true, "render_run": "r", "farm_jobs": {"/p/a.blend": {"job_id": "5"}, )"
             R"("/p/b.blend": {"job_id": "-u me"}, "/p/c.blend": {"job_id": "7"}}})");
  ASSERT_TRUE(functions::mark_farm_jobs_for_cancel());
  EXPECT_EQ(state()[functions::kFarmCancelKey], json::array({"5", "-u me", "7"}));

  fake.cancel_error = "Unable to contact slurm controller";
  EXPECT_EQ(functions::cancel_farm_jobs(fake).reason(),
            "Unable to contact slurm controller\n\"-u me\" is not a job id of the cluster and cannot be cancelled");
  EXPECT_EQ(fake.cancelled, (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(state()[functions::kFarmCancelKey], json::array({"5", "7"}));

  fake = FakeFarm();
  EXPECT_TRUE(functions::cancel_farm_jobs(fake));
  EXPECT_EQ(fake.cancelled, (std::vector<std::string>{"5", "7"}));
  EXPECT_FALSE(state().contains(functions::kFarmCancelKey));
}

// While a task runs, its list gives the frames on disk so far and the rest as
// missing, and its output is not read at all.
TEST_F(FarmRunTest, ARunningTasksFramesAreCountedFromItsList) {
  const farm::Task task{{4, 6}, true};
  task_list("1_0", {{4, "f4.png"}, {5, "f5_L.png"}, {5, "f5_R.png"}, {6, "f6.png"}});
  frames_on_disk({"f4.png", "f5_L.png", "f6.png"});
  farm::TaskOutcome running = farm::examine_task(file("1_0.frames"), file("no such output"), task, 0, false);
  EXPECT_FALSE(running.ok);
  EXPECT_EQ(running.reason, "");
  EXPECT_EQ(running.missing, std::vector<int>{5});
  EXPECT_EQ(running.saved, (std::vector<std::pair<std::string, int>>{
                               {file("f4.png"), 4}, {file("f5_L.png"), 5}, {file("f6.png"), 6}}));
  // Without a list nothing is known to be on disk.
  running = farm::examine_task(file("no list"), file("no such output"), task, 0, false);
  EXPECT_EQ(running.missing, (std::vector<int>{4, 5, 6}));
  EXPECT_TRUE(running.saved.empty());
  // A list that is not one counts as none.
  write_file(dir->path() / "bad.frames", R"({"frames": [[4, 5], "x"]})");
  EXPECT_EQ(farm::examine_task(file("bad.frames"), "", task, 0, false).missing, (std::vector<int>{4, 5, 6}));
}

// Outputs that would cost a check dearly are read only as far as they must:
// a FIFO named like the output is never opened (the check would wait for a
// writer for good), and of a huge output only the end is read.
TEST_F(FarmRunTest, OddOrHugeOutputsAreReadOnlyAtTheirEnd) {
  const farm::Task task{{1, 2}, false};
  ASSERT_EQ(mkfifo(file("fifo.out").c_str(), 0600), 0);
  EXPECT_EQ(farm::examine_task(file("no list"), file("fifo.out"), task, 0, true).reason.rfind(
                "task 0 (frames 1,2) ended without any output", 0),
            0u);
  ASSERT_EQ(mkfifo(file("fifo.frames").c_str(), 0600), 0);
  EXPECT_EQ(farm::examine_task(file("fifo.frames"), "", task, 0, false).missing, (std::vector<int>{1, 2}));

  // 200 MB, most of it a hole: an error line at the start, and the last
  // attempt's lines at the end. Only the end counts.
  {
    std::ofstream out(file("big.out"), std::ios::binary);
    out << "Error: an early line\n";
  }
  fs::resize_file(file("big.out"), 200u << 20);
  {
    std::ofstream out(file("big.out"), std::ios::binary | std::ios::app);
    out << "\nFra:1 Mem:1M\nthe last words\n" << farm::kExitMark << "7\n";
  }
  const farm::TaskOutcome big = farm::examine_task(file("no list"), file("big.out"), task, 0, true);
  EXPECT_EQ(big.reason, "task 0 (frames 1,2) failed: the last words");
}

// While none of the run's tasks runs, the check says why they wait.
TEST_F(FarmRunTest, WaitingTasksGiveTheSchedulersReason) {
  ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2", "3"}}}, "run"));
  fake.waiting = {{"1_0", "PartitionDown"}, {"1_1", "PartitionDown"}};
  EXPECT_EQ(functions::check_farm_run(fake).value().waiting, "PartitionDown");
  fake.waiting = {{"1_1", "Resources"}};
  fake.running = {"1_0"};
  EXPECT_EQ(functions::check_farm_run(fake).value().waiting, "");
  EXPECT_EQ(state()["render_state"], true);
}

// Job ids come back from the app state file; one that is not Slurm's never
// reaches a command line (Stop's side: SlurmCancel).
TEST(SlurmJobIds, AnythingButANumberIsRefusedBeforeAnyCommandRuns) {
  farm::SlurmFarm slurm(farm::Settings{"slurm", "", "blender", 1, ""});
  for (const std::string id : {"-u", "--user=someone", "12 13", "", "7;8"}) {
    SCOPED_TRACE(id);
    farm::Job job{"/p/a.blend", "blender", farm::split_frames({1}, 1, false)};
    EXPECT_NE(slurm.state(job, id).reason().find("is not a Slurm job id"), std::string::npos);
  }
}

// Whatever squeue answers, a job's state has one entry per task, in order,
// or an error and none: the status check indexes it by task.
TEST(SlurmState, OneEntryPerTaskWhateverSqueueLists) {
  TempWorkdir dir(false);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (dir.path().string() + ":" + path).c_str(), 1);
  farm::SlurmFarm slurm(farm::Settings{"slurm", "", "blender", 1, ""});
  const farm::Job job{"/p/a.blend", "blender", farm::split_frames({1, 2, 3}, 1, false)};
  using farm::TaskState;
  struct Case {
    std::string name, output;
    int exit_status;
    std::vector<TaskState> states;  // none: an error
  };
  const std::vector<Case> cases = {
      {"some tasks listed, others and strangers mixed in",
       "2|RUNNING|node1|None\nslurm_load_jobs warning\n7|PENDING||Resources\n"
       "N/A|PENDING||None\n0|PENDING||Priority\n-1|RUNNING|node2|None\n",
       0, {TaskState::waiting, TaskState::over, TaskState::running}},
      {"every task listed twice", "0|PENDING||None\n1|PENDING||None\n2|RUNNING|n|None\n"
       "0|RUNNING|n|None\n1|RUNNING|n|None\n2|RUNNING|n|None\n",
       0, {TaskState::running, TaskState::running, TaskState::running}},
      {"nothing listed", "", 0, {TaskState::over, TaskState::over, TaskState::over}},
      {"a job the controller forgot", "slurm_load_jobs error: Invalid job id specified\n", 1,
       {TaskState::over, TaskState::over, TaskState::over}},
      {"squeue fails", "slurm_load_jobs error: Unable to contact slurm controller\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "squeue",
               "#!/bin/sh\nprintf '" + c.output + "'\nexit " + std::to_string(c.exit_status) + "\n");
    fs::permissions(dir.path() / "squeue", fs::perms::owner_all);
    const Result<std::vector<farm::TaskStatus>> status = slurm.state(job, "42");
    std::vector<TaskState> states;
    if (status)
      for (const auto& task : status.value()) states.push_back(task.state);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(status.ok(), !c.states.empty()) << status.reason();
  }
  setenv("PATH", path.c_str(), 1);
}

// Client commands that stand in for Slurm's, on PATH for one test: each
// records its arguments (one a line) in <name>.args beside it.
class FakeSlurmCommands {
 public:
  FakeSlurmCommands() : path_(std::getenv("PATH")) {
    setenv("PATH", (dir_.path().string() + ":" + path_).c_str(), 1);
  }
  ~FakeSlurmCommands() {
    setenv("PATH", path_.c_str(), 1);
    farm::set_command_time_limit(std::chrono::seconds(20));
  }
  // `name` runs the shell text `body` after recording its arguments.
  void set(const std::string& name, const std::string& body) {
    const fs::path script = dir_.path() / name;
    write_file(script, "#!/bin/sh\nfor a do echo \"$a\"; done >> '" + args_file(name).string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::remove(args_file(name));
  }
  std::string args(const std::string& name) const {
    return fs::exists(args_file(name)) ? read_file(args_file(name)) : "";
  }
  fs::path args_file(const std::string& name) const { return dir_.path() / (name + ".args"); }

 private:
  TempWorkdir dir_{false};
  std::string path_;
};

// The option guard reads extra options as sbatch does.
TEST(SlurmOptions, RefusesWhatTheProgramSetsOrWhatWouldBlockHoweverItIsWritten) {
  const std::string set = "is set by the program";
  const std::string waits = "would make sbatch wait for the whole job";
  struct Case {
    std::string options, refused, why;
  };
  const std::vector<Case> cases = {
      {"--time=10 --mem=2G -A lab --account=x --qos low", "", ""},
      {"--arr=0-3", "--arr=0-3", set},
      {"--out=/x/o.log", "--out=/x/o.log", set},
      {"--output /x", "--output", set},
      {"--chd=/tmp", "--chd=/tmp", set},
      {"--work=/tmp", "--work=/tmp", set},
      {"--wr=true", "--wr=true", set},
      {"--pars", "--pars", set},
      {"--comm=mine", "--comm=mine", set},
      {"--wait", "--wait", waits},
      {"-H --wait --time=1", "--wait", waits},
      {"-W", "-W", waits},
      {"-vW", "-vW", waits},
      {"-vo/path", "-vo/path", set},
      {"-Hvo", "-Hvo", set},
      {"-D/tmp", "-D/tmp", set},
      {"-a0-3", "-a0-3", set},
      // A value is no option, and a cluster ends at an option that takes one.
      {"-p -o", "", ""},
      {"-J -W", "", ""},
      {"--partition --wait", "", ""},
      {"-pWo", "", ""},
      {"--job-name=-W --comment-not-an-option", "", ""},
      // Long options that only begin like one the program sets; an
      // ambiguous beginning (--wai: --wait or --wait-all-nodes) sbatch
      // refuses itself.
      {"--wait-all-nodes=1 --wai --w=1 --error=e.log --mem-per-cpu=1G", "", ""},
      {"--time=5 --hold --array=1", "--array=1", set},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const farm::RefusedOption got = farm::refused_option(c.options);
    EXPECT_EQ(got.option, c.refused);
    EXPECT_EQ(got.why, c.why);
  }
}

// Stop cancels every job it can: a bad id is skipped and named, the others
// go to one scancel, and its failure is kept.
TEST(SlurmCancel, CancelsEveryValidJobAndNamesTheBadIds) {
  FakeSlurmCommands commands;
  farm::SlurmFarm slurm(farm::Settings{"slurm", "", "blender", 1, ""});
  struct Case {
    std::vector<std::string> ids;
    std::string scancel;  // the shell text of scancel
    std::string args;     // what scancel was given; "": not run
    std::string reason;   // "": success
  };
  const std::vector<Case> cases = {
      {{"5", "7"}, "exit 0", "5\n7\n", ""},
      {{"5", "-u", "7"}, "exit 0", "5\n7\n", "\"-u\" is not a Slurm job id, not cancelled"},
      {{"x y", "--user=me"}, "exit 0", "", "\"x y\", \"--user=me\" are not Slurm job ids, not cancelled"},
      {{"5"}, "echo 'scancel: error: Kill job error on job id 5: Job/step already completing or completed'; exit 1",
       "5\n", ""},
      {{"5", ""}, "echo 'scancel: error: Unable to contact slurm controller'; exit 1", "5\n",
       "scancel: error: Unable to contact slurm controller; \"\" is not a Slurm job id, not cancelled"},
      {{}, "exit 0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    commands.set("scancel", c.scancel);
    const Outcome cancelled = slurm.cancel(c.ids);
    EXPECT_EQ(commands.args("scancel"), c.args);
    EXPECT_EQ(cancelled.reason(), c.reason);
  }
}

// A submission whose sbatch gave no job id is looked up by its own comment
// before it counts as refused: sbatch may have been ended at the time limit,
// or lost the controller's answer, after the job was created.
TEST(SlurmSubmit, ASubmissionWithoutAnAnswerIsLookedUpByItsComment) {
  TempWorkdir dir(false);
  FakeSlurmCommands commands;  // its folder is the working directory
  write_file(farm::kSettingsModule, "import bpy\n");
  farm::set_command_time_limit(std::chrono::milliseconds(500));
  farm::SlurmFarm slurm(farm::Settings{"slurm", "", "blender", 1, ""});
  const farm::Job job{"/p/a.blend", "blender", farm::split_frames({1, 2}, 1, false)};
  // squeue lists other jobs and, when `listed`, the one of this submission.
  auto squeue = [&](bool listed) {
    std::string body = "echo '12|render-manager:0123'\necho '13|'\n";
    if (listed)
      body += "echo \"42|$(grep -- --comment= '" + commands.args_file("sbatch").string() + "' | cut -d= -f2)\"\n";
    commands.set("squeue", body);
  };
  struct Case {
    std::string name, sbatch;
    bool listed;
    std::string squeue;  // "": the squeue above
    std::string id, reason;
  };
  const std::vector<Case> cases = {
      {"answered", "echo 'sbatch: warning: x'; echo '41;render_test'", false, "", "41", ""},
      {"ended at the time limit after the job was created", "sleep 5", true, "", "42", ""},
      {"the answer lost", "echo 'sbatch: error: Socket timed out on send/recv operation'; exit 1", true, "",
       "42", ""},
      {"refused", "echo 'sbatch: error: invalid partition specified: rendr'; exit 1", false, "", "",
       "sbatch: error: invalid partition specified: rendr"},
      {"no answer, and no job", "sleep 5", false, "", "",
       "the cluster did not answer \"sbatch\" within 500 ms"},
      {"no answer, and nobody to ask", "sleep 5", false, "echo 'squeue: error: Unable to contact slurm controller'; exit 1",
       "", "the cluster did not answer \"sbatch\" within 500 ms; whether the cluster took the job anyway could "
       "not be checked: squeue: error: Unable to contact slurm controller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commands.set("sbatch", c.sbatch);
    if (c.squeue.empty()) squeue(c.listed);
    else commands.set("squeue", c.squeue);
    const Result<std::string> submitted = slurm.submit(job);
    EXPECT_EQ(submitted.reason(), c.reason);
    if (submitted) EXPECT_EQ(submitted.value(), c.id);
  }
  // A status check that the cluster does not answer in time fails so.
  commands.set("squeue", "sleep 5");
  EXPECT_EQ(slurm.state(job, "42").reason(), "the cluster did not answer \"squeue\" within 500 ms");
  // Without the settings module no task could render the project as this
  // computer would: nothing is submitted.
  fs::remove(farm::kSettingsModule);
  commands.set("sbatch", "echo 43");
  EXPECT_EQ(slurm.submit(job).reason(), "cannot read render_settings.py in the program's folder");
}

// A farm run outlives the program that started it: opening the program keeps
// its flag, its jobs and the list, enables Stop, and keeps the choice of the
// farm while it runs; Stop lowers the flag even when the farm cannot be
// reached, and says that the jobs may still run.
class FarmRunAtStart : public AppTest {
 protected:
  void before_start() override {
    write_file("settings.json",
               R"({"blend_app": "", "Que_list": {"/p/a.blend": ["1"]}, "que": {}, "finished": [], )"
               R"("farm": {"kind": "slurm", "partition": "", "blender": "/opt/blender", )"
               R"("frames_per_task": 1, "sbatch_options": ""}})");
    write_file("app_state.json", kState);
  }
  static inline const std::string kState =
      R"({"render_state": true, "render_run": "r1", "rendering": "", "farm_jobs": {"/p/a.blend": )"
      R"({"job_id": "41", "blender": "/opt/blender", "range": false, "tasks": [[1]]}}})";
};

TEST_F(FarmRunAtStart, KeepsTheRunAndStopOrClearAllEndItEvenWithoutAFarm) {
  EXPECT_EQ(read_file("app_state.json"), kState);
  EXPECT_EQ(read_json_file("settings.json")["Que_list"], json({{"/p/a.blend", {"1"}}}));
  const std::string stop = testing_support::page::stop_button();
  EXPECT_EQ(tk::cget(stop, "state"), "normal");

  functions::open_preferences(".");
  const std::string farm = functions::kPreferencesDialog + ".farm";
  tk::call({farm + ".local", "invoke"});
  tk::call({farm + ".apply", "invoke"});
  EXPECT_EQ(tk::cget(farm + ".note", "text"),
            "A render is running. Stop it before changing where Render runs.");
  EXPECT_EQ(read_json_file("settings.json")["farm"]["kind"], "slurm");
  tk::destroy(functions::kPreferencesDialog);

  // No scancel to be found: the jobs cannot be cancelled. Stop and Clear All
  // lower the flag all the same, and say so.
  const std::string path = std::getenv("PATH");
  for (const bool clear_all : {false, true}) {
    SCOPED_TRACE(clear_all ? "Clear All" : "Stop");
    write_file("app_state.json", kState);
    dialogs.calls.clear();
    dialogs.answer("tk_messageBox", "yes");  // Clear All asks first
    setenv("PATH", workdir->path().c_str(), 1);
    testing_support::page::press(
        clear_all ? testing_support::page::with_text(testing_support::page::button_row(), "Clear All")
                  : stop);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(read_json_file("app_state.json")["render_state"], false);
    const auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().option("-title"), "Farm Error");
    EXPECT_NE(boxes.back().option("-message").find("\"scancel\" could not be started"), std::string::npos)
        << boxes.back().option("-message");
  }
}

}  // namespace

// A scheduler that does not answer never holds the window: start-up, Check
// Status and Stop return while its commands still wait, no check queues up
// behind the one under way, and what the scheduler says at last is shown.
class FarmThatDoesNotAnswer : public FarmRunAtStart {
 protected:
  void before_start() override {
    FarmRunAtStart::before_start();
    fs::remove(calls);
    fs::remove(release);
    const fs::path bin = workdir->path() / "bin";
    fs::create_directories(bin);
    for (const std::string command : {"squeue", "scancel"}) {
      write_file(bin / command, "#!/bin/sh\necho " + command + " >> '" + calls.string() +
                                    "'\nwhile [ ! -e '" + release.string() +
                                    "' ]; do sleep 0.05; done\n"
                                    "[ " + command + " = squeue ] && echo '0|RUNNING|node1|None'\nexit 0\n");
      fs::permissions(bin / command, fs::perms::owner_all);
    }
    path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  }
  void TearDown() override {
    write_file(release, "");
    FarmRunAtStart::TearDown();
    setenv("PATH", path.c_str(), 1);
    fs::remove(calls);
    fs::remove(release);
  }
  fs::path calls = fs::temp_directory_path() / ("farm_calls_" + std::to_string(getpid()));
  fs::path release = fs::temp_directory_path() / ("farm_release_" + std::to_string(getpid()));
  std::string path;
};

TEST_F(FarmThatDoesNotAnswer, TheWindowGoesOnAndShowsTheAnswersWhenTheyCome) {
  namespace page = testing_support::page;
  using functions::background_work::in_flight;
  // Start-up is over; its check still waits for squeue.
  EXPECT_EQ(in_flight(), 1u);
  for (int i = 0; i < 2; ++i) {
    tk::call({page::check_status_button(), "invoke"});
    tk::update();
  }
  EXPECT_EQ(in_flight(), 1u) << "a check started behind the one under way";
  tk::call({page::stop_button(), "invoke"});
  tk::update();
  EXPECT_FALSE(page::render_flag());
  EXPECT_EQ(tk::cget(page::stop_button(), "state"), "disabled");
  EXPECT_EQ(read_json_file("app_state.json")[functions::kFarmCancelKey], json::array({"41"}));
  EXPECT_EQ(in_flight(), 2u) << "the check and the cancel";

  write_file(release, "");
  page::wait_for_background_work();
  EXPECT_EQ(read_file(calls), "squeue\nscancel\n");
  const json state = read_json_file("app_state.json");
  EXPECT_FALSE(state.contains(functions::kFarmCancelKey)) << state.dump();
  EXPECT_EQ(state["render_state"], false) << "the check that answered after Stop changed nothing";
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
}
