// Renders on a real Slurm cluster: the private two-node cluster that the
// suite starts (tests/slurm/private_cluster.sh; SLURM_CONF names it), real
// Blender on the nodes, and the program driven through its own page: add,
// tick, frame selection, Render, Check status, Stop.
#include "app_fixture.h"
#include "functions/widget_addresses.h"
#include "blend_files.h"
#include "core/farm_records.h"
#include "core/pictures.h"
#include "core/platform.h"
#include "core/slurm_farm.h"
#include "functions/farm_render.h"
#include "functions/background_work.h"
#include "functions/preferences.h"
#include "functions/session.h"
#include "functions/working_files.h"
#include "render_page_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace addresses = functions::addresses;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using namespace testing_support::page;

namespace {

// Runs a command of the cluster's client; what it printed, and whether it
// succeeded.
struct Said {
  bool ok = false;
  std::string output;
};
Said cluster(const std::vector<std::string>& argv) {
  const Result<platform::Captured> run = platform::run_and_capture(argv);
  if (!run) return {false, run.reason()};
  return {run.value().exit_status == 0, run.value().output};
}

std::vector<std::string> cluster_jobs() {
  const Said run = cluster({"squeue", "--noheader", "--array", "--format=%i %T %N"});
  if (!run.ok) throw std::runtime_error("squeue failed: " + run.output);
  std::vector<std::string> jobs;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) jobs.push_back(line);
  return jobs;
}

bool wait_until_cluster_idle(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cluster_jobs().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class SlurmFarmTest : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("SLURM_CONF"), nullptr) << "the private cluster is not set up";
    AppTest::SetUp();
    blender = find_blender();
    ASSERT_FALSE(blender.empty()) << "these tests need Blender on PATH";
    projects = workdir->path() / "projects";
    // Adding a project runs the extractor in this computer's Blender.
    functions::update_settings([&](json& s) { s["blend_app"] = blender; });
    use_farm("render", 2);
  }

  void TearDown() override {
    // A controller that a test stopped answers again, even when the test failed.
    cluster({PRIVATE_CLUSTER, "resume", fs::path(std::getenv("SLURM_CONF")).parent_path().string()});
    // Whatever a test left on the cluster goes before the next test starts.
    std::vector<std::string> cancel = {"scancel"};
    for (const auto& job : cluster_jobs()) cancel.push_back(job.substr(0, job.find_first_of("_ ")));
    if (cancel.size() > 1) cluster(cancel);
    cluster({"scontrol", "update", "nodename=node1,node2", "state=resume"});
    cluster({"scontrol", "update", "partitionname=render", "state=up"});
    EXPECT_TRUE(wait_until_cluster_idle(60s)) << "jobs still on the cluster after the test";
    AppTest::TearDown();
  }

  // Chooses the private cluster in Edit > Preferences.
  void use_farm(const std::string& partition, int frames_per_task) {
    std::string bar = tk::cget(".", "menu");
    tk::call({tk::call({bar, "entrycget", "Edit", "-menu"}), "invoke", "Preferences"});
    tk::update();
    const std::string farm = functions::kPreferencesDialog + ".farm";
    tk::call({farm + ".slurm", "invoke"});
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"partition", partition}, {"blender", blender},
          {"frames_per_task", std::to_string(frames_per_task)}, {"sbatch_options", ""}}) {
      tk::call({farm + "." + name, "delete", "0", "end"});
      tk::call({farm + "." + name, "insert", "0", value});
    }
    tk::call({farm + ".apply", "invoke"});
    EXPECT_EQ(tk::cget(farm + ".note", "text"), "Saved.");
    tk::call({functions::kPreferencesDialog + ".close", "invoke"});
    tk::update();
  }

  json settings() const { return read_json_file(workdir->path() / functions::kSettingsFile); }
  json app_state() const { return read_json_file(workdir->path() / functions::kAppStateFile); }
  void add(const fs::path& path) { add_project(dialogs, path); }
  std::set<std::string> rendered() const { return pictures_under(projects); }

  // What the tasks' output files say: every frame file Blender saved (as
  // often as it was saved) and the nodes the tasks ran on.
  void read_task_logs(std::multiset<std::string>& saved, std::set<std::string>& nodes) const {
    const std::regex node_line("render_manager: task [0-9]+ on node (\\S+)");
    for (const auto& entry : fs::recursive_directory_iterator(projects)) {
      if (entry.path().extension() != ".out") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, node_line)) nodes.insert(m[1]);
        if (line.rfind("Saved: '", 0) == 0)
          saved.insert(fs::path(line.substr(8, line.size() - 9)).lexically_relative(projects).generic_string());
      }
    }
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& call : dialogs.calls_of("tk_messageBox")) out.push_back(call.option("-message"));
    return out;
  }

  // Turns `project` into a Workbench scene, whose renders print no "Fra:"
  // lines.
  void use_workbench(const fs::path& project) {
    const Result<int> saved = platform::run_and_wait(
        {blender, "-b", project.string(), "--python-expr",
         "import bpy; bpy.context.scene.render.engine = 'BLENDER_WORKBENCH'; bpy.ops.wm.save_mainfile()"});
    ASSERT_TRUE(saved && saved.value() == 0) << "cannot make a Workbench scene";
  }

  // The job that the run recorded for `project`.
  std::pair<farm::Job, std::string> recorded_job(const fs::path& project) const {
    const json record = app_state()[functions::kFarmJobsKey][project.string()];
    std::optional<farm::Job> job = farm::job_from(project.string(), record);
    if (!job) throw std::runtime_error("no job recorded for " + project.string());
    return {*job, record["job_id"].get<std::string>()};
  }

  std::string blender;
  fs::path projects;
};

