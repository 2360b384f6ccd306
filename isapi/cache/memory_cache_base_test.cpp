// memory_cache_base_test.cpp: the cache engine with a small concrete cache that records
// which data it was asked to destroy.
#include "isapi/cache/memory_cache_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "isapi/base/fixed_string.h"
#include "isapi/cache/cache_cullers.h"
#include "isapi/cache/cache_key_traits.h"
#include "isapi/cache/no_stat_class.h"
#include "isapi/cache/old_flusher.h"

namespace quorvel {
namespace {

// Checks key hashing and comparison, entry lifetime, culling order, limits and locking by driving
// a real cache and reading back the order in which entry data was destroyed. Most tests store
// through Put, which leaves an entry in the cache with no references, and look it up through Get,
// which takes one that the test must drop. An entry's data lands in the destroyed list only once
// it has left the key map and its last reference is gone, so that list shows both when and in what
// order entries die.
struct TestEntry : CCacheEntryCore<TestEntry, int> {};

// The culler is a parameter so that the same cache can run with fixed expiry times or with sliding
// lifetimes. CNoStatClass reports zero usage, so limits see only the size being asked about.
template <class Traits, template <class> class Culler = CExpireCuller>
class TestCache : public CMemoryCacheBase<TestCache<Traits, Culler>, int, TestEntry, CFixedStringT<128>, Traits,
                                          COldFlusher<TestEntry>, Culler<TestEntry>, CCriticalSection,
                                          CNoStatClass> {
 public:
  // Clearing has to happen here: the engine holds entries as raw pointers and its own destructor
  // frees none, and DestroyEntryData can no longer be dispatched to this class once this
  // destructor has finished.
  ~TestCache() { this->ClearEntries(); }

  // Inserts `data` under `key` with the given expiry time, unreferenced.
  void Put(const std::string& key, int data, ULONGLONG expiry = 0) {
    TestEntry* entry = nullptr;
    ASSERT_EQ(this->InsertEntry(key, data, 1, &entry), S_OK);
    // The expiry goes in before activation because activation places the entry in the sorted
    // culling order.
    entry->expiry = expiry;
    ASSERT_EQ(this->ActivateEntry(entry), S_OK);
    // The count falls from 1 to 0, yet the entry survives because it is still in the key map.
    ASSERT_EQ(this->DropEntryRef(entry), 0);
  }
  TestEntry* Get(const std::string& key) {
    TestEntry* entry = nullptr;
    return SUCCEEDED(this->FindEntry(key, &entry)) ? entry : nullptr;
  }

  std::vector<int> destroyed;

 protected:
  // Runs under the cache's lock, so the vector needs no lock of its own even when several threads
  // destroy entries.
  void DestroyEntryData(TestEntry* entry) override { destroyed.push_back(entry->data); }
};

using PageKeys = TestCache<CStringElementTraits>;
using StencilKeys = TestCache<CStringElementTraitsI<>, CLifetimeCuller>;

TEST(CacheKeyTraits, HashesTheSignedBytesTimes33) {
  EXPECT_EQ(CStringElementTraits::Hash(""), 0u);
  EXPECT_EQ(CStringElementTraits::Hash("ab"), 97u * 33 + 98);
  EXPECT_EQ(CStringElementTraits::Hash("\xff"), 0xFFFFFFFFu);  // -1
  EXPECT_EQ(CStringElementTraits::Hash("a\xff"), 97u * 33 - 1);
  EXPECT_EQ(CStringElementTraitsI<>::Hash("ab"), 65u * 33 + 66);
  EXPECT_EQ(CStringElementTraitsI<>::Hash("aB"), CStringElementTraitsI<>::Hash("Ab"));
  EXPECT_EQ(CStringElementTraitsI<>::Hash("\xc3\xa4"), CStringElementTraits::Hash("\xc3\xa4"));
  // The hash wraps at 32 bits.
  ULONG expected = 0;
  // Forty characters are plenty: five give 149,203,682, and the sixth step, times 33 plus 122,
  // already exceeds 32 bits.
  const std::string longKey(40, 'z');
  for (char c : longKey) expected = expected * 33 + static_cast<ULONG>(c);
  EXPECT_EQ(CStringElementTraits::Hash(longKey), expected);
}

TEST(CacheKeyTraits, CaseInsensitiveCompareFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(CStringElementTraitsI<>::CompareElements("/Site/Page.SRF", "/site/page.srf"));
  EXPECT_FALSE(CStringElementTraitsI<>::CompareElements("\xc3\xa4", "\xc3\x84"));  // a-umlaut vs A-umlaut
  EXPECT_FALSE(CStringElementTraitsI<>::CompareElements("ab", "abc"));
  EXPECT_FALSE(CStringElementTraits::CompareElements("Ab", "ab"));
}

TEST(MemoryCache, PageKeysAreCaseSensitiveStencilKeysAreNot) {
  PageKeys pages;
  pages.Put("/a?Q", 1);
  pages.Put("/A?q", 2);
  EXPECT_EQ(pages.EntryCount(), 2u);
  StencilKeys stencils;
  stencils.Put("/site/Page.srf", 1);
  stencils.Put("/SITE/page.SRF", 2);  // replaces
  EXPECT_EQ(stencils.EntryCount(), 1u);
  TestEntry* found = stencils.Get("/site/page.srf");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, 2);
  stencils.DropEntryRef(found);
  // Entry 1 had no references, so the replacing insert destroyed it; entry 2 outlives the drop
  // above because it is still mapped.
  EXPECT_EQ(stencils.destroyed, std::vector<int>{1});
}

TEST(MemoryCache, AReaderKeepsAReplacedEntryUntilItsRelease) {
  PageKeys cache;
  cache.Put("k", 1);
  TestEntry* old = cache.Get("k");
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(cache.InsertEntry("k", 2, 1, nullptr), S_OK);  // replaces, activated at once
  EXPECT_TRUE(cache.destroyed.empty());
  EXPECT_EQ(old->data, 1);  // still readable
  TestEntry* current = cache.Get("k");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->data, 2);
  EXPECT_EQ(cache.DropEntryRef(current), 0);
  // Replacement cleared this entry's mapNode, so reaching zero destroys it, while the same drop on
  // the current entry only lowers its count.
  EXPECT_EQ(cache.DropEntryRef(old), 0);
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
  EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(MemoryCache, AnEntryReplacedBeforeItsActivationStaysOutOfTheCullingOrder) {
  PageKeys cache;
  TestEntry* first = nullptr;
  ASSERT_EQ(cache.InsertEntry("k", 1, 1, &first), S_OK);
  cache.Put("k", 2, 5);
  first->expiry = 5;
  // Succeeds without doing anything, because the second insert has already detached this entry.
  EXPECT_EQ(cache.ActivateEntry(first), S_OK);
  EXPECT_EQ(cache.DropEntryRef(first), 0);  // detached: destroyed now
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
  cache.CullExpiredAt(6);  // walks only live entries
  EXPECT_EQ(cache.destroyed, (std::vector<int>{1, 2}));
}

TEST(MemoryCache, AnUnreferencedReplacedEntryIsDestroyedAtOnce) {
  PageKeys cache;
  cache.Put("k", 1);
  cache.Put("k", 2);
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
}

TEST(MemoryCache, CullingFollowsExpiryOrderAndKeepsNeverExpiring) {
  PageKeys cache;
  cache.Put("thirty", 30, 30);
  cache.Put("ten", 10, 10);
  cache.Put("never", 0, 0);
  // The entries went in as 30, 10, 0 but are sorted by expiry: the pass takes 10, meets 30, which
  // is later than 20, and stops.
  EXPECT_EQ(cache.CullExpiredAt(20), S_OK);
  EXPECT_EQ(cache.destroyed, std::vector<int>{10});
  cache.CullExpiredAt(40);
  EXPECT_EQ(cache.destroyed, (std::vector<int>{10, 30}));
  cache.CullExpiredAt(~ULONGLONG{0});
  EXPECT_EQ(cache.destroyed, (std::vector<int>{10, 30}));
  TestEntry* never = cache.Get("never");
  ASSERT_NE(never, nullptr);
  cache.ClearEntries();  // the reference keeps the entry alive, detached
  EXPECT_EQ(cache.destroyed.size(), 2u);
  EXPECT_EQ(cache.DropEntryRef(never), 0);
  EXPECT_EQ(cache.destroyed, (std::vector<int>{10, 30, 0}));
}

// Expiry is a strict comparison: a pass at exactly the expiry time keeps the entry, and one 100-ns
// unit later removes it.
TEST(MemoryCache, AnEntryExpiresOneUnitAfterItsExpiryTime) {
  PageKeys cache;
  const ULONGLONG expiry = 133'000'000'000'000'000ull;
  cache.Put("k", 7, expiry);
  cache.CullExpiredAt(expiry);
  EXPECT_TRUE(cache.destroyed.empty());
  TestEntry* expiredButFound = cache.Get("k");  // a lookup does not check expiry
  ASSERT_NE(expiredButFound, nullptr);
  cache.DropEntryRef(expiredButFound);
  cache.CullExpiredAt(expiry + 1);
  EXPECT_EQ(cache.destroyed, std::vector<int>{7});
  EXPECT_EQ(cache.Get("k"), nullptr);
}

TEST(MemoryCache, AmongEqualExpiryTimesTheNewestIsCulledFirst) {
  PageKeys cache;
  cache.Put("a", 1, 10);
  cache.Put("b", 2, 10);
  cache.Put("c", 3, 5);
  // All three have expired by 11. The entry with expiry 5 goes first, then b before a, since b was
  // activated later with the same time.
  cache.CullExpiredAt(11);
  EXPECT_EQ(cache.destroyed, (std::vector<int>{3, 2, 1}));
}

TEST(MemoryCache, CulledWhileReferencedLivesUntilTheLastRelease) {
  PageKeys cache;
  cache.Put("k", 1, 10);
  TestEntry* held = cache.Get("k");
  // The pass takes the entry out of the map, but the held reference only lets it be detached, so
  // its data stays readable until the drop.
  cache.CullExpiredAt(11);
  EXPECT_TRUE(cache.destroyed.empty());
  EXPECT_EQ(cache.Get("k"), nullptr);
  EXPECT_EQ(cache.DropEntryRef(held), 0);
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
}

TEST(MemoryCache, DiscardRemovesAndDestroysOnTheLastReference) {
  PageKeys cache;
  cache.Put("k", 1);
  TestEntry* first = cache.Get("k");
  // Both pointers name the same entry, now with two references. The first discard unmaps it and
  // leaves one; the second reaches zero and destroys it.
  TestEntry* second = cache.Get("k");
  EXPECT_EQ(cache.DiscardEntry(first), S_OK);
  EXPECT_EQ(cache.Get("k"), nullptr);
  EXPECT_TRUE(cache.destroyed.empty());
  EXPECT_EQ(cache.DiscardEntry(second), S_OK);  // detached already: just the last release
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
}

TEST(MemoryCache, InvalidHandlesAreRefused) {
  PageKeys cache;
  auto* allOnes = reinterpret_cast<TestEntry*>(~uintptr_t{0});
  // This method returns a count, so a bad handle yields -1, where the methods returning HRESULT
  // give E_INVALIDARG.
  EXPECT_EQ(cache.DropEntryRef(nullptr), -1);
  EXPECT_EQ(cache.DropEntryRef(allOnes), -1);
  EXPECT_EQ(cache.DiscardEntry(nullptr), E_INVALIDARG);
  EXPECT_EQ(cache.DiscardEntry(allOnes), E_INVALIDARG);
  EXPECT_EQ(cache.ActivateEntry(nullptr), E_INVALIDARG);
  EXPECT_EQ(cache.ActivateEntry(allOnes), E_INVALIDARG);
}

TEST(MemoryCache, FindWithoutOutPointerTakesNoReference) {
  PageKeys cache;
  // A non-null start value makes it visible that a miss writes nullptr to the out pointer.
  TestEntry* out = reinterpret_cast<TestEntry*>(0x1);
  EXPECT_EQ(cache.FindEntry("absent", &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  cache.Put("k", 1);
  EXPECT_EQ(cache.FindEntry("k", nullptr), S_OK);
  cache.ClearEntries();
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});  // nothing held it
}

TEST(MemoryCache, ClearDestroysUnreferencedAndDetachesReferenced) {
  PageKeys cache;
  for (int i = 0; i < 100; ++i) cache.Put("key" + std::to_string(i), i);
  // This one reference is why clearing destroys 99 of the 100 entries; the last follows when it is
  // dropped.
  TestEntry* held = cache.Get("key42");
  cache.ClearEntries();
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(cache.destroyed.size(), 99u);
  EXPECT_EQ(cache.DropEntryRef(held), 0);
  EXPECT_EQ(cache.destroyed.size(), 100u);
  EXPECT_EQ(cache.destroyed.back(), 42);
  cache.Put("again", 1);  // usable after emptying
  EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(MemoryCache, LimitsWithoutUsageCounting) {
  PageKeys cache;
  EXPECT_TRUE(cache.WithinLimits(0xFFFFFFFEu));
  cache.SetEntryLimit(1);
  // The comparison is strict and counts the new entry: with zero usage, 0 + 1 < 1 fails, and a
  // limit of 2 passes. Sizes work alike, so 100 fails against a limit of 100 and 99 passes.
  EXPECT_FALSE(cache.WithinLimits(1));
  cache.SetEntryLimit(2);
  EXPECT_TRUE(cache.WithinLimits(1));
  cache.SetEntryLimit(PageKeys::kNoLimit);
  cache.SetSizeLimit(100);
  EXPECT_FALSE(cache.WithinLimits(100));
  EXPECT_TRUE(cache.WithinLimits(99));
  cache.Put("k", 1);
  EXPECT_EQ(cache.TrimCache(), S_OK);  // nothing is evicted by usage
  EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST(MemoryCache, LongKeysSpillOutOfTheInlineBuffer) {
  PageKeys cache;
  const std::string longKey(3000, 'x');
  cache.Put(longKey, 1);
  // The keys differ only in their last character, so finding 1 below shows that the full length is
  // compared.
  cache.Put(longKey + "y", 2);
  TestEntry* found = cache.Get(longKey);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, 1);
  cache.DropEntryRef(found);
}

TEST(LifetimeCuller, ActivationAndRearmingSetNowPlusLifespan) {
  StencilKeys cache;
  TestEntry* entry = nullptr;
  ASSERT_EQ(cache.InsertEntry("k", 1, 1, &entry), S_OK);
  // One hour in 100-ns units: 3,600 seconds times 10,000,000.
  const ULONGLONG lifespan = 36'000'000'000ull;
  entry->lifespan = lifespan;
  const ULONGLONG before = CurrentFileTime();
  cache.ActivateEntry(entry);
  const ULONGLONG first = entry->expiry;
  // The engine reads the clock somewhere between the two readings taken here, so the expiry must
  // lie between those readings plus the lifespan.
  EXPECT_GE(first, before + lifespan);
  EXPECT_LE(first, CurrentFileTime() + lifespan);
  // Lets the clock move on, since the renewed expiry must be strictly later than the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cache.RearmEntry(entry);
  EXPECT_GT(entry->expiry, first);
  cache.CullExpiredAt(first + 1);  // the renewed lifetime has not run out
  EXPECT_TRUE(cache.destroyed.empty());
  cache.DropEntryRef(entry);

  TestEntry* forever = nullptr;
  ASSERT_EQ(cache.InsertEntry("forever", 2, 1, &forever), S_OK);
  cache.ActivateEntry(forever);  // lifespan 0: never expires
  // Zero is kept as it is; now + 0 would have let the entry expire one unit later.
  EXPECT_EQ(forever->expiry, 0u);
  cache.CullExpiredAt(~ULONGLONG{0} - 1);
  EXPECT_EQ(cache.destroyed, std::vector<int>{1});
  cache.DropEntryRef(forever);
}

TEST(MemoryCache, ConcurrentStoresFindsAndCullsStayConsistent) {
  PageKeys cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // Since 7 and 64 share no factor, each thread walks through all 64 keys, so the threads
        // keep replacing and finding each other's entries.
        const std::string key = "k" + std::to_string((i * 7 + t) % 64);
        TestEntry* entry = nullptr;
        if (cache.InsertEntry(key, i, 1, &entry) == S_OK) {
          // Expiry times run from 0 to 4. A pass at 3 removes those with 1 or 2 and keeps 3, 4 and
          // the never-expiring 0.
          entry->expiry = static_cast<ULONGLONG>(i % 5);
          cache.ActivateEntry(entry);
          // The reference from the insert keeps the entry valid up to here, even if another thread
          // has replaced or culled it meanwhile.
          cache.DropEntryRef(entry);
        }
        if (TestEntry* found = cache.Get(key)) cache.DropEntryRef(found);
        if (i % 100 == 0) cache.CullExpiredAt(3);
      }
    });
  }
  // The destroyed list is read without the lock below, so all threads must have ended first.
  for (auto& thread : threads) thread.join();
  cache.ClearEntries();
  // Four threads times 2,000 inserts: a lower count would mean a lost entry or a failed insert, a
  // higher one an entry destroyed twice.
  EXPECT_EQ(cache.destroyed.size(), 8000u);
}

}  // namespace
}  // namespace quorvel
