// expiring_cache.h: ExpiringCache, answers about the site's files kept for a short while by
// path. The same few paths come with every request, and each look at the file system costs
// system calls; an answer older than its validity is looked up again, so a file deleted or
// replaced is seen at most the validity later.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::httpd {

using CacheClock = std::chrono::steady_clock;

template <typename Value>
class ExpiringCache {
 public:
  using Clock = CacheClock;

  explicit ExpiringCache(Clock::duration validity) : validity_(validity) {}
  ExpiringCache(const ExpiringCache&) = delete;
  ExpiringCache& operator=(const ExpiringCache&) = delete;

  // The value stored for `path` less than the validity before `now`; none otherwise.
  std::optional<Value> Find(std::string_view path, Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end() || !Fresh(entry->second, now)) return std::nullopt;
    return entry->second.value;
  }

  // Keeps `value` for `path` as looked up at `now`. Bounded: when full, the expired values go,
  // and all of them when none has expired.
  void Store(std::string_view path, Value value, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= kCapacity && entries_.find(path) == entries_.end()) {
      std::erase_if(entries_, [&](const auto& entry) { return !Fresh(entry.second, now); });
      if (entries_.size() >= kCapacity) entries_.clear();
    }
    entries_.insert_or_assign(std::string(path), Entry{std::move(value), now});
  }

  static constexpr size_t kCapacity = 256;

 private:
  struct Entry {
    Value value;
    Clock::time_point stored;
  };

  bool Fresh(const Entry& entry, Clock::time_point now) const { return now - entry.stored < validity_; }

  const Clock::duration validity_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quorvel::httpd
