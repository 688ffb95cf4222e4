#include "core/single_window.h"

#include "core/json_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace single_window {

Claim claim() {
  Claim result;
  try {
    result.lock = platform::FileLock::try_lock(kLockFile);
    result.other_window = !result.lock;
  } catch (const std::runtime_error&) {
    // No lock can be made here; the start goes on and says what is wrong.
  }
  return result;
}

namespace {

// Request names sort in the order they were left: the time in milliseconds,
// then the process, then a count within it.
fs::path new_request_path() {
  static int count = 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char name[64];
  std::snprintf(name, sizeof name, "%015lld_%ld_%d.json", static_cast<long long>(ms),
                platform::process_id(), ++count);
  return fs::path(kRequestFolder) / name;
}

}  // namespace

bool hand_over(const std::vector<std::string>& files, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(kRequestFolder, ec);
  const fs::path request = new_request_path();
  json body = json::object();
  body["files"] = files;
  json_files::write(platform::from_path(request), body);
  // The open window may come to the front although this start has the
  // foreground (Windows).
  platform::allow_other_window_to_front();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!fs::exists(request, ec)) return true;
    if (!platform::lock_is_held(kLockFile)) {
      // The window closed meanwhile. Withdraw the request unless it was
      // taken in that instant.
      return !fs::remove(request, ec) && !fs::exists(request, ec);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::vector<std::string>> take_requests() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(kRequestFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  std::vector<std::vector<std::string>> requests;
  for (const fs::path& path : found) {
    std::vector<std::string> files;
    try {
      auto body = json_files::read(platform::from_path(path));
      const json* listed = body && body->is_object() && body->contains("files")
                               ? &(*body)["files"]
                               : nullptr;
      if (listed && listed->is_array())
        for (const json& file : *listed)
          if (file.is_string()) files.push_back(file.get<std::string>());
    } catch (const std::runtime_error&) {
      // Damaged: it still asks for the window.
    }
    fs::remove(path, ec);
    requests.push_back(std::move(files));
  }
  return requests;
}

std::string project_path(const std::string& given) {
  std::error_code ec;
  fs::path path = fs::absolute(platform::to_path(given), ec);
  if (ec) path = platform::to_path(given);
  const std::u8string text = path.lexically_normal().generic_u8string();
  return std::string(text.begin(), text.end());
}

bool is_blend_file(const std::string& path) {
  std::error_code ec;
  const fs::path p = platform::to_path(path);
  std::string ending = platform::from_path(p.extension());
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".blend" && fs::is_regular_file(p, ec);
}

}  // namespace single_window