TEST_F(SlurmFarmTest, RendersAFrameListAndAnAnimationOnBothNodes) {
  const fs::path a = projects / "a.blend";
  const fs::path b = projects / "b.blend";
  make_blend_files(blender, {{a, 6, "//render_a/frame_"}, {b, 5, "//render_b/frame_"}});
  add(a);
  add(b);
  press(row_widget("check_btn", 1));
  press(row_widget("check_btn", 2));
  choose_frames(1, "1,3,4");

  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  EXPECT_TRUE(render_flag());
  EXPECT_EQ(tk::cget(stop_button(), "state"), "normal");
  // One job array per project: a's three frames in two tasks, b's five in three.
  const json jobs = app_state()[functions::kFarmJobsKey];
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  EXPECT_EQ(jobs[a.string()]["tasks"], json::parse("[[1, 3], [4]]"));
  EXPECT_EQ(jobs[b.string()]["tasks"], json::parse("[[1, 2], [3, 4], [5, 5]]"));

  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  ASSERT_TRUE(messages().empty()) << messages().front();

  const std::set<std::string> expected = {
      "render_a/frame_0001.png", "render_a/frame_0003.png", "render_a/frame_0004.png",
      "render_b/frame_0001.png", "render_b/frame_0002.png", "render_b/frame_0003.png",
      "render_b/frame_0004.png", "render_b/frame_0005.png"};
  EXPECT_EQ(rendered(), expected);
  std::multiset<std::string> saved;
  std::set<std::string> nodes;
  read_task_logs(saved, nodes);
  EXPECT_EQ(saved, std::multiset<std::string>(expected.begin(), expected.end()))
      << "every frame is rendered exactly once";
  EXPECT_EQ(nodes, (std::set<std::string>{"node1", "node2"}));

  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({a.string(), b.string()})) << after.dump();
  EXPECT_EQ(after["Que_list"], json::object());
  EXPECT_FALSE(after.contains("failed")) << after["failed"].dump();
  for (int row : {1, 2})
    EXPECT_EQ(std::stod(tk::cget(row_widget("render_status_", row), "value")), 100.0);
  // The run is over: the line names no project as rendering.
  EXPECT_EQ(tk::cget(addresses::status_line(), "text"), "App_status:  | Projects remaining: 0");
  EXPECT_TRUE(fs::is_regular_file(app_state()["preview_frame"].get<std::string>()));
}

