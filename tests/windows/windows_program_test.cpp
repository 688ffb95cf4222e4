// render_manager.exe itself under Wine, in a laid working directory that is
// its own folder: it shows its window (saved as a screenshot), writes the
// three working files exactly and ends from File > Exit; when it cannot use
// its working files, it tells the user in a message box, as a GUI program has
// no console.
#include "app_fixture.h"
#include "core/platform.h"
#include "core/single_window.h"
#include "running_program.h"
#include "windows_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <set>

#include <windows.h>

namespace fs = std::filesystem;
using namespace testing_support;
using namespace windows_support;

namespace {

// The window as the screen shows it, saved as a PNG; returns how many
// distinct colours it holds.
size_t save_screenshot(HWND window, const fs::path& file) {
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    const auto* bgra = static_cast<const unsigned char*>(bits) + i * 4;
    rgba[i * 4] = bgra[2];
    rgba[i * 4 + 1] = bgra[1];
    rgba[i * 4 + 2] = bgra[0];
    rgba[i * 4 + 3] = 255;
    colours.insert(bgra[0] | bgra[1] << 8 | bgra[2] << 16);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  fs::create_directories(file.parent_path());
  FILE* out = _wfopen(file.c_str(), L"wb");
  if (out) {
    png_image_write_to_stdio(&image, out, 0, rgba.data(), 0, nullptr);
    fclose(out);
  }
  return colours.size();
}

TEST(WindowsProgram, StartsShowsItsWindowWritesTheFilesAndEndsFromFileExit) {
  TempWorkdir dir;
  RunningProgram program(program_in(dir.path()), dir.path());
  HWND window = nullptr;
  ASSERT_TRUE(wait_until([&] { return (window = program.window(L"", true)) != nullptr; }, 60))
      << "no window with a menu bar appeared";
  EXPECT_EQ(read_file("settings.json"), kFirstSettings);
  EXPECT_EQ(read_file("app_state.json"), kFirstAppState);
  EXPECT_EQ(read_file("temp.json"), kFirstTemp);

  wchar_t title[64];
  GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::wstring(title), L"Untitled");
  // Let the pages and pictures draw before the picture is taken.
  Sleep(3000);
  std::string folder = get_env("SCREENSHOT_DIR");
  fs::path shot = platform::to_path(folder.empty() ? "." : folder) / "render_manager_wine.png";
  EXPECT_GT(save_screenshot(window, shot), 50u) << "the window shows almost nothing";

  choose_last_entry_of_first_menu(window);
  EXPECT_EQ(program.exit_code(20), 0);
}

// A program without a console tells of a working file it cannot use in a
// message box.
TEST(WindowsProgram, AWorkingFileItCannotUseIsReportedInAMessageBox) {
  TempWorkdir dir;
  // A folder where settings.json would be.
  fs::create_directory("settings.json");
  RunningProgram program(program_in(dir.path()), dir.path());
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = program.window(L"#32770", false)) != nullptr; }, 60))
      << "no message box appeared";
  wchar_t text[1024];
  const std::wstring said(text, GetDlgItemTextW(box, 0xFFFF, text, 1024));
  EXPECT_NE(said.find(L"settings.json"), std::wstring::npos) << platform::from_path(said);
}

// A second start in the folder of an open window hands its .blend file to
// that window and ends; the path crosses the wide command line and the
// request file whole.
TEST(WindowsProgram, ASecondStartHandsItsFilesToTheOpenWindowAndEnds) {
  TempWorkdir dir;
  write_file("settings.json", json_text::dump(json{{"blend_app", fake_blender_exe()}}));
  const fs::path project = dir.path() / platform::to_path("sc\xc3\xa8ne one.blend");
  write_file(project, "");
  const fs::path exe = program_in(dir.path());
  RunningProgram first(exe, dir.path());
  HWND window = nullptr;
  ASSERT_TRUE(wait_until([&] { return (window = first.window(L"", true)) != nullptr; }, 60))
      << "no window with a menu bar appeared";
  RunningProgram second(exe, dir.path(), L"\"" + project.wstring() + L"\"");
  EXPECT_EQ(second.exit_code(30), 0);
  const std::string key = single_window::project_path(platform::from_path(project));
  EXPECT_TRUE(wait_until(
      [&] {
        auto scratch = read_file_if_present("temp.json");
        json parsed = scratch ? json::parse(*scratch, nullptr, false) : json();
        return parsed.is_object() && parsed["que"].is_object() && parsed["que"].contains(key);
      },
      30))
      << key;
  EXPECT_EQ(first.exit_code(0), -1) << "the open window ended";
  // The queue it took is not saved: File > Exit asks first, and No closes.
  choose_last_entry_of_first_menu(window);
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = first.window(L"#32770", false)) != nullptr; }, 30))
      << "File > Exit asked nothing about the unsaved queue";
  wchar_t text[1024];
  const int n = GetDlgItemTextW(box, 0xFFFF, text, 1024);
  EXPECT_NE(std::wstring(text, n).find(L"not saved"), std::wstring::npos);
  PostMessageW(box, WM_COMMAND, IDNO, 0);
  EXPECT_EQ(first.exit_code(20), 0);
}

}  // namespace
