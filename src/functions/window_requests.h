// The open window's side of one window per working directory
// (core/single_window.h): it takes the requests that later starts leave,
// comes to the front and adds the .blend files they were given, as it adds
// those of its own command line.
#pragma once

#include <string>
#include <vector>

namespace functions {

// How often the open window looks for requests.
inline constexpr int kWindowRequestCheckMs = 300;

// Adds the files given from outside the window (its command line, another
// start: "Open with", files dropped on the icon, Send To) through the add
// path, on the Render Manager page; one message names those that are not
// existing .blend files, which are never added.
void add_given_files(const std::vector<std::string>& files);

// From now on the window serves the requests of later starts.
void serve_window_requests();

}  // namespace functions
