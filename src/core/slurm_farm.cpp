#include "core/slurm_farm.h"

#include "core/frame_lists.h"
#include "core/json_values.h"
#include "core/platform.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace farm {
namespace {

// $1 Blender, $2 the project, $3 "range" or "frames", $4 the scene to render
// ("" for the file's own), $5 the project's overrides as JSON, then one frame
// text per task: "first..last" for a range, "1,3,5" for a list. Every
// expansion is quoted; nothing is evaluated.
//
// The task renders with the project's own settings exactly as the render
// script does on this computer: Blender runs task.py (below) once it has
// loaded the project, and -S has chosen its scene, and -s/-e have set a range
// task's frames. task.py applies the overrides in memory through the same
// render_settings.py, chooses the device the same way, and fails at once with
// the reason on an "Error:" line when the project cannot render so (a GPU
// asked that the node lacks), before any frame. The nodes may not see the
// program's working directory, so the Python code travels inside this script
// in quoted here-documents, written to a temporary folder of the task's own;
// the overrides reach it as data in the environment.
//
// Only Blender knows the names of a task's frame files (the scene's output
// path, its views, a movie's one file). So task.py then writes them beside
// the task's output: {"frames": [[frame, "absolute path"], ...]}, to a
// temporary name first so that the list is whole or absent. The status check
// reads the list and looks at the files (farm_records.h).
const char* const kScriptHead = R"(#!/bin/sh
blender=$1
# Blender takes every backslash in the path it is given for a folder
# separator. The task runs in the project's folder (sbatch's --chdir), so
# Blender gets the project by its name alone.
project=./${2##*/}
mode=$3
scene=$4
export RENDER_MANAGER_OVERRIDES="$5"
shift 5
task=${SLURM_ARRAY_TASK_ID:-0}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-0}}
# The task's output goes beside the project. Slurm writes it there itself,
# unless the folder's path holds a backslash, which turns Slurm's output
# patterns off; then the task writes it.
output="slurm-${job}_${task}.out"
if ! [ /dev/stdout -ef "$output" ]; then exec >>"$output" 2>&1; fi
echo "render_manager: task $task on node ${SLURMD_NODENAME:-unknown}"
# Blender renders with the CPUs Slurm gave the task, not every CPU of the node.
threads=${SLURM_CPUS_ON_NODE:-0}
code=$(mktemp -d "${TMPDIR:-/tmp}/render_manager.XXXXXX") || {
  echo "render_manager: no temporary folder for the task's scripts"
  exit 1
}
trap 'rm -rf "$code"' EXIT
# scancel ends the task with SIGTERM: the folder goes then too.
trap 'exit 143' TERM INT HUP
)";

// What Blender runs for the task, as task.py beside render_settings.py.
const char* const kTaskPython = R"(import json, os, sys, traceback
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bpy
import render_settings


def list_frames(scene, device):
    render = scene.render
    text = os.environ["RENDER_MANAGER_FRAMES"]
    if ".." in text:
        first, last = text.split("..")
        frames = range(int(first), int(last) + 1)
    else:
        frames = [int(f) for f in text.split(",")]
    views = [""]
    if render.use_multiview and render.image_settings.views_format == "INDIVIDUAL":
        views = [v.name for v in render.views if v.use]
    files = [[f, os.path.abspath(render.frame_path(frame=f, view=v))] for f in frames for v in views]
    path = os.path.abspath(os.environ["RENDER_MANAGER_FRAME_LIST"])
    with open(path + ".part", "w") as out:
        json.dump({"frames": files, "device": device}, out)
    os.replace(path + ".part", path)


def main():
    overrides = render_settings.checked_overrides(json.loads(os.environ["RENDER_MANAGER_OVERRIDES"]))
    scene = render_settings.apply_overrides(overrides)
    # -S chose the scene that -s/-e and the render apply to.
    if scene != bpy.context.scene:
        raise render_settings.ProjectRefused('Blender was not told to render the scene "%s"' % scene.name)
    device = render_settings.choose_device(scene, overrides)
    if device:
        print("render_manager: device " + device)
    list_frames(scene, device)


