// What the Windows tests share: the helper programs built beside them, the
// process's own arguments as UTF-8, environment changes, waiting.
#pragma once

#include "app_fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace windows_support {

// The folder of the running test program; the helpers live beside it.
std::filesystem::path here();
std::string print_args_exe();    // writes its arguments to $PRINT_ARGS_OUT
std::string fake_blender_exe();  // the fake Blender, as tests/fake_blender.py
std::string json_worker_exe();   // locks or holds a working file, or starts a program

// render_manager.exe in `folder`, which it then works in: the program keeps
// its working files in its own folder, so a test that wants it to work in a
// folder of the test's starts a copy there. Tcl's and Tk's DLLs go beside
// it; their script libraries stay here, named by TCL_LIBRARY and TK_LIBRARY
// in this process's environment, which the programs it starts inherit.
std::filesystem::path program_in(const std::filesystem::path& folder);

// This process's arguments as the C runtime's rules split its command line,
// in UTF-8.
std::vector<std::string> utf8_arguments();

std::string get_env(const std::string& name);  // "" when unset
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// The three working files exactly as a first start writes them on Windows.
inline const std::string kFirstSettings =
    R"({"blend_app": "", "open_project": "temp.json", "finished": [], )"
    R"("Rendering": false, "frame_number": [0, 256], "Que_list": {}, "que": {}, )"
    R"("rendering_stage": "QUEUED", "rendering": "None", )"
    R"("preview_frame": "img\\frame_preview.jpg"})";
inline const std::string kFirstAppState = R"({"render_state": false})";
inline const std::string kFirstTemp =
    R"({"save_file": "", "open_project": "temp.json", "que": {}, )"
    R"("app_rendering": false, "Que_list": {}})";

// Polls `done` every 20 ms for up to `seconds`; true once it holds.
bool wait_until(const std::function<bool()>& done, double seconds = 10);

}  // namespace windows_support