TEST_F(SlurmFarmTest, ADamagedProjectFailsWithItsReasonWhileTheOtherFinishes) {
  const fs::path good = projects / "good.blend";
  const fs::path damaged = projects / "damaged.blend";
  make_blend_files(blender, {{good, 2, "//render_good/frame_"}, {damaged, 2, "//render_damaged/frame_"}});
  add(good);
  add(damaged);
  press(row_widget("check_btn", 1));
  press(row_widget("check_btn", 2));
  // Damaged after it was added: the nodes find a file Blender cannot read.
  fs::resize_file(damaged, 300);

  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms));

  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({good.string()})) << after.dump();
  ASSERT_TRUE(after["failed"].contains(damaged.string())) << after.dump();
  EXPECT_NE(after["failed"][damaged.string()].get<std::string>().find("Failed to read blend file"),
            std::string::npos)
      << after["failed"].dump();
  EXPECT_EQ(after["Que_list"], json::object());
  EXPECT_EQ(rendered(), (std::set<std::string>{"render_good/frame_0001.png",
                                                    "render_good/frame_0002.png"}));
}

// Stop, and Clear All, end a farm run as they end a local one: the tasks not
// done are cancelled and the frames written stay.
TEST_F(SlurmFarmTest, StopAndClearAllCancelTheTasksNotDoneAndKeepTheFramesWritten) {
  const fs::path project = projects / "long.blend";
  make_blend_files(blender, {{project, 30, "//render_long/frame_"}});
  use_farm("render", 1);
  add(project);
  press(row_widget("check_btn", 1));
  for (const bool clear_all : {false, true}) {
    SCOPED_TRACE(clear_all ? "Clear All" : "Stop");
    fs::remove_all(projects / "render_long");
    press(render_button());
    ASSERT_TRUE(messages().empty()) << messages().front();

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (rendered().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(rendered().empty()) << "no frame was rendered";
    if (clear_all) {
      dialogs.answer("tk_messageBox", "yes");  // should Clear All ask first
      press(with_text(button_row(), "Clear All"));
    } else {
      press(stop_button());
    }
    EXPECT_TRUE(messages().empty() || clear_all) << messages().front();
    EXPECT_FALSE(render_flag());
    ASSERT_TRUE(wait_until_cluster_idle(30s)) << "jobs left on the cluster";
    const size_t kept = rendered().size();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 30u);
    // Nothing more is rendered, and a check does not revive the run.
    std::this_thread::sleep_for(2s);
    press(check_status_button());
    EXPECT_EQ(rendered().size(), kept);
    EXPECT_FALSE(render_flag());
    EXPECT_EQ(settings()["finished"], json::array());
  }
}

// A node goes down while it renders: Slurm kills its task and requeues it,
// the run goes on, and the project counts as finished only with every frame
// on disk.
TEST_F(SlurmFarmTest, ANodeDyingMidTaskNeverLeavesAFinishedProjectWithMissingFrames) {
  const fs::path project = projects / "shot.blend";
  make_blend_files(blender, {{project, 6, "//render_shot/frame_"}});
  use_farm("render", 3);
  add(project);
  press(row_widget("check_btn", 1));
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();

  // Both tasks running, one on each node.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto running = [] {
    int n = 0;
    for (const auto& job : cluster_jobs()) n += job.find(" RUNNING ") != std::string::npos;
    return n;
  };
  while (running() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(running(), 2) << "the tasks never ran side by side";
  std::string on_node1;  // the task that dies with the node
  for (const auto& job : cluster_jobs())
    if (job.find(" node1") != std::string::npos) on_node1 = job.substr(0, job.find(' '));
  const Said down = cluster({"scontrol", "update", "nodename=node1", "state=down", "reason=dies in a test"});
  ASSERT_TRUE(down.ok) << down.output;
  // The node comes back after a while, as a rebooted node would.
  std::this_thread::sleep_for(3s);
  cluster({"scontrol", "update", "nodename=node1", "state=resume"});
  // Slurm holds a requeued task back for a while; the test does not wait
  // for that.
  for (const auto& job : cluster_jobs())
    if (job.find(" PENDING ") != std::string::npos)
      cluster({"scontrol", "update", "jobid=" + job.substr(0, job.find(' ')), "StartTime=now"});

  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  const json after = settings();
  const std::set<std::string> all = {"render_shot/frame_0001.png", "render_shot/frame_0002.png",
                                          "render_shot/frame_0003.png", "render_shot/frame_0004.png",
                                          "render_shot/frame_0005.png", "render_shot/frame_0006.png"};
  // This cluster requeues a batch task whose node goes down (Slurm's
  // default), so the task runs again and the project finishes whole. (Where
  // Slurm reports it failed instead, the project fails with the reason; the
  // farm tests without a cluster cover that.)
  const Said shown = cluster({"scontrol", "show", "job", on_node1});
  EXPECT_NE(shown.output.find("Restarts=1"), std::string::npos) << "not requeued: " << shown.output;
  EXPECT_EQ(after["finished"], json::array({project.string()})) << after.dump();
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  EXPECT_EQ(rendered(), all);
  EXPECT_EQ(after["Que_list"], json::object());
}

