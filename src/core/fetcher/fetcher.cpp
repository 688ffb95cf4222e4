#include "core/fetcher/fetcher.h"

#include <curl/curl.h>

#include <cstdint>
#include <fstream>
#include <memory>

namespace http::fetcher {
namespace {

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One transfer in flight: its body goes straight into its file, so a 20 MB
// answer never sits in memory.
struct Running {
  size_t index = 0;
  const Transfer* transfer = nullptr;
  std::ofstream out;
  std::int64_t received = 0;
  std::int64_t limit = 0;
  bool too_large = false;
  bool reported = false;
  char error[CURL_ERROR_SIZE] = {};
  CURL* easy = nullptr;

  ~Running() {
    if (easy) curl_easy_cleanup(easy);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Running*>(user);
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

// Why a finished transfer's body is not the answer, or "" when it is.
std::string judge(Running& t, CURLcode result) {
  t.out.close();
  if (t.too_large) return "the answer is larger than " + std::to_string(t.limit) + " bytes";
  if (result != CURLE_OK) return t.error[0] ? t.error : curl_easy_strerror(result);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return "the server answered with status " + std::to_string(status);
  if (t.out.fail()) return "cannot write " + t.transfer->body.string();
  return "";
}

// Opens the transfer's file and makes its easy handle; "" or why not.
std::string start(Running& t, const Settings& s) {
  t.limit = s.max_bytes;
  t.out.open(t.transfer->body, std::ios::binary | std::ios::trunc);
  if (!t.out) return "cannot write " + t.transfer->body.string();
  t.easy = curl_easy_init();
  if (!t.easy) return "cannot start a transfer";
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.transfer->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, s.timeout_ms);
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_bytes));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  return "";
}

struct Multi {
  CURLM* handle = curl_multi_init();
  ~Multi() { curl_multi_cleanup(handle); }
};

}  // namespace
}  // namespace http::fetcher

using namespace http::fetcher;

extern "C" void rm_fetch_all(const std::vector<Transfer>& transfers, const http::Settings& settings,
                             const Finished& finished) {
  if (!curl_ready()) {
    for (size_t i = 0; i < transfers.size(); ++i) finished(i, "cannot initialise libcurl");
    return;
  }
  Multi multi;
  curl_multi_setopt(multi.handle, CURLMOPT_MAX_TOTAL_CONNECTIONS, settings.max_connections);
  // Declared after `multi`, so every easy handle goes before the multi handle.
  std::vector<std::unique_ptr<Running>> running;
  auto report = [&](Running& t, const std::string& error) {
    t.out.close();
    t.reported = true;
    finished(t.index, error);
  };
  for (size_t i = 0; i < transfers.size(); ++i) {
    auto t = std::make_unique<Running>();
    t->index = i;
    t->transfer = &transfers[i];
    const std::string error = start(*t, settings);
    if (!error.empty()) {
      report(*t, error);
      continue;
    }
    curl_multi_add_handle(multi.handle, t->easy);
    running.push_back(std::move(t));
  }

  // Each finished transfer is reported (and its picture checked) while the
  // others are still on the wire.
  int active = 1;
  while (active > 0) {
    if (curl_multi_perform(multi.handle, &active) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.handle, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Running* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi.handle, t->easy);
      report(*t, judge(*t, result));
    }
    if (active > 0) curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr);
  }

  // Anything the multi handle gave up on unfinished.
  for (auto& t : running) {
    if (t->reported) continue;
    curl_multi_remove_handle(multi.handle, t->easy);
    report(*t, "the transfer did not finish");
  }
}
