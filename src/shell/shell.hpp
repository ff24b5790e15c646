// The platform layer: one window with a web view serving the application's origin, the invoke
// transport, a worker pool, and the plugins. GTK and WebKit stay behind this interface.
//
// Invoke names: the application's own commands travel by their plain names ("get_secret") to
// the invoke handler; built-in commands of the shell and its plugins are named
// "plugin:{group}|{command}" ("plugin:fs|read_file", "plugin:window|minimize") and are decided
// by the command authority of the context before they run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/command.hpp"
#include "context/app_context.hpp"

namespace vt::shell {

// The one answer of one invoke. Thread-safe: may be called from any thread; the answer is
// marshalled to the main context. The first call wins; later calls are ignored. A reply that is
// dropped without an answer rejects its call, so the page's promise never hangs.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(ordered_json value) = 0;
  virtual void reject(std::string message) = 0;
};

// A reply whose answer reaches `deliver` on the main context, exactly once (ok, value) with
// value the result or the message text as a JSON string. The transport builds its replies with
// it; tests use it with their own delivery.
std::shared_ptr<Reply> make_reply(std::function<void(bool ok, ordered_json value)> deliver);

struct Invoke {
  std::string command;       // as invoked, byte for byte
  json args;                 // the argument object (parsed; {} when none was passed)
  std::string window_label;  // "main"
  std::shared_ptr<Reply> reply;
};

// Returns true when it has taken charge of the invoke; false leaves it to the shell, which
// rejects it with "Command {name} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

// Runs a task on the shared worker pool (created on first use; a fixed number of threads, so
// many tasks may be in flight without a thread each). An exception escaping the task is caught
// and logged; it never ends the process.
void spawn(std::function<void()> task);

// Runs tasks on the worker pool one at a time, in the order they were pushed: each starts once
// the one before it has ended. Thread-safe. An exception escaping a task is caught and logged,
// and the next task still runs.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  void push(std::function<void()> task);

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the pool task that runs the queue
};

// Runs a function on the main context (the GTK main loop) from any thread, always later (from
// an idle source), never inline.
void post_to_main(std::function<void()> fn);

class Window {
 public:
  virtual ~Window() = default;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
};

// Window operations the application's callbacks may use (main thread only).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Runs fn with the window of that label, if there is one; returns whether it existed.
  virtual bool with_window(const std::string& label, const std::function<void(Window&)>& fn) = 0;
};

// Receives one line per event of the shell itself (a download saved, cancelled or failed).
// Called on the main thread.
using EventLog = std::function<void(const std::string& line)>;

using SecondInstanceCallback =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& single_instance(SecondInstanceCallback on_second_instance);
  Builder& opener(bool open_links_with_system_handler);
  // The recorder plugin, capturing from `source` (a GStreamer source description; empty: the
  // system's default input).
  Builder& recorder(std::string source);
  Builder& file_system();
  // The script served at app://localhost/installation.js, which the page runs before its
  // modules (the page's view of the installation settings).
  Builder& settings_script(std::string script);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& event_log(EventLog log);

  // Builds the application from the context (this is where a running instance is detected),
  // opens the window "main" and runs the main loop. Returns 0 after the window closed or after
  // handing over to a running instance; throws std::runtime_error when the application cannot
  // be built or run (no display, the window cannot be made, the hand-over fails).
  int run(context::AppContext context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Folders of the application under the user's XDG base directories (identifier
// "com.velmora.app"): $APPDATA (what the file-system grant covers), the configuration folder
// (secrets.enc) and the web view's own data, which lies outside $APPDATA.
struct Folders {
  std::string app_data;      // $XDG_DATA_HOME/com.velmora.app
  std::string app_config;    // $XDG_CONFIG_HOME/com.velmora.app
  std::string app_cache;     // $XDG_CACHE_HOME/com.velmora.app
  std::string webview_data;  // $XDG_STATE_HOME/com.velmora.app/webview
  std::string runtime;       // $XDG_RUNTIME_DIR/com.velmora.app (single-instance socket)
};
Folders folders(const std::string& identifier);

}  // namespace vt::shell
