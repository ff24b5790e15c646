// Worker pool, main-context marshalling and the exactly-once reply.
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/shell.hpp"

namespace vt::shell {
namespace {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-torvane: a background task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "velmora-torvane: a background task failed\n");
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

WorkerPool& pool() {
  // Lives until the process ends: its threads may still be waiting when main returns.
  static WorkerPool* instance = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-torvane: a main-thread callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora-torvane: a main-thread callback failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class MarshalledReply final : public Reply {
 public:
  explicit MarshalledReply(std::function<void(bool, ordered_json)> deliver)
      : deliver_(std::move(deliver)) {}

  ~MarshalledReply() override {
    if (!answered_.exchange(true)) {
      answer(false, ordered_json("command ended without an answer"));
    }
  }

  void resolve(ordered_json value) override {
    if (!answered_.exchange(true)) answer(true, std::move(value));
  }

  void reject(std::string message) override {
    if (!answered_.exchange(true)) answer(false, ordered_json(std::move(message)));
  }

 private:
  // The delivery (and whatever it holds, such as WebKit objects) moves into the posted
  // function, so it is used and released on the main context only.
  void answer(bool ok, ordered_json value) {
    post_to_main([deliver = std::move(deliver_), ok, value = std::move(value)]() mutable {
      deliver(ok, std::move(value));
    });
  }

  std::atomic<bool> answered_{false};
  std::function<void(bool, ordered_json)> deliver_;
};

}  // namespace

void spawn(std::function<void()> task) { pool().push(std::move(task)); }

void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::shared_ptr<Reply> make_reply(std::function<void(bool ok, ordered_json value)> deliver) {
  return std::make_shared<MarshalledReply>(std::move(deliver));
}

}  // namespace vt::shell
