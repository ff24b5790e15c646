// The command table and dispatch_command.
#include "app/dispatcher.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/record.hpp"
#include "creation/placeholders.hpp"

namespace vt::app {
namespace {

using shell::Reply;

// InOrder: the store commands, one at a time in the order they came, off the main thread (they
// read and write files and may wait for the store's lock), each answered before the next
// starts. Spawned: a task of its own, answered when it ends (the fingerprint too: it needs no
// store, so it never waits behind one).
enum class Runs { InOrder, Spawned };

using ReplyPtr = std::shared_ptr<Reply>;
using Run = void (*)(const Operations&, const std::string& name, const json& args,
                     const ReplyPtr& reply);

struct Command {
  std::string_view name;
  Runs runs;
  Run run;
};

void get_secret(const Operations& ops, const std::string& name, const json& args,
                const ReplyPtr& reply) {
  std::string key = record::take_string(args, name, "key");
  reply->resolve(ops.get_secret(key));
}

void save_secret(const Operations& ops, const std::string& name, const json& args,
                 const ReplyPtr& reply) {
  std::string key = record::take_string(args, name, "key");
  std::string value = record::take_string(args, name, "value");
  ops.save_secret(key, value);
  reply->resolve(nullptr);
}

void delete_secret(const Operations& ops, const std::string& name, const json& args,
                   const ReplyPtr& reply) {
  std::string key = record::take_string(args, name, "key");
  ops.delete_secret(key);
  reply->resolve(nullptr);
}

void list_secret_keys(const Operations& ops, const std::string&, const json&,
                      const ReplyPtr& reply) {
  reply->resolve(json(ops.list_secret_keys()));
}

void get_sign_key(const Operations& ops, const std::string&, const json&, const ReplyPtr& reply) {
  reply->resolve(ops.get_sign_key());
}

void get_device_fingerprint(const Operations& ops, const std::string&, const json&,
                            const ReplyPtr& reply) {
  reply->resolve(ops.get_device_fingerprint());
}

// Completion of an asynchronous operation: answers the call with its outcome.
Completion answer_with(const ReplyPtr& reply) {
  return [reply](Outcome outcome) {
    if (outcome.ok)
      reply->resolve(std::move(outcome.value));
    else
      reply->reject(std::move(outcome.error));
  };
}

void http_request(const Operations& ops, const std::string& name, const json& args,
                  const ReplyPtr& reply) {
  auto request = record::take_record(args, name, "args", net::decode_http_request_args);
  ops.http_request(std::move(request), answer_with(reply));
}

void task_get_detail(const Operations& ops, const std::string& name, const json& args,
                     const ReplyPtr& reply) {
  std::string task_id = record::take_string(args, name, "taskId");
  ops.task_get_detail(std::move(task_id), answer_with(reply));
}

// The creation tools' native entry points: the arguments are checked, then the call fails with
// the command's fixed message.
template <auto Decode, auto Fail>
void placeholder(const Operations&, const std::string& name, const json& args, const ReplyPtr&) {
  Fail(record::take_record(args, name, "args", Decode));
}

constexpr Command kTable[] = {
    {"get_secret", Runs::InOrder, get_secret},
    {"save_secret", Runs::InOrder, save_secret},
    {"delete_secret", Runs::InOrder, delete_secret},
    {"list_secret_keys", Runs::InOrder, list_secret_keys},
    {"get_sign_key", Runs::InOrder, get_sign_key},
    {"local_config_save", Runs::InOrder, save_secret},
    {"local_config_load", Runs::InOrder, get_secret},
    {"get_device_fingerprint", Runs::Spawned, get_device_fingerprint},
    {"http_request", Runs::Spawned, http_request},
    {"task_get_detail", Runs::Spawned, task_get_detail},
    {"ai_tts", Runs::Spawned, placeholder<creation::decode_ai_tts_args, creation::ai_tts>},
    {"ai_clone_voice", Runs::Spawned,
     placeholder<creation::decode_ai_clone_voice_args, creation::ai_clone_voice>},
    {"ai_clone_image", Runs::Spawned,
     placeholder<creation::decode_ai_clone_image_args, creation::ai_clone_image>},
};

// The queue of the InOrder commands, and the outcome of their last wait for the store that
// failed: the commands queued before it failed waited with it, so they share its failure.
class StoreQueue {
 public:
  // Queues `task`, which is given its place in the queue (counted from 1).
  void push(std::function<void(std::uint64_t)> task) {
    std::uint64_t place;
    {
      std::lock_guard lock(mutex_);
      place = ++queued_;
    }
    serial_.push([task = std::move(task), place] { task(place); });
  }