try:
    main()
except Exception as error:
    if isinstance(error, render_settings.ProjectFailed):
        print("Error: " + str(error))
        # Settings that cannot be used fail every attempt alike.
        if isinstance(error, render_settings.ProjectRefused):
            print("render_manager: refused")
    else:
        traceback.print_exc()
    sys.stdout.flush()
    sys.stderr.flush()
    # Blender quits here, before the render that follows on its command line.
    sys.exit(1)
)";

const char* const kScriptTail = R"(if [ -n "$scene" ]; then
  blender_on_project() { "$blender" -b "$project" -S "$scene" -t "$threads" "$@"; }
else
  blender_on_project() { "$blender" -b "$project" -t "$threads" "$@"; }
fi
export RENDER_MANAGER_FRAME_LIST="slurm-${job}_${task}.frames"
i=0
for frames do
  if [ "$i" = "$task" ]; then
    export RENDER_MANAGER_FRAMES="$frames"
    if [ "$mode" = range ]; then
      blender_on_project -s "${frames%%..*}" -e "${frames##*..}" --python "$code/task.py" -a
    else
      blender_on_project --python "$code/task.py" --render-frame "$frames"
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

// The line that ends each here-document of the script: no line of the code
// they hold may be this.
const std::string kEndOfCode = "RENDER_MANAGER_END_OF_CODE";

bool holds_line(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);)
    if (each == line) return true;
  return false;
}

// The shell lines that write `code` into the file `name` of the task's
// folder; its text is never read as shell code.
std::string here_document(const std::string& name, const std::string& code) {
  std::string text = "cat >\"$code/" + name + "\" <<'" + kEndOfCode + "'\n" + code;
  if (!code.empty() && code.back() != '\n') text += '\n';
  return text + kEndOfCode + "\n";
}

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

// Slurm reads % in an output path as a pattern (also in the working folder
// that it puts before a relative one); %% is a plain %.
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

std::atomic<long long> command_limit_ms{20000};

// Runs a Slurm client command within the time limit.
Result<platform::Captured> run_command(const std::vector<std::string>& argv) {
  return platform::run_and_capture(argv, std::chrono::milliseconds(command_limit_ms.load()));
}

std::string limit_text() {
  const long long ms = command_limit_ms.load();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// What a failed client command said, for the user.
Outcome failure(const std::string& command, const Result<platform::Captured>& run) {
  if (!run) return Outcome::failure("\"" + command + "\" could not be started: " + run.reason());
  if (run.value().timed_out)
    return Outcome::failure("the cluster did not answer \"" + command + "\" within " + limit_text());
  std::string said = trim(run.value().output);
  if (said.empty()) said = "exit status " + std::to_string(run.value().exit_status);
  return Outcome::failure(said);
}

// Did the client command run and succeed?
bool succeeded(const Result<platform::Captured>& run) {
  return run && !run.value().timed_out && run.value().exit_status == 0;
}

bool mentions(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Slurm's job ids are numbers. A text from the app state file that is not one
// never reaches a command line, where "-u name" would cancel other jobs.
bool slurm_job_id(const std::string& id) {
  return !id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos;
}

// A token that no other submission shares, to find a job by its comment when
// sbatch did not say its id.
std::string new_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

// The job whose comment carries `token`: its id, "" when the cluster has no
// such job, or why the cluster could not be asked.
Result<std::string> job_with_token(const std::string& token) {
  // Every state: a job that ran quickly may be over by now. %F is the array's
  // own id for each of its tasks.
  const Result<platform::Captured> run =
      run_command({"squeue", "--noheader", "--me", "--states=all", "--format=%F|%k"});
  if (!succeeded(run)) return failure("squeue", run);
  const std::string comment = std::string(kCommentMark) + token;
  std::istringstream lines(run.value().output);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos || trim(line.substr(bar + 1)) != comment) continue;
    if (std::string id = trim(line.substr(0, bar)); slurm_job_id(id)) return id;
  }
  return std::string();
}

