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

// The page a press of the page navigator bar shows, for `item_count` items in
// pages of `n_pages`: the page before or after `current_p` for "prev" and
// "next", page `current_p` for a page button (""); always a page that holds
// items (page 0 when there are none), also when the bar counts one page more
// (it counts the whole part of item_count / n_pages, plus one).
int page_navigator(int current_p, size_t item_count, const std::string& button = "",
                   int n_pages = 9);

}  // namespace functions