// Refusals leave everything as it was: the flag down, no job recorded or
// left on the cluster, and a message that says what is wrong.
TEST_F(SlurmFarmTest, RefusedSubmissionsChangeNothing) {
  const fs::path a = projects / "a.blend";
  make_blend_files(blender, {{a, 2, "//render_a/frame_"}});
  add(a);
  press(row_widget("check_btn", 1));

  const std::string conf = std::getenv("SLURM_CONF");
  const std::string path = std::getenv("PATH");
  // A cluster whose controller does not answer: the same configuration with
  // the controller on a port where nothing listens.
  const fs::path down_conf = workdir->path() / "down.conf";
  {
    std::ifstream in(conf);
    std::ofstream out(down_conf);
    for (std::string line; std::getline(in, line);)
      out << (line.rfind("SlurmctldPort=", 0) == 0 ? "SlurmctldPort=9" : line) << "\n";
  }
  const fs::path no_slurm = workdir->path() / "no_slurm";
  fs::create_directories(no_slurm);

  struct Case {
    std::string name, partition, conf, path, says;
  };
  const std::vector<Case> cases = {
      {"misspelled partition", "rendr", conf, path, "invalid partition"},
      {"controller down", "render", down_conf.string(), path, "Unable to contact slurm controller"},
      {"no sbatch", "render", conf, no_slurm.string(), "\"sbatch\" could not be started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_farm(c.partition, 1);
    setenv("SLURM_CONF", c.conf.c_str(), 1);
    setenv("PATH", c.path.c_str(), 1);
    dialogs.calls.clear();
    press(render_button());
    setenv("SLURM_CONF", conf.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    const auto boxes = dialogs.calls_of("tk_messageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].option("-title"), "Farm Error");
    EXPECT_NE(boxes[0].option("-message").find(c.says), std::string::npos) << boxes[0].option("-message");
    EXPECT_FALSE(render_flag());
    EXPECT_FALSE(app_state().contains(functions::kFarmJobsKey)) << app_state().dump();
    EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
    EXPECT_TRUE(cluster_jobs().empty());
  }
}

// A partition that is there but not open: drained or inactive, Slurm refuses
// the jobs; down, it takes them and holds them, and Check Status says why
// nothing renders until Stop ends the run.
TEST_F(SlurmFarmTest, APartitionThatIsNotUpRefusesOrHoldsTheRunAndSaysWhy) {
  const fs::path a = projects / "a.blend";
  make_blend_files(blender, {{a, 2, "//render_a/frame_"}});
  add(a);
  press(row_widget("check_btn", 1));
  auto partition = [](const std::string& state) {
    const Said run = cluster({"scontrol", "update", "partitionname=render", "state=" + state});
    ASSERT_TRUE(run.ok) << run.output;
  };

  partition("drain");
  press(render_button());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_NE(messages()[0].find("Required partition not available"), std::string::npos) << messages()[0];
  EXPECT_FALSE(render_flag());

  partition("down");
  dialogs.calls.clear();
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_TRUE(render_flag());
  press(check_status_button());
  EXPECT_NE(tk::cget(addresses::status_line(), "text")
                .find(" | waiting on the cluster: PartitionDown"),
            std::string::npos)
      << tk::cget(addresses::status_line(), "text");
  EXPECT_TRUE(render_flag()) << "a held run is not over";
  press(stop_button());
  EXPECT_TRUE(messages().empty()) << messages().front();
  EXPECT_FALSE(render_flag());
  EXPECT_TRUE(wait_until_cluster_idle(30s)) << "Stop left the held jobs on the cluster";
  EXPECT_EQ(settings()["finished"], json::array());
}

// Workbench prints no "Fra:" lines; the frames on disk make the project
// finished. The tasks render through the test's virtual display, which they
// inherit through sbatch's default --export=ALL.
TEST_F(SlurmFarmTest, AWorkbenchProjectFinishes) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  const fs::path project = projects / "bench.blend";
  make_blend_files(blender, {{project, 4, "//render_wb/frame_"}});
  use_workbench(project);
  add(project);
  press(row_widget("check_btn", 1));
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({project.string()})) << after.dump();
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  EXPECT_EQ(rendered(), (std::set<std::string>{"render_wb/frame_0001.png", "render_wb/frame_0002.png",
                                               "render_wb/frame_0003.png", "render_wb/frame_0004.png"}));
  std::multiset<std::string> saved;
  std::set<std::string> nodes;
  read_task_logs(saved, nodes);
  EXPECT_EQ(saved.size(), 4u) << "Blender says what it saved, without progress lines";
}

// The project's own render settings go with every task: the second scene
// renders its own range through its camera, at half size, into the chosen
// folder, and the .blend stays as it was saved. A GPU asked for that no node
// has fails the project at once with the reason, before any frame.
TEST_F(SlurmFarmTest, AProjectRendersWithItsOwnSettingsOnTheNodes) {
  const fs::path shot = projects / "shot.blend";
  BlendProject two_scenes{shot, 3, "//render/frame_"};
  two_scenes.second_scene = true;
  make_blend_files(blender, {two_scenes});
  add(shot);
  ASSERT_TRUE(functions::project["que"].contains(shot.string()));
  json& entry = functions::project["que"][shot.string()];
  const fs::path chosen = workdir->path() / "chosen";
  // "Far" belongs to the second scene alone: the camera is looked for in the
  // scene chosen.
  entry["overrides"] = {{"scene", "Second"}, {"camera", "Far"}, {"resolution_percentage", 50},
                        {"output", (chosen / "take_").string()}};
  const std::string saved = read_file(shot);
  press(row_widget("check_btn", 1));

  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  const json record = app_state()[functions::kFarmJobsKey][shot.string()];
  EXPECT_EQ(record["tasks"], json::parse("[[7, 8], [9, 9]]")) << "the second scene's range";
  EXPECT_EQ(record["overrides"], entry["overrides"]);
  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  json after = settings();
  EXPECT_EQ(after["finished"], json::array({shot.string()})) << after.dump();
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  ASSERT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(pictures_under(chosen), (std::set<std::string>{"take_0007.png", "take_0008.png", "take_0009.png"}));
  for (const auto& name : pictures_under(chosen)) {
    const std::optional<pictures::Picture> frame = pictures::decode((chosen / name).string(), std::nullopt);
    ASSERT_TRUE(frame) << name;
    EXPECT_EQ(std::make_pair(frame->width, frame->height), std::make_pair(16, 12)) << name << " is not at 50 %";
  }
  EXPECT_EQ(rendered(), std::set<std::string>{}) << "frames went into the file's own folders";
  EXPECT_EQ(read_file(shot), saved) << "the .blend was written";
  EXPECT_EQ(after["render_devices"][shot.string()], "CPU") << after.dump();

  // The file's own scene on a GPU, without falling back to the CPU: it fails
  // at once, with attempts left that would fail alike.
  fs::remove_all(chosen);
  entry["overrides"] = {{"device", "GPU"}};
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  after = settings();
  ASSERT_TRUE(after["failed"].contains(shot.string())) << after.dump();
  const std::string why = after["failed"][shot.string()].get<std::string>();
  EXPECT_NE(why.find("failed: Error: GPU rendering asked, but this Blender found no usable GPU (backends tried: "),
            std::string::npos) << why;
  EXPECT_EQ(why.find("attempt 2"), std::string::npos) << why;
  EXPECT_EQ(after["finished"], json::array()) << after.dump();
  EXPECT_EQ(rendered(), std::set<std::string>{}) << "a frame was rendered";
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(read_file(shot), saved);
}

// A task killed after some of its frames: the frames on disk count, the
// others are missing, and they alone are submitted again; the project then
// finishes with every frame rendered once.
TEST_F(SlurmFarmTest, ATaskKilledAfterSomeFramesIsSubmittedAgainForTheRestOnly) {
  const fs::path project = projects / "long.blend";
  make_blend_files(blender, {{project, 60, "//render_long/frame_"}});
  use_farm("render", 60);
  add(project);
  press(row_widget("check_btn", 1));
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (rendered().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(rendered().size(), 3u) << "too few frames rendered";
  const auto [job, job_id] = recorded_job(project);
  const Said killed = cluster({"scancel", job_id});
  ASSERT_TRUE(killed.ok) << killed.output;
  ASSERT_TRUE(wait_until_cluster_idle(30s));

  std::vector<int> on_disk, missing;
  for (int frame = 1; frame <= 60; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "render_long/frame_%04d.png", frame);
    std::error_code ec;
    (fs::file_size(projects / name, ec) > 0 && !ec ? on_disk : missing).push_back(frame);
  }
  ASSERT_FALSE(missing.empty()) << "the task was not killed in time";
  farm::SlurmFarm slurm(farm::settings_from(settings()));
  const farm::TaskOutcome outcome = farm::examine_task(
      slurm.task_files(job, job_id, 0), slurm.task_log(job, job_id, 0), job.tasks[0], 0, true);
  EXPECT_EQ(outcome.missing, missing);
  std::vector<int> saved;
  for (const auto& [file, frame] : outcome.saved) saved.push_back(frame);
  EXPECT_EQ(saved, on_disk);
  EXPECT_FALSE(outcome.ok);

  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms));
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({project.string()})) << after.dump();
  EXPECT_FALSE(after.contains("failed")) << after.dump();
  EXPECT_EQ(rendered().size(), 60u);
  const auto [again, again_id] = recorded_job(project);
  EXPECT_NE(again_id, job_id);
  std::vector<int> submitted;
  for (const auto& task : again.tasks) submitted.insert(submitted.end(), task.frames.begin(), task.frames.end());
  EXPECT_EQ(submitted, missing) << "only the missing frames are rendered again";
  const json reasons = app_state()[functions::kFarmJobsKey][project.string()][functions::kFarmReasonsKey];
  ASSERT_EQ(reasons.size(), 1u) << reasons.dump();
  EXPECT_NE(reasons[0].get<std::string>().find("task 0 (frames 1-60) stopped before Blender ended"),
            std::string::npos) << reasons.dump();
}

