#include "core/http.h"

#include "core/pictures.h"
#include "core/platform.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace http {
namespace {

void init_curl_once() {
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("cannot initialise libcurl");
    return true;
  }();
  (void)ready;
}

// One transfer in flight: its body goes straight into a temporary file beside
// the target, so a 20 MB answer never sits in memory.
struct Transfer {
  const Download* download = nullptr;
  Outcome* outcome = nullptr;
  fs::path target;
  fs::path temp;
  std::ofstream out;
  std::int64_t received = 0;
  std::int64_t limit = 0;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};
  CURL* easy = nullptr;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->received + static_cast<std::int64_t>(bytes) > t->limit) {
    t->too_large = true;
    return 0;  // makes curl stop the transfer
  }
  t->out.write(data, static_cast<std::streamsize>(bytes));
  if (!t->out) return 0;
  t->received += static_cast<std::int64_t>(bytes);
  return bytes;
}

// A name no other fetch or process uses, in the target's folder so that the
// final rename cannot cross file systems.
fs::path temp_beside(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  static unsigned long counter = 0;
  fs::path temp = target;
  temp += ".part" + std::to_string(++counter) + "-" + std::to_string(random() % 1000000000);
  return temp;
}

// Why a finished transfer is not kept, or "" when it may be.
std::string judge(Transfer& t, CURLcode result, const Accept& accept) {
  t.out.close();
  if (t.too_large) return "the answer is larger than " + std::to_string(t.limit) + " bytes";
  if (result != CURLE_OK) return t.error[0] ? t.error : curl_easy_strerror(result);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "the server answered with status " + std::to_string(status);
  if (t.out.fail()) return "cannot write " + t.temp.string();
  if (!accept(platform::from_path(t.temp))) return "the answer is not a picture";
  return "";
}

void finish(Transfer& t, CURLcode result, const Accept& accept) {
  std::string why = judge(t, result, accept);
  std::error_code ec;
  if (why.empty()) {
    fs::rename(t.temp, t.target, ec);
    if (ec) why = "cannot store " + t.download->file + ": " + ec.message();
  }
  if (!why.empty()) fs::remove(t.temp, ec);
  t.outcome->stored = why.empty();
  t.outcome->error = why;
}

std::unique_ptr<Transfer> start(const Download& download, Outcome& outcome,
                                const Settings& s) {
  auto t = std::make_unique<Transfer>();
  t->download = &download;
  t->outcome = &outcome;
  t->target = platform::to_path(download.file);
  t->temp = temp_beside(t->target);
  t->limit = s.max_bytes;
  t->out.open(t->temp, std::ios::binary | std::ios::trunc);
  if (!t->out) {
    outcome.error = "cannot write " + t->temp.string();
    return nullptr;
  }
  t->easy = curl_easy_init();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, download.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, s.timeout_ms);
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_bytes));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  return t;
}

}  // namespace

Settings& settings() {
  static Settings s;
  return s;
}

std::vector<Outcome> download_all(const std::vector<Download>& downloads, const Accept& accept) {
  std::vector<Outcome> outcomes(downloads.size());
  if (downloads.empty()) return outcomes;
  init_curl_once();
  const Settings s = settings();

  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, s.max_connections);
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (size_t i = 0; i < downloads.size(); ++i) {
    auto t = start(downloads[i], outcomes[i], s);
    if (!t) continue;
    curl_multi_add_handle(multi, t->easy);
    transfers.push_back(std::move(t));
  }

  // Each finished transfer is judged (and its picture decoded) while the
  // others are still on the wire.
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode result = msg->data.result;
      finish(*t, result, accept);
      curl_multi_remove_handle(multi, t->easy);
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Anything the multi handle gave up on unfinished stores nothing.
  for (auto& t : transfers) {
    if (t->outcome->stored || !t->outcome->error.empty()) continue;
    curl_multi_remove_handle(multi, t->easy);
    t->out.close();
    std::error_code ec;
    fs::remove(t->temp, ec);
    t->outcome->error = "the transfer did not finish";
  }
  transfers.clear();
  curl_multi_cleanup(multi);
  return outcomes;
}

std::vector<Outcome> download_pictures(const std::vector<Download>& downloads) {
  auto outcomes = download_all(downloads, [](const std::string& temp_file) {
    // A small target keeps the check cheap for large pictures.
    return pictures::decode(temp_file, pictures::Size{16, 16}).has_value();
  });
  for (size_t i = 0; i < downloads.size(); ++i)
    if (!outcomes[i].stored)
      std::cerr << "could not fetch " << downloads[i].url << ": " << outcomes[i].error
                << std::endl;
  return outcomes;
}

}  // namespace http
