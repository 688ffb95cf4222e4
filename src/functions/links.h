// Opening web addresses from the content pages, and the command of the page
// navigator bar.
#pragma once

#include "core/json_text.h"

#include <functional>
#include <string>

namespace functions {

// Opens `url` in a new tab of the default browser (on macOS through the
// process `open`). Only http and https addresses are opened; anything else is
// ignored with a line on standard error.
void open_link(const std::string& url);
// open_link for Tk bindings and commands; `e` (the event) is ignored.
void open_widget_link(const std::string& e = "", const std::string& url = "");

// Replaces what opens an accepted address, so tests never start a browser.
// An empty function restores the browser.
void set_link_opener_for_tests(std::function<void(const std::string& url)> opener);

// The command of every button of the page navigator bar. It only counts the
// items: every offer stays on the one page.
void page_navigator(const std::string& nav_bar, int current_p, const json& list_data,
                    const std::string& button = "");

}  // namespace functions