// sbatch's long options (Slurm 22.05) and whether each takes a value; sbatch
// takes any unambiguous beginning of one. "workdir" is the older name of
// "chdir".
struct LongOption {
  const char* name;
  bool value;
};
const LongOption kLongOptions[] = {
    {"account", true}, {"acctg-freq", true}, {"array", true}, {"batch", true}, {"bb", true},
    {"bbf", true}, {"begin", true}, {"chdir", true}, {"cluster", true},
    {"cluster-constraint", true}, {"clusters", true}, {"comment", true}, {"constraint", true},
    {"container", true}, {"context", true}, {"contiguous", false}, {"core-spec", true},
    {"cores-per-socket", true}, {"cpu-freq", true}, {"cpus-per-gpu", true},
    {"cpus-per-task", true}, {"deadline", true}, {"delay-boot", true}, {"dependency", true},
    {"distribution", true}, {"error", true}, {"exclude", true}, {"exclusive", false},
    {"export", true}, {"export-file", true}, {"extra-node-info", true}, {"get-user-env", false},
    {"gid", true}, {"gpu-bind", true}, {"gpu-freq", true}, {"gpus", true},
    {"gpus-per-node", true}, {"gpus-per-socket", true}, {"gpus-per-task", true}, {"gres", true},
    {"gres-flags", true}, {"help", false}, {"hint", true}, {"hold", false},
    {"ignore-pbs", false}, {"input", true}, {"job-name", true}, {"kill-on-invalid-dep", true},
    {"licenses", true}, {"mail-type", true}, {"mail-user", true}, {"mcs-label", true},
    {"mem", true}, {"mem-bind", true}, {"mem-per-cpu", true}, {"mem-per-gpu", true},
    {"mincpus", true}, {"network", true}, {"nice", false}, {"no-kill", false},
    {"no-requeue", false}, {"nodefile", true}, {"nodelist", true}, {"nodes", true},
    {"ntasks", true}, {"ntasks-per-core", true}, {"ntasks-per-gpu", true},
    {"ntasks-per-node", true}, {"ntasks-per-socket", true}, {"ntasks-per-tres", true},
    {"open-mode", true}, {"output", true}, {"overcommit", false}, {"oversubscribe", false},
    {"parsable", false}, {"partition", true}, {"power", true}, {"prefer", true},
    {"priority", true}, {"profile", true}, {"propagate", false}, {"qos", true},
    {"quiet", false}, {"reboot", false}, {"requeue", false}, {"reservation", true},
    {"signal", true}, {"sockets-per-node", true}, {"spread-job", false}, {"switches", true},
    {"tasks-per-node", true}, {"test-only", false}, {"thread-spec", true},
    {"threads-per-core", true}, {"time", true}, {"time-min", true}, {"tmp", true},
    {"uid", true}, {"usage", false}, {"use-min-nodes", false}, {"verbose", false},
    {"version", false}, {"wait", false}, {"wait-all-nodes", true}, {"wckey", true},
    {"workdir", true}, {"wrap", true}};

// The short options that take a value (the rest of the word, or the next
// word); the other letters are switches, which a cluster may go on after.
const std::string kShortWithValue = "abcdeimnoptwxABCDFGJLMNS";

// The long option that `name` names, whole or by an unambiguous beginning;
// nothing when none or several begin so (sbatch refuses those itself).
const LongOption* long_option(const std::string& name) {
  const LongOption* found = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (name == option.name) return &option;
    if (!name.empty() && std::string_view(option.name).substr(0, name.size()) == name) {
      if (found) return nullptr;
      found = &option;
    }
  }
  return found;
}

