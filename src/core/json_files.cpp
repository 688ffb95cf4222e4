/*
 * Loads a JSON file whole and replaces it whole, waiting out a file that is briefly blocked. An
 * update runs through the lock, read, the caller's change and write, which passes its text to
 * write_bytes. Calling read or write directly takes no lock, so a caller that reads, edits and
 * writes back needs update.
 */
#include "core/json_files.h"

#include "core/file_names.h"
#include "core/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace json_files {
namespace {

// Another program may hold a working file for a moment (Windows refuses to
// open or replace a file that another process has open), so a step that fails
// is tried again for a few seconds before it counts as failed.
template <typename Step>
bool retried(Step step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto delay = std::chrono::milliseconds(10);
  while (!step()) {
    // The deadline is checked only after a failed step, so the step runs at least once. Pauses
    // double up to a cap: 10, 20, 40, 80, 160, then 250 ms.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, std::chrono::milliseconds(250));
  }
  return true;
}

}  // namespace

std::optional<json> read(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(platform::to_path(path), ec)) return std::nullopt;
  std::ifstream in;
  retried([&] {
    in.clear();
    in.open(platform::to_path(path), std::ios::binary);
    // A file that vanishes meanwhile also ends the retries: it counts as missing, not as
    // unreadable.
    return in.is_open() || !fs::exists(platform::to_path(path), ec);
  });
  if (!in.is_open() && !fs::exists(platform::to_path(path), ec)) return std::nullopt;
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json_text::parse(text.str());
  } catch (const json::exception& e) {
    throw std::runtime_error(path + " is not valid JSON: " + e.what());
  }
}

void write_bytes(const std::string& path, const std::string& bytes) {
  fs::path target = platform::to_path(path);
  const fs::path temp = file_names::temporary_beside(target);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, so a full disk shows up in the check below, before
    // the rename can replace the good file. It also releases the handle, since Windows won't
    // rename an open file.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
  }
  std::error_code ec;
  retried([&] {
    ec.clear();
    fs::rename(temp, target, ec);
    return !ec;
  });
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("cannot write " + path + ": " + ec.message());
  }
}

void write(const std::string& path, const json& value) { write_bytes(path, json_text::dump(value)); }

std::string lock_path(const std::string& path) { return path + ".lock"; }

void update(const std::string& path, const std::function<void(json&)>& change) {
  // Held until the function returns, so the write is covered too. If `change` throws, nothing is
  // written and the file stays as it was.
  platform::FileLock lock(lock_path(path));
  std::optional<json> value = read(path);
  if (!value) throw std::runtime_error("cannot read " + path + ": No such file or directory");
  if (!value->is_object()) throw std::runtime_error(path + " does not hold a JSON object");
  change(*value);
  write(path, *value);
}

}  // namespace json_files
