#include "core/slurm_farm.h"

#include "core/frame_lists.h"
#include "core/platform.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace farm {
namespace {

// $1 Blender, $2 the project, $3 "range" or "frames", then one frame text per
// task: "first..last" for a range, "1,3,5" for a list. Every expansion is
// quoted; nothing is evaluated.
const char* const kScriptText = R"(#!/bin/sh
blender=$1
project=$2
mode=$3
shift 3
task=${SLURM_ARRAY_TASK_ID:-0}
echo "render_manager: task $task on node ${SLURMD_NODENAME:-unknown}"
# Blender renders with the CPUs Slurm gave the task, not every CPU of the node.
threads=${SLURM_CPUS_ON_NODE:-0}
i=0
for frames do
  if [ "$i" = "$task" ]; then
    if [ "$mode" = range ]; then
      "$blender" -b "$project" -t "$threads" -s "${frames%%..*}" -e "${frames##*..}" -a
    else
      "$blender" -b "$project" -t "$threads" --render-frame "$frames"
    fi
    status=$?
    echo "render_manager: blender exit status $status"
    exit $status
  fi
  i=$((i + 1))
done
echo "render_manager: no frames for task $task"
exit 1
)";

// A task's frames as the batch script takes them: "first..last" for a range,
// "1,3,5" for a list.
std::string task_argument(const Task& task) {
  if (task.range && task.frames.size() == 2)
    return std::to_string(task.frames[0]) + ".." + std::to_string(task.frames[1]);
  return frame_lists::comma_joined(task.frames);
}

fs::path project_folder(const std::string& project) {
  std::error_code ec;
  fs::path path = fs::absolute(platform::to_path(project), ec);
  return path.parent_path();
}

