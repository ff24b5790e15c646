// The shell's reply and worker pool: one answer per call, always on the main context, and
// failures in background tasks never end the process.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "support/main_loop.hpp"

namespace {

using vt::json;

using vt::testing::barrier;
using vt::testing::pump_until;

struct Seen {
  std::atomic<int> count{0};
  bool ok = false;
  json value;
  std::thread::id thread;
};

std::shared_ptr<vt::shell::Reply> reply_into(const std::shared_ptr<Seen>& seen) {
  return vt::shell::make_reply([seen](bool ok, json v) {
    seen->ok = ok;
    seen->value = std::move(v);
    seen->thread = std::this_thread::get_id();
    seen->count++;
  });
}

TEST(ShellReply, TheFirstAnswerWinsFromAnyThread) {
  auto seen = std::make_shared<Seen>();
  auto reply = reply_into(seen);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([reply, i] {
      if (i % 2)
        reply->resolve(json(i));
      else
        reply->reject("no " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  reply.reset();
  ASSERT_TRUE(pump_until([&] { return seen->count > 0; }));
  ASSERT_TRUE(barrier());
  EXPECT_EQ(seen->count, 1);
  EXPECT_EQ(seen->thread, std::this_thread::get_id());
}

TEST(ShellReply, AnswersAreNeverDeliveredInsideTheCall) {
  auto seen = std::make_shared<Seen>();
  auto reply = reply_into(seen);
  reply->resolve(json::array({"a"}));
  EXPECT_EQ(seen->count, 0);  // delivered later, from the main loop
  ASSERT_TRUE(pump_until([&] { return seen->count > 0; }));
  EXPECT_TRUE(seen->ok);
  EXPECT_EQ(seen->value, json::array({"a"}));
}

TEST(ShellReply, ADroppedReplyRejectsItsCall) {
  auto seen = std::make_shared<Seen>();
  { auto reply = reply_into(seen); }
  ASSERT_TRUE(pump_until([&] { return seen->count > 0; }));
  EXPECT_FALSE(seen->ok);
  EXPECT_EQ(seen->value, json("command ended without an answer"));
}

TEST(ShellPool, ManyTasksRunAtOnceAndAThrowingTaskDoesNotEndTheProcess) {
  vt::shell::spawn([] { throw std::runtime_error("escaped"); });
  vt::shell::spawn([] { throw 42; });
  // Four tasks that wait for each other can only finish when they run at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    vt::shell::spawn([&] {
      arrived++;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived < 4 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      vt::shell::post_to_main([&] { done++; });
    });
  }
  ASSERT_TRUE(pump_until([&] { return done == 4; }));
  EXPECT_EQ(arrived, 4);
}

TEST(ShellPool, ATaskWaitingForALaterOneIsNeverLeftAlone) {
  // The later task must start on another worker while the first one waits, however the two
  // pushes meet the workers (watching, sleeping or busy): repeated to meet them differently.
  for (int round = 0; round < 300; ++round) {
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto seen = std::make_shared<std::atomic<int>>(-1);
    vt::shell::spawn([go, seen] {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!*go && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      *seen = *go ? 1 : 0;
    });
    vt::shell::spawn([go] { *go = true; });
    ASSERT_TRUE(pump_until([&] { return *seen != -1; }));
    ASSERT_EQ(*seen, 1) << "round " << round;
  }
}

TEST(ShellPool, BurstsFromManyThreadsAllRunAndPostsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kTasks = 3000;
  std::atomic<int> ran{0};
  std::vector<std::vector<int>> delivered(kThreads);  // main context only
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        vt::shell::spawn([&] { ran++; });
        vt::shell::post_to_main([&delivered, t, i] { delivered[t].push_back(i); });
        if (i % (7 + t) == 0) std::this_thread::yield();  // bursts of different lengths
      }
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(pump_until([&] {
    std::size_t n = 0;
    for (const auto& d : delivered) n += d.size();
    return ran == kThreads * kTasks && n == static_cast<std::size_t>(kThreads * kTasks);
  }));
  for (const auto& d : delivered) {
    ASSERT_EQ(d.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(d[i], i);
  }
}

}  // namespace
