// The shell's reply and worker pool: one answer per call, always on the main context, and
// failures in background tasks never end the process; the boundary around every callback.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/command.hpp"
#include "shell/contain.hpp"
#include "shell/shell.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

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

// What this process writes to its standard error while the object lives (into a file of its
// own), restored after.
class StderrFile {
 public:
  StderrFile() : saved_(::dup(2)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  vt::testing::TempDir dir_{"stderr"};
  std::filesystem::path path_ = dir_ / "stderr";
  int saved_;
};

struct OwnType {};

// A callback and how it ends: normally, or throwing a standard exception (its text is in the
// report) or anything else.
struct Ending {
  const char* name;
  std::function<void()> callback;
  bool throws;
  std::string detail;  // what the report adds after "failed"
};

const std::vector<Ending>& endings() {
  static const std::vector<Ending> all = {
      {"returns", [] {}, false, ""},
      {"runtime_error", [] { throw std::runtime_error("disk gone"); }, true, ": disk gone"},
      {"logic_error", [] { throw std::logic_error("bad state"); }, true, ": bad state"},
      {"CommandError", [] { throw vt::CommandError("请求失败: refused"); }, true,
       ": 请求失败: refused"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, true, ": std::bad_alloc"},
      {"int", [] { throw 42; }, true, ""},
      {"string literal", [] { throw "text"; }, true, ""},
      {"a type of its own", [] { throw OwnType{}; }, true, ""},
  };
  return all;
}

// A boundary: runs `callback`, then `next` as its caller's next piece of work.
struct Boundary {
  const char* what;  // as the report names it
  std::function<void(std::function<void()> callback, std::function<void()> next)> run;
};

TEST(ShellCallbacks, WhatACallbackThrowsIsReportedAsItsFailureAndItsCallerCarriesOn) {
  vt::shell::SerialQueue queue;
  const Boundary boundaries[] = {
      {"a test callback",
       [](std::function<void()> callback, std::function<void()> next) {
         vt::shell::contain("a test callback", callback);
         next();
       }},
      {"a background task",
       [](std::function<void()> callback, std::function<void()> next) {
         vt::shell::spawn(callback);
         vt::shell::spawn(next);
       }},
      {"a background task",  // one after another on the pool
       [&queue](std::function<void()> callback, std::function<void()> next) {
         queue.push(callback);
         queue.push(next);
       }},
      {"a main-thread callback",
       [](std::function<void()> callback, std::function<void()> next) {
         vt::shell::post_to_main(callback);
         vt::shell::post_to_main(next);
       }},
  };
  for (const auto& boundary : boundaries) {
    for (const auto& ending : endings()) {
      SCOPED_TRACE(std::string(boundary.what) + ", callback " + ending.name);
      auto returned = std::make_shared<std::atomic<bool>>(false);
      auto next_ran = std::make_shared<std::atomic<bool>>(false);
      const std::string report = ending.throws ? "velmora-torvane: " + std::string(boundary.what) +
                                                     " failed" + ending.detail + "\n"
                                               : "";
      std::string reported;
      {
        StderrFile err;
        boundary.run([returned, fn = ending.callback] { fn(), *returned = true; },
                     [next_ran] { *next_ran = true; });
        // Done once the next piece has run and the callback has either returned or been
        // reported (a line).
        const auto done = [&] {
          reported = err.text();
          return *next_ran && (ending.throws ? reported.ends_with("\n") : returned->load());
        };
        ASSERT_TRUE(pump_until(done)) << "next ran: " << *next_ran << ", reported: " << reported;
        reported = err.text();
      }
      EXPECT_EQ(reported, report);
      EXPECT_EQ(returned->load(), !ending.throws);
    }
  }
  // contain says whether the callback ran to its end.
  for (const auto& ending : endings()) {
    StderrFile err;
    EXPECT_EQ(vt::shell::contain("a test callback", ending.callback), !ending.throws)
        << ending.name;
  }
}

}  // namespace
