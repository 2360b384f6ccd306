// io_inbox_test.cpp: work posted from other threads runs on the I/O thread, none of it lost,
// also when it is posted while the thread runs the batch before it; wake-ups held by a scope.
#include "webserver/io_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing/thread_helpers.h"

namespace quorvel::httpd {
namespace {

using platform::testing::Eventually;

class IoInboxTest : public ::testing::Test {
 protected:
  IoInboxTest() : inbox_(context_), work_(context_.get_executor()), io_([this] { context_.run(); }) {}
  ~IoInboxTest() override {
    work_.reset();
    context_.stop();
    io_.join();
  }

  boost::asio::io_context context_;
  IoInbox inbox_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_;
};

TEST_F(IoInboxTest, WorkPostedFromManyThreadsAllRunsOnTheIoThread) {
  constexpr int kPosters = 4;
  constexpr int kEach = 20000;
  std::atomic<int> ran{0};
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        inbox_.Post([&] {
          if (std::this_thread::get_id() != io_.get_id()) ++elsewhere;
          ++ran;
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(Eventually([&] { return ran == kPosters * kEach; }, std::chrono::seconds(10)))
      << ran << " of " << kPosters * kEach << " ran";
  EXPECT_EQ(elsewhere, 0);
}

// The second post comes while the first one runs, after the inbox was emptied for it: its
// wake-up must not be lost while the watch is not yet armed again.
TEST_F(IoInboxTest, WorkPostedWhileABatchRunsIsNotLost) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> firstRunning{false};
    std::atomic<bool> secondRan{false};
    inbox_.Post([&] {
      firstRunning = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    std::thread poster([&] {
      while (!firstRunning) std::this_thread::yield();
      inbox_.Post([&] { secondRan = true; });
    });
    poster.join();
    ASSERT_TRUE(Eventually([&] { return secondRan.load(); }, std::chrono::seconds(10))) << "round " << round;
  }
}

// The context is only polled here, so a post's work runs only once its wake-up is written:
// under a scope, that is at the end of the outermost one.
TEST(IoInboxWakeAfterScope, WakeUpsWaitForTheOutermostScope) {
  boost::asio::io_context context;
  IoInbox inbox(context);
  bool ran = false;
  {
    const IoInbox::WakeAfterScope outer;
    {
      const IoInbox::WakeAfterScope inner;
      inbox.Post([&] { ran = true; });
    }
    context.poll();
    EXPECT_FALSE(ran) << "woken before the outer scope ended";
  }
  context.poll();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvel::httpd