// Why the program cannot take the long option `name` ("" when it can).
std::string why_refused(const std::string& name) {
  if (name == "wait") return "would make sbatch wait for the whole job";
  for (const char* taken : {"array", "output", "chdir", "workdir", "wrap", "parsable", "comment"})
    if (name == taken) return "is set by the program";
  return "";
}

std::string why_refused(char letter) {
  switch (letter) {
    case 'a': return why_refused("array");
    case 'o': return why_refused("output");
    case 'D': return why_refused("chdir");
    case 'W': return why_refused("wait");
    default: return "";
  }
}

}  // namespace

Result<std::string> task_script_text(const std::string& settings_module) {
  if (holds_line(settings_module, kEndOfCode))
    return Outcome::failure(std::string(kSettingsModule) + " holds the line " + kEndOfCode +
                            ", which ends the code in the task script");
  return kScriptHead + here_document("task.py", kTaskPython) +
         here_document(kSettingsModule, settings_module) + kScriptTail;
}

void set_command_time_limit(std::chrono::milliseconds limit) { command_limit_ms = limit.count(); }

RefusedOption refused_option(const std::string& extra_options) {
  const std::vector<std::string> words = split_blanks(extra_options);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') continue;  // a value, or a word sbatch refuses
    if (word[1] == '-') {
      const size_t equals = word.find('=');
      const LongOption* option = long_option(word.substr(2, equals == std::string::npos ? equals : equals - 2));
      if (!option) continue;
      if (std::string why = why_refused(option->name); !why.empty()) return {word, why};
      if (option->value && equals == std::string::npos) ++i;  // its value is the next word
      continue;
    }
    for (size_t at = 1; at < word.size(); ++at) {
      if (std::string why = why_refused(word[at]); !why.empty()) return {word, why};
      if (kShortWithValue.find(word[at]) != std::string::npos) {
        if (at + 1 == word.size()) ++i;  // -p render: the next word is its value
        break;                          // -prender: the rest of the word is
      }
    }
  }
  return {};
}

std::vector<std::string> SlurmFarm::submit_command(const Job& job, const std::string& token) const {
  const std::string folder = platform::from_path(project_folder(job.project));
  std::vector<std::string> argv = {
      "sbatch", "--parsable",
      "--job-name=" + platform::from_path(platform::to_path(job.project).stem()),
      "--comment=" + std::string(kCommentMark) + token,
      "--array=0-" + std::to_string(job.tasks.size() - 1),
      // The nodes see the project's folder under the same path; the program's
      // own working directory may not exist there.
      "--chdir=" + folder,
      // Each task's output beside the project: %A the job, %a the task. In
      // a path that holds a backslash Slurm reads no pattern at all (and
      // drops the backslashes); the task then writes its output itself.
      "--output=" + (folder.find('\\') == std::string::npos
                         ? escape_pattern(folder) + "/slurm-%A_%a.out"
                         : std::string("/dev/null"))};
  if (!settings_.partition.empty()) argv.push_back("--partition=" + settings_.partition);
  for (auto& option : split_blanks(settings_.extra_options)) argv.push_back(option);
  argv.insert(argv.end(), {kTaskScript, job.blender, job.project,
                           !job.tasks.empty() && job.tasks.front().range ? "range" : "frames",
                           json_values::text_field(job.overrides, "scene"), json_text::dump(job.overrides)});
  for (const Task& task : job.tasks) argv.push_back(task_argument(task));
  return argv;
}

