// Worker pool, main-context marshalling and the exactly-once reply.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/contain.hpp"
#include "shell/shell.hpp"

namespace vt::shell {
namespace {

// A worker that runs out of tasks first watches the queue for a short while before it sleeps
// (one worker at a time does). Tasks that come in bursts then start without the cost of waking
// a sleeping thread, which on a busy or virtual machine is far more than the task itself.
constexpr std::chrono::microseconds kWatch{50};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }

  void push(std::function<void()> task) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      queued_.store(queue_.size(), std::memory_order_release);
      // A watching worker takes one task; a sleeper is woken for any beyond that.
      wake = sleeping_ > 0 && queue_.size() > watching_;
    }
    if (wake) ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && watching_ == 0) {
          ++watching_;
          lock.unlock();
          const auto until = std::chrono::steady_clock::now() + kWatch;
          while (queued_.load(std::memory_order_acquire) == 0 &&
                 std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
          lock.lock();
          --watching_;
        }
        while (queue_.empty()) {
          ++sleeping_;
          ready_.wait(lock);
          --sleeping_;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
      }
      contain("a background task", task);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for the watching worker
  std::size_t watching_ = 0;            // workers watching the queue (at most one)
  std::size_t sleeping_ = 0;            // workers waiting on ready_
};

WorkerPool& pool() {
  // Lives until the process ends: its threads may still be waiting when main returns.
  static WorkerPool* instance = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

// Functions posted to the main context wait here in order. One idle source runs all that are
// waiting when it fires, so a burst of answers from other threads costs the main loop one wake
// and one dispatch, not one each.
struct MainQueue {
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
  bool scheduled = false;  // a source is attached and has not taken the waiting ones yet
};

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue;  // used by threads that may outlive main
  return *queue;
}

gboolean run_posted(gpointer) {
  MainQueue& q = main_queue();
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.waiting);
    q.scheduled = false;
  }
  for (auto& fn : batch) {
    contain("a main-thread callback", fn);
    fn = nullptr;  // what it holds is released on the main context, in order
  }
  return G_SOURCE_REMOVE;
}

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

struct SerialQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool running = false;  // a pool task is running the queue
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}
SerialQueue::~SerialQueue() = default;

void SerialQueue::push(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->running) return;
    state_->running = true;
  }
  // One pool task runs the queue until it is empty; the next push starts another.
  spawn([state = state_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(state->mutex);
        if (state->tasks.empty()) {
          state->running = false;
          return;
        }
        next = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      contain("a background task", next);
    }
  });
}

void post_to_main(std::function<void()> fn) {
  MainQueue& q = main_queue();
  {
    std::lock_guard lock(q.mutex);
    q.waiting.push_back(std::move(fn));
    if (q.scheduled) return;
    q.scheduled = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::shared_ptr<Reply> make_reply(std::function<void(bool ok, ordered_json value)> deliver) {
  return std::make_shared<MarshalledReply>(std::move(deliver));
}

}  // namespace vt::shell
