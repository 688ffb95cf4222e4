// What tests need to run the real program in-process: a fresh temporary
// working directory, the built user interface, and stand-ins for Tk's dialogs
// that answer from a queue and record what was asked.
#pragma once

#include "core/json_text.h"
#include "files.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One call of a dialog command: its name and its options ("-title" -> ...).
struct DialogCall {
  std::string command;
  std::map<std::string, std::string> options;
  std::string option(const std::string& name) const;
};

// Replaces tk_getOpenFile, tk_getSaveFile, tk_chooseDirectory and
// tk_messageBox in the running interpreter.
class Dialogs {
 public:
  void install();
  // Queues the next answer of `command`. Without a queued answer file
  // dialogs answer "" (cancel) and message boxes "ok".
  void answer(const std::string& command, const std::string& value);
  std::vector<DialogCall> calls;
  std::vector<DialogCall> calls_of(const std::string& command) const;
  std::map<std::string, std::deque<std::string>> answers;
};

// Builds the real user interface in the current working directory, with its
// dialogs answered by `dialogs`, and runs until start-up is complete; false
// when it never completes.
bool start_program(Dialogs& dialogs);

// A test that builds the real user interface in a fresh working directory.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Override to prepare the working directory before start-up.
  virtual void before_start() {}

  std::unique_ptr<TempWorkdir> workdir;
  Dialogs dialogs;
};

// The built program.
std::filesystem::path app_exe();

}  // namespace testing_support
