// A render run on the farm that the preferences choose: one farm job a
// project, followed through the status checks (farm_render.h). Every call to
// the scheduler runs off the window's thread (background_work.h).
#include "functions/render_run.h"

#include "core/farm.h"
#include "core/log.h"
#include "core/platform.h"
#include "functions/farm_render.h"
#include "functions/background_work.h"
#include "functions/working_files.h"
#include "tk/dialogs.h"
#include "tk/tk.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace functions {
namespace {

// How long a cancel that failed waits before it is tried again.
constexpr int kCancelRetryMs = 30000;
const std::string kNotCancelled = "The render's jobs could not be cancelled; they may still run: ";

// A check of the farm is under way: the checks that come meanwhile start
// none of their own, so that a slow scheduler never has them queue up.
bool g_checking = false;
// A cancel is under way; it takes every job id waiting to be cancelled.
bool g_cancelling = false;

// Cancels the jobs that wait in the app state to be cancelled, off the Tk
// thread, until the scheduler confirms it. The first failure of a Stop is
// told; the tries that follow only go to the log.
void cancel_waiting_jobs(const farm::Settings& setting, bool tell) {
  if (g_cancelling) return;
  g_cancelling = true;
  background_work::run<Outcome>(
      [setting] { return cancel_farm_jobs(*farm::make_farm(setting)); },
      [setting, tell](const Outcome& cancelled) {
        g_cancelling = false;
        if (cancelled) return;
        logging::error("farm: the stopped render's jobs are not cancelled yet: " + cancelled.reason());
        if (tell)
          tk::message_box("error", "Farm Error",
                          kNotCancelled + cancelled.reason() + "\n\nCancelling them is tried again every " +
                              std::to_string(kCancelRetryMs / 1000) + " seconds.");
        tk::after(kCancelRetryMs, [setting] { cancel_waiting_jobs(setting, false); });
      });
}

class FarmRun : public RenderRun {
 public:
  explicit FarmRun(farm::Settings setting) : setting_(std::move(setting)) {}

  // The nodes run their own Blender; this computer's is not needed.
  void prepare() override {}
  Outcome can_start(const json&) override { return {}; }

  // The flag goes up only once the farm has taken every job; the extractor's
  // records (an animation's frame range) were just saved.
  void hand_over(const json& queued, const std::string& run,
                 std::function<void(const Outcome&)> then) override {
    background_work::run<Outcome>(
        [setting = setting_, settings = read_settings(), queued, run] {
          return start_farm_run(*farm::make_farm(setting), setting, settings, queued, run);
        },
        std::move(then));
  }

  // hand_over raised it.
  bool raise_flag(json&, const std::string&) override { return true; }
  Outcome begin(const json&, const std::string&) override { return {}; }

  void check(std::function<void(const Result<RunCheck>&)> shown) override {
    if (g_checking) return;
    g_checking = true;
    background_work::run<Result<FarmCheck>>(
        [setting = setting_] { return check_farm_run(*farm::make_farm(setting)); },
        [shown](const Result<FarmCheck>& asked) {
          g_checking = false;
          if (!asked) return shown(Outcome::failure(asked.reason()));
          shown(RunCheck{asked.value().shares, asked.value().waiting});
        });
  }

  // While the run's flag is up, its jobs are to be cancelled on the farm:
  // they wait in the app state until the scheduler confirms it, so that a
  // cluster that does not answer now is asked again, by this window or the
  // next.
  Outcome stop() override {
    try {
      if (!mark_farm_jobs_for_cancel()) return {};
    } catch (const std::exception& e) {
      return Outcome::failure(kNotCancelled + e.what());
    }
    cancel_waiting_jobs(setting_, true);
    return {};
  }

  // Its jobs live on the cluster; the status checks follow them. Jobs that
  // an earlier window stopped but could not cancel are cancelled now.
  void follow_earlier() override {
    if (farm_jobs_waiting_for_cancel()) cancel_waiting_jobs(setting_, false);
  }

  bool in_progress() override { return farm_run_in_progress(); }

  const char* failure_title() const override { return "Farm Error"; }

  // Each task's output lies beside the project file.
  std::string log_of(const std::string& project) const override {
    std::error_code ec;
    return platform::from_path(std::filesystem::absolute(platform::to_path(project), ec).parent_path());
  }

 private:
  farm::Settings setting_;
};

}  // namespace

std::unique_ptr<RenderRun> farm_run(const json& settings) {
  farm::Settings setting = farm::settings_from(settings);
  if (!farm::make_farm(setting)) return nullptr;
  return std::make_unique<FarmRun>(std::move(setting));
}

}  // namespace functions
