/*
 * A farm run wins over a local one, and the caller owns the result.
 */
#include "functions/render_run.h"

#include "functions/working_files.h"

namespace functions {

std::unique_ptr<RenderRun> chosen_run(const json& settings) {
  if (std::unique_ptr<RenderRun> run = farm_run(settings)) return run;
  return local_run();
}

// Chosen afresh on each call, so edited settings can switch the kind.
std::unique_ptr<RenderRun> current_run() { return chosen_run(read_object(kSettingsFile)); }

}  // namespace functions
