// HTTP(S) downloads through libcurl. All the pictures that a start-up needs
// are fetched together with the multi interface, on the calling thread, so
// forty slow answers cost about as much as the slowest one. libcurl is loaded
// with the first fetch (core/fetcher/fetcher.h).
#pragma once

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace http {

// Limits of every fetch. A start-up must never hang on a dead or slow server;
// tests shorten the time-outs.
struct Settings {
  long connect_timeout_ms = 5000;
  long timeout_ms = 20000;  // the whole transfer, redirects included
  long max_redirects = 5;
  std::int64_t max_bytes = 20 * 1024 * 1024;
  // Open connections at a time. Start-up waits for the slowest round of
  // answers, so this is large enough for a start-up's pictures to come in
  // one round, even from one host over HTTP/1.1.
  long max_connections = 64;
};
Settings& settings();

// One fetch: the body of `url` is stored as `file` only if it is accepted.
struct Download {
  std::string url;
  std::string file;
};

// Decides whether a fetched body, waiting in a temporary file, may be kept.
using Accept = std::function<bool(const std::string& temp_file)>;

// Fetches every download at once over http or https, following at most
// `max_redirects` redirects. A body is stored (by renaming a temporary file in
// the same folder, so `file` is never half written) only when the answer is
// 2xx, at most `max_bytes` long and accepted; otherwise `file` is left as it
// was. `refused` is the error of a body that `accept` refuses. Outcomes come
// back in the order of `downloads`: each a success, or why nothing was stored.
std::vector<Outcome> download_all(const std::vector<Download>& downloads, const Accept& accept,
                                  const std::string& refused);

// download_all for pictures: a body is accepted only if it decodes as one.
// Each failure is reported with a line on standard error.
std::vector<Outcome> download_pictures(const std::vector<Download>& downloads);

}  // namespace http
