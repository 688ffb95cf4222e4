// The table behind pictures::prefetch: pictures asked for ahead of the
// decode() that wants them, decoded in order on one background thread, each
// kept until it has served as many decodes as it was asked for.
#pragma once

#include "core/pictures.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pictures {

class Prefetched {
 public:
  // How a request is decoded, on the background thread or on a taker's.
  using Decode = std::function<std::optional<Picture>(const Request&)>;

  explicit Prefetched(Decode decode);
  ~Prefetched();
  Prefetched(const Prefetched&) = delete;
  Prefetched& operator=(const Prefetched&) = delete;

  // Queues the requests; a request asked for n times serves n takes.
  void add(const std::vector<Request>& requests);

  // False when nothing of that file and size is prefetched, or when what was
  // has already served every take it was asked for. Otherwise `out` is its
  // picture: waits while it is being decoded, and decodes it here when the
  // background thread has not started on it yet.
  bool take(const Request& request, std::optional<Picture>& out);

  // How many takes are waiting for a picture being decoded.
  int waiting() const;

 private:
  enum class State { queued, decoding, done };
  struct Entry {
    Request request;
    int wanted = 0;
    State state = State::queued;
    std::optional<Picture> picture;
  };

  using Entries = std::map<std::string, Entry>;

  void run();
  // Decodes the entry `k` outside the lock (held on entry and on return),
  // then stores the picture and wakes the takes that wait for it.
  Entries::iterator decode_entry(std::unique_lock<std::mutex>& lock, const std::string& k,
                                 const Request& request);

  // Entries are found by key under the mutex and never held across an unlock
  // or a wait: another take may erase the entry meanwhile.
  Decode decode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Entries entries_;
  std::deque<std::string> queue_;
  int waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pictures