// Slurm reads % in an output path as a pattern; %% is a plain %.
std::string escape_pattern(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

std::vector<std::string> split_blanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string trim(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// What a failed client command said, for the user.
Outcome failure(const std::string& command, const Result<platform::Captured>& run) {
  if (!run) return Outcome::failure("\"" + command + "\" could not be started: " + run.reason());
  std::string said = trim(run.value().output);
  if (said.empty()) said = "exit status " + std::to_string(run.value().exit_status);
  return Outcome::failure(said);
}

// Did the client command run and succeed?
bool succeeded(const Result<platform::Captured>& run) { return run && run.value().exit_status == 0; }

bool mentions(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Slurm's job ids are numbers. A text from the app state file that is not one
// never reaches a command line, where "-u name" would cancel other jobs.
bool slurm_job_id(const std::string& id) {
  return !id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

const char* task_script_text() { return kScriptText; }

std::string option_set_by_program(const std::string& extra_options) {
  for (const std::string& word : split_blanks(extra_options)) {
    for (const char* long_name : {"--array", "--output", "--chdir", "--wrap", "--parsable"})
      if (word.rfind(long_name, 0) == 0) return word;
    // A short option may carry its value: -o/path, -a0-3.
    if (word.size() >= 2 && word[0] == '-' && word[1] != '-' &&
        std::string("aoD").find(word[1]) != std::string::npos)
      return word;
  }
  return "";
}

std::vector<std::string> SlurmFarm::submit_command(const Job& job) const {
  const std::string folder = platform::from_path(project_folder(job.project));
  std::vector<std::string> argv = {
      "sbatch", "--parsable",
      "--job-name=" + platform::from_path(platform::to_path(job.project).stem()),
      "--array=0-" + std::to_string(job.tasks.size() - 1),
      // The nodes see the project's folder under the same path; the program's
      // own working directory may not exist there.
      "--chdir=" + folder,
      // Each task's output beside the project: %A the job, %a the task.
      "--output=" + escape_pattern(folder) + "/slurm-%A_%a.out"};
  if (!settings_.partition.empty()) argv.push_back("--partition=" + settings_.partition);
  for (auto& option : split_blanks(settings_.extra_options)) argv.push_back(option);
  argv.insert(argv.end(), {kTaskScript, job.blender, job.project,
                           !job.tasks.empty() && job.tasks.front().range ? "range" : "frames"});
  for (const Task& task : job.tasks) argv.push_back(task_argument(task));
  return argv;
}

Result<std::string> SlurmFarm::submit(const Job& job) {
  if (job.tasks.empty()) return Outcome::failure("no frames to render");
  {
    std::ofstream script(kTaskScript, std::ios::binary | std::ios::trunc);
    script << kScriptText;
    if (!script) return Outcome::failure(std::string("cannot write ") + kTaskScript);
  }
  const Result<platform::Captured> run = platform::run_and_capture(submit_command(job));
  if (!succeeded(run)) return failure("sbatch", run);
  // --parsable prints "id" or "id;cluster" on a line of its own; warnings
  // may come before it.
  std::string job_id;
  std::istringstream lines(run.value().output);
  for (std::string line; std::getline(lines, line);) {
    std::string id = trim(line.substr(0, line.find(';')));
    if (slurm_job_id(id)) job_id = id;
  }
  if (job_id.empty()) return Outcome::failure("sbatch gave no job id: " + trim(run.value().output));
  return job_id;
}

Result<std::vector<TaskStatus>> SlurmFarm::state(const Job& job, const std::string& job_id) {
  if (!slurm_job_id(job_id)) return Outcome::failure("\"" + job_id + "\" is not a Slurm job id");
  // One entry per task of the job, whatever squeue lists: lines of tasks the
  // job does not have are passed over below.
  std::vector<TaskStatus> tasks(job.tasks.size(), TaskStatus{});
  const Result<platform::Captured> run =
      platform::run_and_capture({"squeue", "--noheader", "--array", "--jobs=" + job_id,
                                 "--format=%K|%T|%N|%r"});
  if (!succeeded(run)) {
    // A job the controller has forgotten is long over.
    if (run && mentions(run.value().output, "Invalid job id")) return tasks;
    return failure("squeue", run);
  }
  std::istringstream lines(run.value().output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string task, state, node, reason;
    // Only lines of the asked form; anything else is a warning.
    if (!std::getline(fields, task, '|') || !std::getline(fields, state, '|')) continue;
    std::getline(fields, node, '|');
    std::getline(fields, reason);
    size_t index = 0;
    try {
      index = std::stoul(task);
    } catch (const std::exception&) {
      continue;
    }
    if (index >= tasks.size()) continue;
    // Every state squeue still lists (pending, running, completing,
    // requeued, suspended ...) is a task that is not over yet.
    TaskStatus& listed = tasks[index];
    listed.state = state == "RUNNING" || state == "COMPLETING" ? TaskState::running
                                                               : TaskState::waiting;
    listed.node = trim(node);
    // "None" is a task just submitted that nothing holds back.
    reason = trim(reason);
    if (listed.state == TaskState::waiting && reason != "None") listed.reason = reason;
  }
  return tasks;
}

Outcome SlurmFarm::cancel(const std::vector<std::string>& job_ids) {
  if (job_ids.empty()) return {};
  std::vector<std::string> argv = {"scancel"};
  for (const auto& id : job_ids) {
    if (!slurm_job_id(id)) return Outcome::failure("\"" + id + "\" is not a Slurm job id");
    argv.push_back(id);
  }
  const Result<platform::Captured> run = platform::run_and_capture(argv);
  if (succeeded(run)) return {};
  // Jobs that ended meanwhile need no cancelling.
  if (run && (mentions(run.value().output, "already completing or completed") ||
              mentions(run.value().output, "Invalid job id")))
    return {};
  return failure("scancel", run);
}

bool SlurmFarm::is_job_id(const std::string& id) const { return slurm_job_id(id); }

std::string SlurmFarm::task_log(const Job& job, const std::string& job_id, size_t index) {
  return platform::from_path(project_folder(job.project) /
                             ("slurm-" + job_id + "_" + std::to_string(index) + ".out"));
}

}  // namespace farm
