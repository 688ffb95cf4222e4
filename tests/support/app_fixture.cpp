#include "app_fixture.h"

#include "functions/background_work.h"
#include "functions/session.h"
#include "main_ui.h"
#include "tk/tk.h"

#include <tcl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {

fs::path app_exe() { return APP_EXE; }

std::string DialogCall::option(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? "" : it->second;
}

namespace {

// Tk's dialogs hand out names as Tcl holds them: characters beyond U+FFFF as
// surrogate pairs, read from the file system through Tcl's utf-8 encoding.
// The stand-ins do the same, and record what they were asked in real UTF-8.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

std::string tcl_form(const std::string& utf8) {
  Tcl_DString converted;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.c_str(), static_cast<int>(utf8.size()), &converted);
  std::string out(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return out;
}

std::string utf8_form(Tcl_Obj* obj) {
  Tcl_DString converted;
  Tcl_UtfToExternalDString(utf8_encoding(), Tcl_GetString(obj), -1, &converted);
  std::string out(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
  Tcl_DStringFree(&converted);
  return out;
}

int fake_dialog(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* dialogs = static_cast<Dialogs*>(client_data);
  DialogCall call;
  call.command = Tcl_GetString(objv[0]);
  for (int i = 1; i + 1 < objc; i += 2)
    call.options[Tcl_GetString(objv[i])] = utf8_form(objv[i + 1]);
  dialogs->calls.push_back(call);
  std::string answer = call.command == "tk_messageBox" ? "ok" : "";
  auto& queue = dialogs->answers[call.command];
  if (!queue.empty()) {
    answer = queue.front();
    queue.pop_front();
  }
  answer = tcl_form(answer);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.c_str(), static_cast<int>(answer.size())));
  return TCL_OK;
}

}  // namespace

void Dialogs::install() {
  for (const char* name : {"tk_getOpenFile", "tk_getSaveFile", "tk_chooseDirectory",
                           "tk_messageBox"})
    Tcl_CreateObjCommand(tk::interp(), name, fake_dialog, this, nullptr);
}

void Dialogs::answer(const std::string& command, const std::string& value) {
  answers[command].push_back(value);
}

std::vector<DialogCall> Dialogs::calls_of(const std::string& command) const {
  std::vector<DialogCall> out;
  for (const auto& c : calls)
    if (c.command == command) out.push_back(c);
  return out;
}

bool start_program(Dialogs& dialogs) {
  functions::init();
  main_ui::build();
  dialogs.install();
  return main_ui::wait_until_started();
}

void AppTest::SetUp() {
#ifndef _WIN32
  // No test reaches the desktop's notification service: the stand-in comes
  // first on PATH. (Windows has no such service to reach.)
  static const bool on_path = [] {
    const std::string fake = (source_dir() / "tests/support/fake_desktop").string();
    const char* path = std::getenv("PATH");
    return setenv("PATH", (fake + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1) == 0;
  }();
  ASSERT_TRUE(on_path);
#endif
  workdir = std::make_unique<TempWorkdir>();
  before_start();
  ASSERT_TRUE(start_program(dialogs));
}

void AppTest::TearDown() {
  // What work off the window's thread gives is shown in this test's window,
  // never in the next test's.
  functions::background_work::wait_for_all(std::chrono::seconds(60));
  tk::update();
  tk::shutdown();
  workdir.reset();
}

}  // namespace testing_support
