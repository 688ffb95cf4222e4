// A render run on the farm that the preferences choose: one farm job a
// project, followed through the status checks (farm_render.h).
#include "functions/render_run.h"

#include "core/farm.h"
#include "functions/farm_render.h"
#include "functions/working_files.h"

#include <memory>
#include <optional>

namespace functions {
namespace {

class FarmRun : public RenderRun {
 public:
  FarmRun(std::unique_ptr<farm::Farm> farm, farm::Settings setting)
      : farm_(std::move(farm)), setting_(std::move(setting)) {}

  // The nodes run their own Blender; this computer's is not needed.
  void prepare() override {}
  Outcome can_start(const json&) override { return {}; }

  // The flag goes up only once the farm has taken every job; the extractor's
  // records (an animation's frame range) were just saved.
  Outcome hand_over(const json& queued, const std::string& run) override {
    return start_farm_run(*farm_, setting_, read_settings(), queued, run);
  }

  // hand_over raised it.
  bool raise_flag(json&, const std::string&) override { return true; }
  Outcome begin(const json&, const std::string&) override { return {}; }

  Result<RunCheck> check() override {
    Result<FarmCheck> asked = check_farm_run(*farm_);
    if (!asked) return Outcome::failure(asked.reason());
    return RunCheck{asked.value().shares, asked.value().waiting};
  }

  // While the run's flag is up, its jobs are cancelled on the farm.
  Outcome stop() override {
    Outcome cancelled;
    try {
      std::optional<json> state = read_json(kAppStateFile);
      if (state && state->is_object() && state->contains(kFarmJobsKey) && render_flag_up(*state))
        cancelled = cancel_farm_run(*farm_);
    } catch (const std::exception& e) {
      cancelled = Outcome::failure(e.what());
    }
    if (cancelled) return {};
    return Outcome::failure("The render's jobs could not be cancelled; they may still run: " +
                            cancelled.reason());
  }

  // Its jobs live on the cluster; the status checks follow them.
  void follow_earlier() override {}

  bool in_progress() override { return farm_run_in_progress(); }

  const char* failure_title() const override { return "Farm Error"; }

 private:
  std::unique_ptr<farm::Farm> farm_;
  farm::Settings setting_;
};

}  // namespace

std::unique_ptr<RenderRun> farm_run(const json& settings) {
  farm::Settings setting = farm::settings_from(settings);
  std::unique_ptr<farm::Farm> farm = farm::make_farm(setting);
  if (!farm) return nullptr;
  return std::make_unique<FarmRun>(std::move(farm), std::move(setting));
}

}  // namespace functions
