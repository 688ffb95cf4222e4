// The farm run's operations (farm_run.cpp gives them as a RenderRun):
// each project of the render list becomes one farm job, and the status check
// writes what the farm says into the working files in the same keys that the
// render script keeps, so the page shows a farm run as it shows a local one.
#pragma once

#include "core/farm.h"
#include "core/result.h"

#include <string>
#include <utility>
#include <vector>

namespace functions {

// The app state key that holds the farm jobs of the current run: project
// path -> {"job_id", "blender", "range", "tasks": [[frames of a task] ...]},
// and once the project's missing frames were submitted again, the reasons of
// its earlier attempts and how many frames they left on disk.
inline const char* const kFarmJobsKey = "farm_jobs";
inline const char* const kFarmReasonsKey = "reasons";
inline const char* const kFarmDoneBeforeKey = "done_before";

// Submits every project of the render list `que_list` (path -> frame list)
// as one job, taking an animation's range from the extractor's record in
// `settings`' que. On success raises the render flag for the run `run` and
// records the jobs in the app state file. Otherwise cancels whatever it had
// submitted, changes no file and fails with the message for the user.
Outcome start_farm_run(farm::Farm& farm, const farm::Settings& setting, const json& settings,
                           const json& que_list, const std::string& run);

// What a status check learned from the farm.
struct FarmCheck {
  // Each project of the run with the share of its tasks done, 0 to 100.
  std::vector<std::pair<std::string, double>> shares;
  // Why the run's tasks wait while none of them runs, in the scheduler's
  // words (a partition that is down, nodes that are not available ...).
  std::string waiting;
};

// Asks the farm about the current run and writes its progress: app state
// "rendering" with its "frame" (the project that wrote a frame last),
// "percentage", "preview_frame"; settings "finished", "failed" and
// "Que_list" for every project whose tasks are all over. A project is
// finished only when every frame it asked for is on disk and not empty,
// whatever Blender printed. Frames missing are submitted again, alone, up to
// the retries of the "unattended" setting; after the last attempt the
// project fails with each attempt's reason. When all jobs are over the render
// flag falls. Fails, changing nothing, when the farm cannot be asked; writes
// nothing once the run was stopped meanwhile.
Result<FarmCheck> check_farm_run(farm::Farm& farm);

// The app state key that holds the ids of the jobs that Stop or Clear All
// asked to cancel and that the scheduler has not confirmed cancelled yet.
inline const char* const kFarmCancelKey = "farm_cancel";

// Stop or Clear All, while the run's flag is up: the run's jobs join those
// waiting to be cancelled. False when no job waits to be cancelled.
bool mark_farm_jobs_for_cancel();
// Do jobs wait to be cancelled (an earlier window stopped them while the
// cluster did not answer)?
bool farm_jobs_waiting_for_cancel();
// Cancels the jobs waiting to be cancelled; those the farm confirms (or
// that cannot be a job of it) no longer wait. Fails with why some still do.
Outcome cancel_farm_jobs(farm::Farm& farm);

// Is a farm run's flag up? Its jobs live on the cluster whether or not this
// program runs, so it counts as a render in progress until a status check
// finds every job over, or Stop or Clear All ends it.
bool farm_run_in_progress();

}  // namespace functions
