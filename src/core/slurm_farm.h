// The farm on a Slurm cluster: one job array per project, one array task per
// chunk of frames, each task running Blender's own command line on a node.
// Everything goes through Slurm's client commands (sbatch, squeue, scancel)
// as argument vectors, each with a time limit; they find the cluster as they
// always do (SLURM_CONF or /etc/slurm/slurm.conf).
#pragma once

#include "core/farm.h"

#include <chrono>

namespace farm {

// The batch script every task runs, written beside the program as this file
// when a job is submitted. It holds no data: the Blender path, the project,
// its overrides and the tasks' frames come in as its arguments, so no path,
// setting or frame text is ever read as shell code.
inline const char* const kTaskScript = "slurm_task.sh";
// The module that applies a project's own render settings inside Blender,
// in the program's folder beside the render script that uses it too. The
// batch script carries it to the nodes, which may not see that folder.
inline const char* const kSettingsModule = "render_settings.py";
// The batch script's text around `settings_module`, the module's text; a
// failure when the module holds the line that ends the code in the script.
Result<std::string> task_script_text(const std::string& settings_module);

// The first line of each attempt of a task; a task that Slurm requeues
// starts again in the same output file.
inline const char* const kTaskMark = "render_manager: task ";
// Blender's exit status, as the task's last output line, so that a task
// that ran to its end can be told from one that was killed.
inline const char* const kExitMark = "render_manager: blender exit status ";
// The line of a task that could not render with the project's settings.
inline const char* const kRefusedMark = "render_manager: refused";

// How long any one Slurm client command may take before it is ended and
// counted as a cluster that did not answer: 20 s unless set.
void set_command_time_limit(std::chrono::milliseconds limit);

// The comment that marks a job as one this program submitted, before the
// submission's own token.
inline const char* const kCommentMark = "render-manager:";

// An extra sbatch option that the program cannot take: the option as the
// user wrote it, and why ("" when all are fine).
struct RefusedOption {
  std::string option;
  std::string why;  // "is set by the program", "would make sbatch wait for the whole job"
};

// The first of the extra sbatch options (separated by blanks) that would undo
// one the program sets itself (the job array, the task output, the working
// folder, the batch script, the answer's form, the job's comment) or that
// would keep sbatch from answering until the job ends. Read as sbatch reads
// them: long options by any unambiguous abbreviation, with "=value" or the
// value as the next word, and short options alone or in clusters (-vo/x).
RefusedOption refused_option(const std::string& extra_options);

class SlurmFarm : public Farm {
 public:
  explicit SlurmFarm(Settings settings) : settings_(std::move(settings)) {}
  Result<std::string> submit(const Job& job) override;
  Result<std::vector<TaskStatus>> state(const Job& job, const std::string& job_id) override;
  Outcome cancel(const std::vector<std::string>& job_ids) override;
  bool is_job_id(const std::string& id) const override;
  std::string task_log(const Job& job, const std::string& job_id, size_t index) override;
  std::string task_files(const Job& job, const std::string& job_id, size_t index) override;

  // The sbatch command line that submits `job` (the batch script is
  // kTaskScript in the current directory), its comment carrying `token`.
  std::vector<std::string> submit_command(const Job& job, const std::string& token) const;

 private:
  Settings settings_;
};

}  // namespace farm
