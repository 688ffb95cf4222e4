// The farm side without a cluster: how frames are split into tasks, the
// sbatch command line, the batch script every task runs, and how a status
// check reads tasks that are over (with a farm whose answers the test sets).
#include "app_fixture.h"
#include "core/platform.h"
#include "core/slurm_farm.h"
#include "functions/farm_render.h"
#include "functions/farm_worker.h"
#include "functions/preferences.h"
#include "functions/working_files.h"
#include "render_page_driver.h"
#include "tk/tk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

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
  EXPECT_EQ(farm::SlurmFarm(s).submit_command(job),
            (std::vector<std::string>{"sbatch", "--parsable", "--job-name=shot", "--array=0-1",
                                      "--chdir=/srv/my 100% $(x)",
                                      "--output=/srv/my 100%% $(x)/slurm-%A_%a.out",
                                      "--partition=render", "--time=10", "--mem=2G",
                                      farm::kTaskScript, "/opt/blender 3/blender",
                                      "/srv/my 100% $(x)/shot.blend", "range", "1..3", "4..5"}));
  s.partition = "";
  job.tasks = farm::split_frames({2, 9, 4}, 2, false);
  std::vector<std::string> argv = farm::SlurmFarm(s).submit_command(job);
  EXPECT_EQ(std::vector<std::string>(argv.end() - 3, argv.end()),
            (std::vector<std::string>{"frames", "2,9", "4"}));
  EXPECT_EQ(std::count_if(argv.begin(), argv.end(),
                          [](const std::string& a) { return a.rfind("--partition", 0) == 0; }),
            0);
}

// The batch script run as a node would run it, with a Blender that prints
// its arguments: each task gets its own frames, and no text is evaluated.
TEST(SlurmTaskScript, RunsBlendersOwnCommandLineForItsTask) {
  TempWorkdir dir(false);
  write_file(dir.path() / "task.sh", farm::task_script_text());
  write_file(dir.path() / "blender", "#!/bin/sh\nfor a do echo \"[$a]\"; done\nexit 3\n");
  fs::permissions(dir.path() / "blender", fs::perms::owner_all);
  const std::string project = "/p/$(touch pwned) `x` *.blend";
  struct Case {
    std::string mode, task;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"range", "0", "[-b]\n[" + project + "]\n[-t]\n[1]\n[-s]\n[-3]\n[-e]\n[2]\n[-a]\n"},
      {"range", "1", "[-b]\n[" + project + "]\n[-t]\n[1]\n[-s]\n[3]\n[-e]\n[4]\n[-a]\n"},
      {"frames", "1", "[-b]\n[" + project + "]\n[-t]\n[1]\n[--render-frame]\n[3..4]\n"},
  };
  for (const auto& c : cases) {
    setenv("SLURM_ARRAY_TASK_ID", c.task.c_str(), 1);
    setenv("SLURMD_NODENAME", "nodeX", 1);
    setenv("SLURM_CPUS_ON_NODE", "1", 1);
    Result<platform::Captured> run = platform::run_and_capture(
        {"sh", (dir.path() / "task.sh").string(), (dir.path() / "blender").string(), project,
         c.mode, "-3..2", "3..4"});
    ASSERT_TRUE(run) << run.reason();
    EXPECT_EQ(run.value().exit_status, 3) << "Blender's exit status is the task's";
    EXPECT_EQ(run.value().output, "render_manager: task " + c.task + " on node nodeX\n" + c.expected +
                              farm::kExitMark + "3\n");
  }
  setenv("SLURM_ARRAY_TASK_ID", "5", 1);
  EXPECT_EQ(platform::run_and_capture({"sh", (dir.path() / "task.sh").string(), "b", "p", "frames", "1"})
                .value()
                .exit_status,
            1);
  unsetenv("SLURM_ARRAY_TASK_ID");
  unsetenv("SLURMD_NODENAME");
  unsetenv("SLURM_CPUS_ON_NODE");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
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
    return {};
  }
  bool is_job_id(const std::string& id) const override { return id.find_first_not_of("0123456789") == std::string::npos; }
  std::string task_log(const farm::Job& job, const std::string& id, size_t index) override {
    return (fs::path(job.project).parent_path() / (id + "_" + std::to_string(index) + ".out")).string();
  }
  std::vector<farm::Job> submitted;
  std::vector<std::string> cancelled;
  std::set<std::string> running;
  std::map<std::string, std::string> waiting;  // task -> the scheduler's reason
  std::string error;
  int refuse_after = -1;
};

class FarmRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<TempWorkdir>(false);
    write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}, "que": {}})");
    write_file(functions::kAppStateFile, R"({"render_state": false})");
    a = (dir->path() / "a.blend").string();
    b = (dir->path() / "b.blend").string();
  }
  json settings() { return read_json_file(functions::kSettingsFile); }
  json state() { return read_json_file(functions::kAppStateFile); }
  // A task's output as the batch script leaves it; `exit` < 0: killed.
  void task_output(const std::string& name, const std::vector<std::pair<int, std::string>>& frames,
                   int exit, const std::string& said = "") {
    std::string text = "render_manager: task 0 on node node1\nBlender 3.4.1\n";
    for (const auto& [frame, file] : frames) {
      text += "Fra:" + std::to_string(frame) + " Mem:1M | Rendering\n";
      text += "Saved: '" + (dir->path() / file).string() + "'\n";
      write_file(dir->path() / file, "png");
    }
    text += said;
    if (exit >= 0) text += farm::kExitMark + std::to_string(exit) + "\n";
    write_file(dir->path() / name, text);
  }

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
  EXPECT_EQ(fake.cancelled, std::vector<std::string>{"1"});
  EXPECT_EQ(state(), json::parse(R"({"render_state": false})"));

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

TEST_F(FarmRunTest, AProjectIsFinishedOnlyWhenEveryTaskWroteEveryFrame) {
  const json que_list = {{a, {"1", "2", "3", "4"}}, {b, {"1", "2"}}};
  functions::update_settings([&](json& s) { s["Que_list"] = que_list; });
  ASSERT_TRUE(functions::start_farm_run(fake, setting, settings(), que_list, "run"));

  // a: task 0 done, task 1 still running; b: task 0 done.
  task_output("1_0.out", {{1, "a1.png"}, {2, "a2.png"}}, 0);
  fake.running = {"1_1"};
  task_output("2_0.out", {{1, "b1.png"}, {2, "b2.png"}}, 0);
  Result<functions::FarmCheck> check = functions::check_farm_run(fake);
  ASSERT_TRUE(check) << check.reason();
  EXPECT_EQ(check.value().shares, (std::vector<std::pair<std::string, double>>{{a, 50.0}, {b, 100.0}}));
  EXPECT_EQ(settings()["finished"], json::array({b}));
  EXPECT_EQ(settings()["Que_list"], json({{a, {"1", "2", "3", "4"}}}));
  EXPECT_EQ(state()["render_state"], true);
  EXPECT_EQ(state()["rendering"], a);
  EXPECT_EQ(state()["percentage"], 50);

  // The farm cannot be asked: nothing changes and the check says so.
  fake.error = "Unable to contact slurm controller";
  check = functions::check_farm_run(fake);
  EXPECT_FALSE(check);
  EXPECT_NE(check.reason().find("Unable to contact"), std::string::npos);
  EXPECT_EQ(state()["render_state"], true);
  fake.error.clear();

  // a's second task ended with exit 0 but one frame file is gone.
  fake.running.clear();
  task_output("1_1.out", {{3, "a3.png"}, {4, "a4.png"}}, 0);
  fs::remove(dir->path() / "a4.png");
  fs::last_write_time(dir->path() / "a3.png", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(settings()["finished"], json::array({b}));
  ASSERT_TRUE(settings()["failed"].contains(a)) << settings().dump();
  EXPECT_NE(settings()["failed"][a].get<std::string>().find("a4.png is missing"), std::string::npos);
  EXPECT_EQ(settings()["Que_list"], json::object());
  EXPECT_EQ(state()["render_state"], false) << "every job is over";
  EXPECT_EQ(state()["frame"], 3) << "the newest frame file that exists";
}

TEST_F(FarmRunTest, TasksThatDidNotEndWellGiveTheReason) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> frames;
    int exit;
    std::string said, reason;
  };
  const std::vector<Case> cases = {
      {"blender failed", {}, 1, "Error: Failed to read blend file 'a.blend': Missing DNA block\nBlender quit\n",
       "task 0 (frames 1,2) failed: Error: Failed to read blend file 'a.blend': Missing DNA block"},
      {"killed on its node", {{1, "k1.png"}}, -1, "slurmstepd: error: *** JOB 1 CANCELLED ***\n",
       "task 0 (frames 1,2) stopped before Blender ended"},
      {"fewer frames", {{1, "f1.png"}}, 0, "", "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"one frame saved twice, the other never", {{1, "d1_L.png"}, {1, "d1_R.png"}}, 0, "",
       "task 0 (frames 1,2) wrote 1 of 2 frames, not frame 2"},
      {"no output at all", {}, -2, "", "task 0 (frames 1,2) ended without any output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeFarm();
    write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}})");
    ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2"}}}, "run"));
    if (c.exit != -2) task_output("1_0.out", c.frames, c.exit, c.said);
    else fs::remove(dir->path() / "1_0.out");
    ASSERT_TRUE(functions::check_farm_run(fake));
    const json after = settings();
    EXPECT_EQ(after["finished"], json::array());
    ASSERT_TRUE(after.contains("failed")) << after.dump();
    EXPECT_EQ(after["failed"][a].get<std::string>().rfind(c.reason, 0), 0u) << after["failed"][a];
    EXPECT_EQ(state()["render_state"], false);
  }
}

