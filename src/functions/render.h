// Starting and stopping a render.
#pragma once

#include <string>

namespace functions {
// The Render button's command; `widget` is the page's wrapper frame.
void render_queued(const std::string& table, const std::string& stop_btn,
                   const std::string& widget);
// The Stop button's command: lowers the render flag.
void stop_queued(const std::string& btn, const std::string& widget);
}  // namespace functions
