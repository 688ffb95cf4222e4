// New, Open and Save of session files.
#pragma once

#include <string>

namespace functions {
// At start-up while a render started earlier still runs: the session it
// renders (kept in the scratch session file by Render) becomes the window's
// session, drawn when the render page is built.
void restore_rendered_session();
// New when `open_type` is "New", Open when it is "Open"; `root` is ".".
void open_project(const std::string& open_type, const std::string& root);
void save_project(const std::string& root);
}  // namespace functions
