// The session record and the globals that go with it.
#pragma once

#include "core/json_text.h"

#include <string>
#include <vector>

namespace functions {

// The current session: save_file, open_project, que, app_rendering, Que_list.
extern json project;
// The number the next added queue row gets; only grows until Clear All, New
// or Open, so a new row never takes the number of a row still shown.
extern int row_id;
// The folder the open dialogs start in.
extern std::string recent_folder;
// The main window's title at start-up.
extern std::string project_name;

// Changes to the queue that no session file holds yet: the window title then
// starts with "*". Adding, removing, ticking, a mode change and Clear All
// mark the session; New, Open and Save set a new title and clear the mark.
bool has_unsaved_changes();
void mark_unsaved();
void set_session_title(const std::string& title);

// A fresh, empty session record.
json empty_session();

// Sets the record and the globals, then creates settings.json if it is
// missing (or keeps a damaged one aside and creates a fresh one).
void init();

// Warnings to show the user once the window is up.
std::vector<std::string>& startup_warnings();

}  // namespace functions
