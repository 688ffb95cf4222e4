/*
 * Turns the numbers of a render run into the texts shown for it. progress_text() and end_text()
 * both word their times through duration_text(), so a change to its rounding or limits shows in
 * each of them.
 */
#include "core/run_times.h"

#include "core/render_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace run_times {

std::string duration_text(double seconds) {
  // Rounded before the unit is chosen, so 59.6 reads "1 min 00 s", not "60 s". Negative and NaN
  // input count as 0.
  const long long total = seconds > 0 ? std::llround(seconds) : 0;
  // Whole minutes are cut, not rounded: 3599 reads "59 min", 3900 "1 h 05 min".
  const long long hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
  char text[64];
  if (total < 60)
    std::snprintf(text, sizeof text, "%lld s", total);
  else if (total < 600)
    std::snprintf(text, sizeof text, "%lld min %02lld s", minutes, rest);
  else if (total < 3600)
    std::snprintf(text, sizeof text, "%lld min", minutes);
  else
    std::snprintf(text, sizeof text, "%lld h %02lld min", hours, minutes);
  return text;
}

std::string progress_text(const Progress& progress) {
  std::string text = "Elapsed " + duration_text(progress.elapsed);
  if (!progress.frames_known) return text;
  // Less than a hundredth of a frame says nothing yet about the pace.
  if (progress.frames_done < 0.01) return text + " | time left not known yet";
  // The check above keeps the divisor from zero. 600 s for 5 frames is 120 s each; with 10 left,
  // that makes "about 20 min left".
  const double per_frame = progress.elapsed / progress.frames_done;
  return text + " | " + duration_text(per_frame) + " a frame | about " +
         duration_text(per_frame * std::max(0.0, progress.frames_left)) + " left";
}

std::string end_text(bool stopped, const std::tm& at, double took, int failed,
                     const std::vector<std::string>& cpu_instead_of_gpu) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d", at.tm_hour, at.tm_min);
  const std::string failures = failed == 0   ? "no project failed"
                               : failed == 1 ? "1 project failed"
                                             : std::to_string(failed) + " projects failed";
  std::string names;
  // Stays empty when no project fell back to the CPU, which leaves the last part out below.
  for (const auto& name : cpu_instead_of_gpu) names += (names.empty() ? "" : ", ") + name;
  return std::string(stopped ? "Render stopped at " : "Render finished at ") + clock +
         ", took " + duration_text(took) + ", " + failures +
         (names.empty() ? "" : "; " + std::string(render_settings::kNoUsableGpuText) + ": " + names);
}

}  // namespace run_times