// sbatch that creates the job and then does not answer within the time
// limit: the job is found by its comment and the run goes on; nothing is
// called refused while its frames are written.
TEST_F(SlurmFarmTest, AnSbatchThatAnswersTooLateStillGivesItsJob) {
  const fs::path project = projects / "late.blend";
  make_blend_files(blender, {{project, 2, "//render_late/frame_"}});
  add(project);
  press(row_widget("check_btn", 1));
  const fs::path wrapper = workdir->path() / "slow_sbatch";
  fs::create_directories(wrapper);
  write_file(wrapper / "sbatch", "#!/bin/sh\n/usr/bin/sbatch \"$@\"\nsleep 20\n");
  fs::permissions(wrapper / "sbatch", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (wrapper.string() + ":" + path).c_str(), 1);
  farm::set_command_time_limit(3s);
  press(render_button());
  farm::set_command_time_limit(20s);
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_TRUE(render_flag());
  ASSERT_TRUE(check_status_until_render_ends(300s, 500ms)) << "the render flag never fell";
  const json after = settings();
  EXPECT_EQ(after["finished"], json::array({project.string()})) << after.dump();
  EXPECT_EQ(rendered(), (std::set<std::string>{"render_late/frame_0001.png", "render_late/frame_0002.png"}));
}

