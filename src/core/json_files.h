// Reading and writing whole JSON files. Writes are atomic (a temporary file in
// the same folder, then a rename), so Blender never reads a half-written
// file; read-modify-write cycles on files shared with Blender hold the lock
// file "<file>.lock" so that neither side loses the other's update.
#pragma once

#include "core/json_text.h"

#include <functional>
#include <optional>
#include <string>

namespace json_files {

// The parsed file, or nothing when it does not exist. Throws
// std::runtime_error naming the file when it cannot be read or parsed.
std::optional<json> read(const std::string& path);

// Writes `value` in the program's JSON text form, atomically. Throws
// std::runtime_error naming the file and the reason on failure.
void write(const std::string& path, const json& value);

// Writes raw bytes atomically.
void write_bytes(const std::string& path, const std::string& bytes);

// Under the file's lock: reads the object at `path` (which must exist and
// hold a JSON object), lets `change` edit it and writes it back.
void update(const std::string& path, const std::function<void(json&)>& change);

// The name of the lock file that guards `path`.
std::string lock_path(const std::string& path);

}  // namespace json_files
