// session_registry.h: the open sessions of the extension by connection id, so that a call
// with a stale or made-up id fails instead of touching freed memory.
#pragma once
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/isapi/httpext.h"

namespace quorvel::httpd {

class ExtensionRequest;

class SessionRegistry {
 public:
  SessionRegistry() = default;
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // The registry of the process: the extension's callbacks carry nothing but the id.
  static SessionRegistry& Process();

  void Add(HCONN conn, const std::shared_ptr<ExtensionRequest>& session);

  // The session of `conn` while it lives, else null.
  std::shared_ptr<ExtensionRequest> Find(HCONN conn);

  // Forgets `conn` once its session is gone; a live session under the same id stays.
  void RemoveExpired(HCONN conn);

 private:
  // Every callback looks its session up, so the table is split into shards, each with its
  // own lock, that sessions on different threads rarely share.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<HCONN, std::weak_ptr<ExtensionRequest>> sessions;
  };
  static constexpr size_t kShards = 64;

  Shard& ShardOf(HCONN conn);

  std::array<Shard, kShards> shards_;
};

}  // namespace quorvel::httpd