// Project folders that hold a backslash (which turns Slurm's output patterns
// off), Slurm's own patterns (%a, %j), blanks, quotes and letters beyond
// ASCII: the tasks run in them, write their outputs under their real names
// beside the project, and the project finishes. (This computer's Blender
// cannot open a project by a path with a backslash to add it, so the run is
// started from the render list directly.)
TEST_F(SlurmFarmTest, FoldersWithBackslashesPercentsQuotesAndAccentsRender) {
  for (const std::string name : {"a\\b %c 'q' \"d\" \xc3\xa9", "100%a %j %% 'q' \xc3\xa9"}) {
    SCOPED_TRACE(name);
    const fs::path folder = projects / name;
    const fs::path project = folder / "shot.blend";
    make_blend_files(blender, {{projects / "shot.blend", 2, "//render/frame_"}});
    fs::create_directories(folder);
    fs::rename(projects / "shot.blend", project);
    farm::Settings setting{"slurm", "render", blender, 1, ""};
    farm::SlurmFarm slurm(setting);
    const json que_list = {{project.string(), {"1", "2"}}};
    functions::update_settings([&](json& s) {
      s["Que_list"] = que_list;
      s["finished"] = json::array();
    });
    const Outcome started = functions::start_farm_run(slurm, setting, settings(), que_list, "run");
    ASSERT_TRUE(started) << started.reason();
    const auto [job, job_id] = recorded_job(project);
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (render_flag() && std::chrono::steady_clock::now() < deadline) {
      const Result<functions::FarmCheck> check = functions::check_farm_run(slurm);
      ASSERT_TRUE(check) << check.reason();
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_FALSE(render_flag()) << "the run never ended";
    const json after = settings();
    EXPECT_EQ(after["finished"], json::array({project.string()})) << after.dump();
    EXPECT_FALSE(after.contains("failed")) << after.dump();
    for (const char* task : {"_0", "_1"}) {
      const fs::path output = folder / ("slurm-" + job_id + task + ".out");
      EXPECT_TRUE(fs::is_regular_file(output)) << task;
      EXPECT_NE(read_file(output).find("Saved: '"), std::string::npos) << read_file(output);
      EXPECT_TRUE(fs::is_regular_file(folder / ("slurm-" + job_id + task + ".frames"))) << task;
    }
    // Where Blender puts the frames (on Linux it reads a backslash in the
    // output path "//render/" as a folder separator too, as its own -a does).
    std::set<std::string> frames;
    for (size_t i = 0; i < job.tasks.size(); ++i)
      for (const auto& [file, frame] :
           farm::examine_task(slurm.task_files(job, job_id, i), "", job.tasks[i], i, false).saved)
        frames.insert(fs::path(file).filename().string());
    EXPECT_EQ(frames, (std::set<std::string>{"frame_0001.png", "frame_0002.png"}));
  }
}

// A controller that stops answering while a render runs never holds the
// window: Check Status and Stop return while the scheduler's commands wait,
// and once it answers again the run's jobs are cancelled.
TEST_F(SlurmFarmTest, AControllerThatDoesNotAnswerNeverHoldsTheWindow) {
  const fs::path project = projects / "long.blend";
  make_blend_files(blender, {{project, 30, "//render_long/frame_"}});
  use_farm("render", 1);
  add(project);
  press(row_widget("check_btn", 1));
  press(render_button());
  ASSERT_TRUE(messages().empty()) << messages().front();
  ASSERT_FALSE(cluster_jobs().empty());

  const std::string folder = fs::path(std::getenv("SLURM_CONF")).parent_path().string();
  auto controller = [&folder](const std::string& action) {
    const Said run = cluster({PRIVATE_CLUSTER, action, folder});
    ASSERT_TRUE(run.ok) << run.output;
  };
  controller("pause");
  // Invoked rather than pressed: press() waits for the scheduler's answer.
  tk::call({check_status_button(), "invoke"});
  tk::update();
  tk::call({stop_button(), "invoke"});
  tk::update();
  EXPECT_GE(functions::background_work::in_flight(), 1u) << "a stopped controller answered";
  EXPECT_FALSE(render_flag());
  EXPECT_EQ(tk::cget(stop_button(), "state"), "disabled");
  EXPECT_TRUE(app_state().contains(functions::kFarmCancelKey)) << app_state().dump();
  controller("resume");

  wait_for_background_work();
  EXPECT_FALSE(app_state().contains(functions::kFarmCancelKey)) << app_state().dump();
  EXPECT_TRUE(wait_until_cluster_idle(60s)) << "Stop left the jobs on the cluster";
  EXPECT_TRUE(messages().empty()) << messages().front();
}

}  // namespace
