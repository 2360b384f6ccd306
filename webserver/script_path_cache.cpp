// script_path_cache.cpp: the script path answers by path, under one lock.
#include "webserver/script_path_cache.h"

namespace quorvel::httpd {

// Looks answers up in a map whose entries carry the time of their check; a stale entry counts as
// missing but stays until Store renews or removes it.
std::optional<int> ScriptPathCache::Find(std::string_view path, Clock::time_point now) const {
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(path);
  if (entry == entries_.end() || !Fresh(entry->second, now)) return std::nullopt;
  return entry->second.answer;
}

void ScriptPathCache::Store(std::string_view path, int answer, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // A path already present does not grow the map, so renewing it removes nothing.
  if (entries_.size() >= kCapacity && entries_.find(path) == entries_.end()) {
    std::erase_if(entries_, [&](const auto& entry) { return !Fresh(entry.second, now); });
    if (entries_.size() >= kCapacity) entries_.clear();
  }
  const auto [entry, added] = entries_.try_emplace(std::string(path), Entry{answer, now});
  // try_emplace leaves an existing entry as it was.
  if (!added) entry->second = Entry{answer, now};
}

}  // namespace quorvel::httpd
