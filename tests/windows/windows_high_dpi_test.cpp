// The window on a high-DPI display: with the user's LogPixels at 144 (150 %)
// and 192 (200 %) the window grows from 1200x700 to 1800x1050 and 2400x1400,
// its frame stays inside the work area, every control of the Render Manager
// page lies inside it, and its fonts grow as much. Windows reads the DPI when
// a program starts, so each DPI is a fresh start of this test program, which
// builds the real window and reports what it sees.
#include "app_fixture.h"
#include "core/json_files.h"
#include "core/json_text.h"
#include "core/platform.h"
#include "render_page_driver.h"
#include "running_program.h"
#include "style.h"
#include "tk/tk.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <optional>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

const char kReportVariable[] = "RM_DPI_REPORT";

// The prefix's user's LogPixels, set for the programs started while this
// lives and put back (or removed, as a fresh prefix has none) after.
class LogPixels {
 public:
  explicit LogPixels(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                    nullptr);
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      saved_ = value;
    set(dpi);
  }
  ~LogPixels() {
    if (saved_)
      set(*saved_);
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  static constexpr const wchar_t* kValue = L"LogPixels";
  void set(DWORD dpi) {
    RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  HKEY key_ = nullptr;
  std::optional<DWORD> saved_;
};

// What the window looked like in a start of this program at `dpi`.
json window_at(DWORD dpi, const fs::path& folder) {
  LogPixels log_pixels(dpi);
  const fs::path report = folder / ("window_" + std::to_string(dpi) + ".json");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  set_env(kReportVariable, platform::from_path(report));
  RunningProgram probe(self, folder, L"--gtest_filter=WindowReport.*");
  unset_env(kReportVariable);
  const long code = probe.exit_code(120);
  EXPECT_EQ(code, 0) << "the start at " << dpi << " DPI failed";
  std::optional<json> seen = json_files::read(platform::from_path(report));
  return seen ? *seen : json::object();
}

TEST(HighDpi, TheWindowGrowsWithTheDpiAndFitsTheWorkArea) {
  TempWorkdir folder(false);
  const json at_96 = window_at(96, folder.path());
  for (DWORD dpi : {144u, 192u}) {
    SCOPED_TRACE(std::to_string(dpi) + " DPI");
    const json seen = window_at(dpi, folder.path());
    ASSERT_TRUE(seen.contains("scale")) << seen.dump();
    const double scale = dpi / 96.0;
    EXPECT_EQ(seen["scale"], scale);
    // The suite's screen (2560x1600) holds the window at either scale.
    EXPECT_EQ(seen["width"], static_cast<int>(1200 * scale));
    EXPECT_EQ(seen["height"], static_cast<int>(700 * scale));
    const json& frame = seen["frame"];
    const json& work = seen["work"];
    EXPECT_GE(frame[0].get<int>(), work[0].get<int>()) << seen.dump();
    EXPECT_GE(frame[1].get<int>(), work[1].get<int>()) << seen.dump();
    EXPECT_LE(frame[2].get<int>(), work[0].get<int>() + work[2].get<int>()) << seen.dump();
    EXPECT_LE(frame[3].get<int>(), work[1].get<int>() + work[3].get<int>()) << seen.dump();
    EXPECT_EQ(seen["outside"], json::array()) << seen.dump();
    // Fonts in points: an inch holds `dpi` pixels, and a line of the
    // page's bold text grows by the scale (a pixel either way for hinting).
    EXPECT_EQ(seen["inch"], dpi);
    EXPECT_NEAR(seen["linespace"].get<double>(), at_96["linespace"].get<double>() * scale, 2)
        << seen.dump() << at_96.dump();
    // The page's pictures are drawn for the display, not shown at half size.
    EXPECT_EQ(seen["render_button"], json::array({static_cast<int>(150 * scale),
                                                  static_cast<int>(50 * scale)}));
  }
  EXPECT_EQ(at_96["width"], 1200);
  EXPECT_EQ(at_96["height"], 700);
  EXPECT_EQ(at_96["scale"], 1.0);
}

// One start's report, run by the test above with the DPI it set; skipped in
// a plain run of the suite.
class WindowReport : public AppTest {
 protected:
  void SetUp() override {
    if (get_env(kReportVariable).empty()) GTEST_SKIP() << "started by HighDpi";
    AppTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) AppTest::TearDown();
  }
};

TEST_F(WindowReport, OfTheRenderPage) {
  tk::call({functions::addresses::notebook(), "select", 1});
  tk::update();
  const tk::Desktop desktop = tk::desktop();
  RECT frame{};
  GetWindowRect(reinterpret_cast<HWND>(std::stoull(tk::call({"wm", "frame", "."}), nullptr, 16)),
                &frame);
  const tk::Photo render_picture = tk::get_photo(page::render_button(), "photo");
  json seen = json::object();
  seen["scale"] = desktop.scale;
  seen["work"] = {desktop.work.x, desktop.work.y, desktop.work.width, desktop.work.height};
  seen["frame"] = {frame.left, frame.top, frame.right, frame.bottom};
  seen["width"] = std::stoi(tk::call({"winfo", "width", "."}));
  seen["height"] = std::stoi(tk::call({"winfo", "height", "."}));
  seen["outside"] = page::controls_outside_the_window();
  seen["inch"] = std::stoi(tk::call({"winfo", "pixels", ".", "1i"}));
  seen["linespace"] =
      std::stoi(tk::call({"font", "metrics", style::get_font("b"), "-linespace"}));
  seen["render_button"] = {render_picture.width(), render_picture.height()};
  json_files::write(get_env(kReportVariable), seen);
}

}  // namespace