// Outputs that read differently but show every frame on disk: a task that
// Slurm requeued after its node died (the same file holds both attempts),
// and frames that Blender skipped because they exist (the scene's Overwrite
// off).
TEST_F(FarmRunTest, ATaskIsDoneWhenItsLastAttemptAccountsForEveryFrame) {
  const std::string saved1 = (dir->path() / "s1.png").string(), saved2 = (dir->path() / "s2.png").string();
  write_file(saved1, "png");
  write_file(saved2, "png");
  const std::string attempt = std::string(farm::kTaskMark) + "0 on node node1\n";
  const std::string exit0 = std::string(farm::kExitMark) + "0\n";
  struct Case {
    std::string name, output;
  };
  const std::vector<Case> cases = {
      {"requeued", attempt + "Fra:1 Mem:1M\nSaved: '" + saved1 + "'\n" +  // killed here
                       attempt + "Fra:1 Mem:1M\nSaved: '" + saved1 + "'\nFra:2 Mem:1M\nSaved: '" +
                       saved2 + "'\n" + exit0},
      {"overwrite off", attempt + "skipping existing frame \"" + saved1 + "\"\nFra:2 Mem:1M\nSaved: '" +
                            saved2 + "'\n" + exit0},
      {"all skipped", attempt + "skipping existing frame \"" + saved1 + "\"\nskipping existing frame \"" +
                          saved2 + "\"\n" + exit0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeFarm();
    write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}})");
    ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2"}}}, "run"));
    write_file(dir->path() / "1_0.out", c.output);
    ASSERT_TRUE(functions::check_farm_run(fake));
    EXPECT_EQ(settings()["finished"], json::array({a})) << settings().dump();
    EXPECT_FALSE(settings().contains("failed"));
  }
  // The last attempt alone counts: one killed after the first attempt ended
  // well is not done.
  write_file(functions::kSettingsFile, R"({"finished": [], "Que_list": {}})");
  fake = FakeFarm();
  ASSERT_TRUE(functions::start_farm_run(fake, setting, json::object(), json{{a, {"1", "2"}}}, "run"));
  write_file(dir->path() / "1_0.out", cases[0].output + attempt + "Fra:1 Mem:1M\n");
  ASSERT_TRUE(functions::check_farm_run(fake));
  EXPECT_EQ(settings()["finished"], json::array());
  EXPECT_NE(settings()["failed"][a].get<std::string>().find("stopped before Blender ended"), std::string::npos);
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
// reaches a command line.
TEST(SlurmJobIds, AnythingButANumberIsRefusedBeforeAnyCommandRuns) {
  farm::SlurmFarm slurm(farm::Settings{"slurm", "", "blender", 1, ""});
  for (const std::string id : {"-u", "--user=someone", "12 13", "", "7;8"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(slurm.cancel({"5", id}).reason().find("is not a Slurm job id"), std::string::npos);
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
  using functions::farm_worker::in_flight;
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
  page::wait_for_farm();
  EXPECT_EQ(read_file(calls), "squeue\nscancel\n");
  const json state = read_json_file("app_state.json");
  EXPECT_FALSE(state.contains(functions::kFarmCancelKey)) << state.dump();
  EXPECT_EQ(state["render_state"], false) << "the check that answered after Stop changed nothing";
  EXPECT_TRUE(dialogs.calls_of("tk_messageBox").empty());
}
