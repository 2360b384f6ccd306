// session_registry.cpp: the sharded table of open sessions.
#include "webserver/session_registry.h"

#include <cstdint>

namespace quorvel::httpd {

SessionRegistry& SessionRegistry::Process() {
  static auto* registry = new SessionRegistry;  // outlives every session, whatever ends first
  return *registry;
}

SessionRegistry::Shard& SessionRegistry::ShardOf(HCONN conn) {
  static_assert(kShards == 64, "the hash keeps the top six bits");
  // Fibonacci hashing spreads heap addresses, whose low bits are alike, over the shards.
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(conn)) * 0x9E3779B97F4A7C15ull;
  return shards_[mixed >> 58];
}

void SessionRegistry::Add(HCONN conn, const std::shared_ptr<ExtensionRequest>& session) {
  Shard& shard = ShardOf(conn);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.sessions[conn] = session;
}

std::shared_ptr<ExtensionRequest> SessionRegistry::Find(HCONN conn) {
  Shard& shard = ShardOf(conn);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const auto it = shard.sessions.find(conn);
  if (it == shard.sessions.end()) return nullptr;
  return it->second.lock();
}

void SessionRegistry::RemoveExpired(HCONN conn) {
  Shard& shard = ShardOf(conn);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const auto it = shard.sessions.find(conn);
  if (it != shard.sessions.end() && it->second.expired()) shard.sessions.erase(it);
}

}  // namespace quorvel::httpd
