/*
 * Decodes pictures ahead of need on one background thread and hands them to later callers. add()
 * counts the wishes per key and queues new entries; run() and take() both decode through
 * decode_entry(), whichever reaches an entry first. One mutex guards the table, the queue and the
 * flags, and is released only while decoding or waiting.
 */
#include "core/prefetched.h"

#include "core/platform.h"

#include <filesystem>

namespace pictures {

namespace {

// By file (made absolute, so that a later start in another working directory
// never takes it) and size.
std::string key(const Request& request) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(platform::to_path(request.path), ec);
  return platform::from_path(ec ? platform::to_path(request.path) : absolute) + '\n' +
         (request.size ? std::to_string(request.size->width) + 'x' +
                             std::to_string(request.size->height)
                       : "own");
}

}  // namespace

Prefetched::Prefetched(Decode decode) : decode_(std::move(decode)) {}

Prefetched::~Prefetched() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag was set under the mutex, so the worker cannot miss it between its check and its
  // sleep. join() then waits for a decode in progress; queued ones are dropped.
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Prefetched::add(const std::vector<Request>& requests) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : requests) {
      const std::string k = key(r);
      Entry& entry = entries_[k];
      // Zero means a new entry: asked for twice in one call, it gets wanted 2 but one place in the
      // queue.
      if (entry.wanted++ == 0) {
        entry.request = r;
        queue_.push_back(k);
      }
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

bool Prefetched::take(const Request& request, std::optional<Picture>& out) {
  std::unique_lock lock(mutex_);
  if (entries_.empty()) return false;
  const std::string k = key(request);
  auto it = entries_.find(k);
  // Looked up anew after each wake-up, since changed_ also signals other events and another take
  // may have erased the entry.
  while (it != entries_.end() && it->second.state == State::decoding) {
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
    it = entries_.find(k);
  }
  if (it == entries_.end()) return false;  // served every take it was asked for
  if (it->second.state == State::queued) {  // not started: decode it here
    it = decode_entry(lock, k, request);
  }
  // With wanted 2, the first take copies the picture; the second moves it out and erases the
  // entry.
  if (--it->second.wanted == 0) {
    out = std::move(it->second.picture);
    entries_.erase(it);
  } else {
    out = it->second.picture;
  }
  return true;
}

int Prefetched::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void Prefetched::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::string k = queue_.front();
    queue_.pop_front();
    auto it = entries_.find(k);
    // A take that decoded the entry itself leaves its key in the queue.
    if (it == entries_.end() || it->second.state != State::queued) continue;
    decode_entry(lock, k, Request(it->second.request));
  }
}

Prefetched::Entries::iterator Prefetched::decode_entry(std::unique_lock<std::mutex>& lock,
                                                       const std::string& k,
                                                       const Request& request) {
  entries_.find(k)->second.state = State::decoding;
  lock.unlock();
  auto picture = decode_(request);
  lock.lock();
  auto it = entries_.find(k);  // still there: nobody takes an entry being decoded
  it->second.state = State::done;
  it->second.picture = std::move(picture);
  changed_.notify_all();
  return it;
}

}  // namespace pictures
