// A render run of the render list, whoever renders it: Blender on this
// computer with the render script (local_run.cpp), or one farm job a
// project on the farm that the preferences choose (farm_run.cpp, over
// farm_render.h). The settings choose the kind once, in chosen_run; the
// operations (Render, Check Status, Stop, Clear All, the checks at start-up)
// call the run without asking which it is. Both kinds keep the run's state in
// the working files in the same keys, so the page shows either the same way.
#pragma once

#include "core/json_text.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace functions {

// What a status check learned beyond what it wrote into the working files.
struct RunCheck {
  // Each project of the run with the share of its tasks done, 0 to 100.
  std::vector<std::pair<std::string, double>> shares;
  // Why the run's tasks wait while none of them runs, in the scheduler's words.
  std::string waiting;
};

class RenderRun {
 public:
  virtual ~RenderRun() = default;

  // A Render starts with these, in this order, each at its moment:
  // Before Render reads the settings: what the run needs on this computer is
  // set up (the Blender to run, located by the user where it is missing).
  virtual void prepare() = 0;
  // Before the flag goes up: why a run with `settings` cannot start at all.
  virtual Outcome can_start(const json& settings) = 0;
  // Before the flag goes up here: the render list `queued` goes to whoever
  // renders it for the run `run`, who may raise the flag itself (a farm
  // takes every job, or none). `then` runs on the Tk thread with the answer:
  // at once on this computer, once the scheduler has answered for a farm
  // (the window goes on meanwhile).
  virtual void hand_over(const json& queued, const std::string& run,
                         std::function<void(const Outcome&)> then) = 0;
  // Within the locked update of the app state that starts the run: raises the
  // flag for `run`; false when another render holds it.
  virtual bool raise_flag(json& state, const std::string& run) = 0;
  // Once the flag is up and the page shows the run: rendering begins. On a
  // failure the flag is down again.
  virtual Outcome begin(const json& queued, const std::string& run) = 0;

  // Writes the run's progress into the working files as the render script
  // writes it, then runs `shown` on the Tk thread; the check fails when the
  // renderer cannot be asked (nothing changed). On this computer it is done
  // at once. A farm is asked off the Tk thread, and while one check of it is
  // under way no other starts: `shown` is then never called, and the check
  // under way shows what it learns.
  virtual void check(std::function<void(const Result<RunCheck>&)> shown) = 0;
  // Stop or Clear All, before the flag falls: whatever renders elsewhere is
  // told to end; fails when it could not be (the flag falls all the same). A
  // farm's jobs are cancelled off the Tk thread, tried again until the
  // scheduler confirms it, and a failure is told when it comes.
  virtual Outcome stop() = 0;
  // At start-up: a run that an earlier window started is followed as one
  // this window started.
  virtual void follow_earlier() = 0;
  // Does a run of this kind render at this moment, whoever started it?
  virtual bool in_progress() = 0;

  // The title of the message box that tells this kind's failures.
  virtual const char* failure_title() const = 0;

  // Where Blender's whole output on `project` is, for a user who wants more
  // than a failure's last lines: a file, or a folder of task outputs.
  virtual std::string log_of(const std::string& project) const = 0;
};

// The run that the settings choose: on the farm they name, else Blender on
// this computer.
std::unique_ptr<RenderRun> chosen_run(const json& settings);
// The run that goes on, or that the next Render starts, as the settings
// file chooses it.
std::unique_ptr<RenderRun> current_run();
// The kinds, each made here alone; farm_run gives nothing when the settings
// choose no farm.
std::unique_ptr<RenderRun> local_run();
std::unique_ptr<RenderRun> farm_run(const json& settings);

}  // namespace functions
