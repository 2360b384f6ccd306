// script_path_cache.h: ScriptPathCache, the answers of the script path check kept for a short
// while. The same few script paths come with every request, and each check costs an open and a
// close; an answer older than its validity is checked again, so a script file deleted or
// replaced is seen at most the validity later.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::httpd {

class ScriptPathCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScriptPathCache(Clock::duration validity) : validity_(validity) {}
  ScriptPathCache(const ScriptPathCache&) = delete;
  ScriptPathCache& operator=(const ScriptPathCache&) = delete;

  // The answer stored for `path` less than the validity before `now`; none otherwise.
  std::optional<int> Find(std::string_view path, Clock::time_point now) const;

  // Keeps `answer` for `path` as checked at `now`. Bounded: when full, the expired answers go,
  // and all of them when none has expired.
  void Store(std::string_view path, int answer, Clock::time_point now);

 private:
  static constexpr size_t kCapacity = 256;

  struct Entry {
    int answer;
    Clock::time_point checked;
  };

  bool Fresh(const Entry& entry, Clock::time_point now) const { return now - entry.checked < validity_; }

  const Clock::duration validity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quorvel::httpd