  // The failure that the command at `place` shares, if it came before the last failed wait
  // ended.
  std::optional<std::string> shared_failure(std::uint64_t place) {
    std::lock_guard lock(mutex_);
    if (place > failed_through_) return std::nullopt;
    return failure_;
  }

  // A wait for the store failed with `message`: every command queued now shares it.
  void wait_failed(const std::string& message) {
    std::lock_guard lock(mutex_);
    failed_through_ = queued_;
    failure_ = message;
  }

 private:
  shell::SerialQueue serial_;
  std::mutex mutex_;
  std::uint64_t queued_ = 0;
  std::uint64_t failed_through_ = 0;
  std::string failure_;
};

// Never destroyed: its last task may still run while the process ends.
StoreQueue& store_queue() {
  static auto* queue = new StoreQueue;
  return *queue;
}

// Runs a command and turns every failure into the call's rejection, so nothing escapes. A wait
// for the store that failed is told to the store queue of an InOrder command.
void run_guarded(const Command& command, const Operations& ops, const std::string& name,
                 const json& args, const std::shared_ptr<Reply>& reply,
                 StoreQueue* queue = nullptr) {
  try {
    command.run(ops, name, args, reply);
  } catch (const secrets::StoreBusy& e) {
    if (queue) queue->wait_failed(e.what());
    reply->reject(e.what());
  } catch (const std::exception& e) {
    reply->reject(e.what());
  } catch (...) {
    reply->reject("internal error in command " + name);
  }
}

}  // namespace

Operations program_operations(std::shared_ptr<const installation::Settings> settings,
                              secrets::StoreOptions store_options) {
  auto store = std::make_shared<secrets::Store>(settings, std::move(store_options));
  auto client = std::make_shared<net::Client>(std::move(settings), store);
  Operations ops;
  ops.get_secret = [store](const std::string& key) { return store->get_secret(key); };
  ops.save_secret = [store](const std::string& key, const std::string& value) {
    store->save_secret(key, value);
  };
  ops.delete_secret = [store](const std::string& key) { store->delete_secret(key); };
  ops.list_secret_keys = [store] { return store->list_secret_keys(); };
  ops.get_sign_key = [store] { return store->get_sign_key(); };
  ops.get_device_fingerprint = [store] { return store->get_device_fingerprint(); };
  ops.http_request = [client](net::HttpRequestArgs args, Completion done) {
    client->http_request(std::move(args), std::move(done));
  };
  ops.task_get_detail = [client](std::string task_id, Completion done) {
    client->task_get_detail(std::move(task_id), std::move(done));
  };
  ops.request_limits = [client] { return client->limits(); };
  return ops;
}

const std::vector<std::string_view>& command_table_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& c : kTable) v.push_back(c.name);
    return v;
  }();
  return names;
}

bool dispatch_command(shell::Invoke& invoke, const Operations& operations) {
  const Command* command = nullptr;
  for (const auto& c : kTable) {
    if (c.name == invoke.command) command = &c;
  }
  if (!command) return false;
  // The whole invoke moves into a task; the keeping of the reply is the task's.
  if (command->runs == Runs::InOrder) {
    store_queue().push([command, operations, name = invoke.command, args = std::move(invoke.args),
                        reply = invoke.reply](std::uint64_t place) {
      StoreQueue& queue = store_queue();
      if (auto failure = queue.shared_failure(place))
        reply->reject(std::move(*failure));
      else
        run_guarded(*command, operations, name, args, reply, &queue);
    });
  } else {
    shell::spawn([command, operations, name = invoke.command, args = std::move(invoke.args),
                  reply = invoke.reply] {
      // The completion keeps the reply until the operation answers.
      run_guarded(*command, operations, name, args, reply);
    });
  }
  return true;
}

}  // namespace vt::app
