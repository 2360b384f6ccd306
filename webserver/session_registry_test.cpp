// session_registry_test.cpp: looking sessions up by connection id, live ones only.
#include "webserver/session_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::httpd {
namespace {

// The registry deals in ownership alone and never touches a session, so an int stands in for one.
std::shared_ptr<ExtensionRequest> StandIn(const std::shared_ptr<int>& owner) {
  return std::shared_ptr<ExtensionRequest>(owner, reinterpret_cast<ExtensionRequest*>(owner.get()));
}

HCONN IdOf(const std::shared_ptr<int>& owner) { return owner.get(); }

TEST(SessionRegistry, FindsLiveSessionsOnly) {
  SessionRegistry registry;
  std::vector<std::shared_ptr<int>> owners;
  for (int i = 0; i < 500; ++i) owners.push_back(std::make_shared<int>(i));  // heap ids over every shard
  for (const auto& owner : owners) registry.Add(IdOf(owner), StandIn(owner));
  std::vector<HCONN> ended;
  for (size_t i = 0; i < owners.size(); i += 2) {
    ended.push_back(IdOf(owners[i]));
    owners[i].reset();
  }
  for (const auto& owner : owners) {
    if (!owner) continue;
    EXPECT_EQ(registry.Find(IdOf(owner)).get(), StandIn(owner).get());
  }
  for (HCONN id : ended) EXPECT_EQ(registry.Find(id), nullptr);
  EXPECT_EQ(registry.Find(reinterpret_cast<HCONN>(uintptr_t{0x1234})), nullptr);
  EXPECT_EQ(registry.Find(nullptr), nullptr);
}

TEST(SessionRegistry, ALateRemovalSparesTheNextSessionOfTheId) {
  SessionRegistry registry;
  auto first = std::make_shared<int>(1);
  const HCONN id = IdOf(first);
  registry.Add(id, StandIn(first));
  registry.RemoveExpired(id);  // still open: stays
  ASSERT_NE(registry.Find(id), nullptr);

  first.reset();
  auto next = std::make_shared<int>(2);
  registry.Add(id, StandIn(next));  // a new session at the freed address
  registry.RemoveExpired(id);       // the first one's removal comes late
  EXPECT_EQ(registry.Find(id).get(), StandIn(next).get());

  next.reset();
  registry.RemoveExpired(id);
  EXPECT_EQ(registry.Find(id), nullptr);
}

}  // namespace
}  // namespace quorvel::httpd