Result<std::string> SlurmFarm::submit(const Job& job) {
  if (job.tasks.empty()) return Outcome::failure("no frames to render");
  {
    // The module as the working directory holds it now: the tasks render
    // with the same code as this computer's render script.
    std::ifstream in(kSettingsModule, std::ios::binary);
    std::ostringstream module;
    module << in.rdbuf();
    if (!in || module.str().empty())
      return Outcome::failure(std::string("cannot read ") + kSettingsModule + " in the program's folder");
    const Result<std::string> text = task_script_text(module.str());
    if (!text) return Outcome::failure(text.reason());
    std::ofstream script(kTaskScript, std::ios::binary | std::ios::trunc);
    script << text.value();
    if (!script) return Outcome::failure(std::string("cannot write ") + kTaskScript);
  }
  const std::string token = new_token();
  const Result<platform::Captured> run = run_command(submit_command(job, token));
  // --parsable prints "id" or "id;cluster" on a line of its own; warnings
  // may come before it.
  std::string job_id;
  if (succeeded(run)) {
    std::istringstream lines(run.value().output);
    for (std::string line; std::getline(lines, line);) {
      std::string id = trim(line.substr(0, line.find(';')));
      if (slurm_job_id(id)) job_id = id;
    }
  }
  if (!job_id.empty()) return job_id;
  if (!run) return failure("sbatch", run);  // never started: no job
  // sbatch may have been ended, or lost the controller's answer, after the
  // job was created: the cluster is asked whether it has a job of this
  // submission before the submission counts as refused.
  const Outcome said = succeeded(run) ? Outcome::failure("sbatch gave no job id: " + trim(run.value().output))
                                      : failure("sbatch", run);
  const Result<std::string> found = job_with_token(token);
  if (!found)
    return Outcome::failure(said.reason() + "; whether the cluster took the job anyway could not be "
                            "checked: " + found.reason());
  if (!found.value().empty()) return found.value();
  return said;
}

Result<std::vector<TaskStatus>> SlurmFarm::state(const Job& job, const std::string& job_id) {
  if (!slurm_job_id(job_id)) return Outcome::failure("\"" + job_id + "\" is not a Slurm job id");
  // One entry per task of the job, whatever squeue lists: lines of tasks the
  // job does not have are passed over below.
  std::vector<TaskStatus> tasks(job.tasks.size(), TaskStatus{});
  const Result<platform::Captured> run =
      run_command({"squeue", "--noheader", "--array", "--jobs=" + job_id, "--format=%K|%T|%N|%r"});
  if (!succeeded(run)) {
    // A job the controller has forgotten is long over.
    if (run && !run.value().timed_out && mentions(run.value().output, "Invalid job id")) return tasks;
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
  std::vector<std::string> argv = {"scancel"};
  std::string bad;
  size_t bad_count = 0;
  for (const auto& id : job_ids) {
    if (slurm_job_id(id)) {
      argv.push_back(id);
    } else {
      bad += (bad.empty() ? "\"" : ", \"") + id + "\"";
      ++bad_count;
    }
  }
  Outcome cancelled;
  if (argv.size() > 1) {
    const Result<platform::Captured> run = run_command(argv);
    // Jobs that ended meanwhile need no cancelling.
    const bool ended = run && !run.value().timed_out &&
                       (mentions(run.value().output, "already completing or completed") ||
                        mentions(run.value().output, "Invalid job id"));
    if (!succeeded(run) && !ended) cancelled = failure("scancel", run);
  }
  if (bad.empty()) return cancelled;
  const std::string skipped =
      bad + (bad_count == 1 ? " is not a Slurm job id" : " are not Slurm job ids") + ", not cancelled";
  return Outcome::failure(cancelled ? skipped : cancelled.reason() + "; " + skipped);
}

bool SlurmFarm::is_job_id(const std::string& id) const { return slurm_job_id(id); }

std::string SlurmFarm::task_log(const Job& job, const std::string& job_id, size_t index) {
  return platform::from_path(project_folder(job.project) /
                             ("slurm-" + job_id + "_" + std::to_string(index) + ".out"));
}

std::string SlurmFarm::task_files(const Job& job, const std::string& job_id, size_t index) {
  return platform::from_path(project_folder(job.project) /
                             ("slurm-" + job_id + "_" + std::to_string(index) + ".frames"));
}

}  // namespace farm
