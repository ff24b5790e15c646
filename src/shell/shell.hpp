// The platform layer: one window with a web view serving the application's origin, the invoke
// transport, a worker pool, and the plugins. GTK and WebKit stay behind this interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "context/app_context.hpp"

namespace vt::shell {

// The one answer of one invoke. Thread-safe: may be called from any thread; the answer is
// marshalled to the main context. The first call wins; later calls are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(json value) = 0;
  virtual void reject(std::string message) = 0;
};

struct Invoke {
  std::string command;       // as invoked, byte for byte
  json args;                 // the argument object (parsed; {} when none was passed)
  std::string window_label;  // "main"
  std::shared_ptr<Reply> reply;
};

// Returns true when it has taken charge of the invoke; false leaves it to the shell, which
// rejects it with "Command {name} not found".
using InvokeHandler = std::function<bool(Invoke&)>;

// Runs a task on the shared worker pool (created on first use). An exception escaping the task
// is caught and logged; it never ends the process.
void spawn(std::function<void()> task);

// Runs a function on the main context (the GTK main loop), from any thread.
void post_to_main(std::function<void()> fn);

// Window operations the application's callbacks may use (main thread only).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Runs fn with the window of that label, if there is one; returns whether it existed.
  virtual bool with_window(const std::string& label, const std::function<void(class Window&)>& fn) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
};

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
  Builder& recorder();
  Builder& file_system();
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application from the context (this is where a running instance is detected),
  // opens the window "main" and runs the main loop. Returns 0 after the window closed or after
  // handing over to a running instance; throws std::runtime_error when the application cannot
  // be built or run.
  int run(context::AppContext context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vt::shell
