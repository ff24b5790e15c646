// The program's start-up.
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/dispatcher.hpp"
#include "base/debug_log.hpp"
#include "base/installation.hpp"
#include "context/app_context.hpp"
#include "shell/shell.hpp"

namespace vt::app {
namespace {

constexpr int kStartupFailed = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;  // 8,388,608 bytes

void on_second_instance(shell::AppHandle& app, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {
  // The program has no command line: the other launch's arguments are not looked at.
  app.with_window("main", [](shell::Window& window) {
    window.unminimize();
    window.show();
    window.set_focus();
  });
}

struct ContextJob {
  context::EmbeddedAssetTable table;
  context::ContextConstants constants;
  std::optional<context::AppContext> context;
  std::exception_ptr failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "context-create");
  try {
    job->context = context::build_app_context(job->table, job->constants);
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

// The capture source the installation names (native.recorder_source, a test tone on machines
// without a microphone); empty for the system's default input.
std::string recorder_source(const installation::Settings& installation) {
  const json& settings = installation.all();
  auto native = settings.find("native");
  if (native == settings.end() || !native->is_object()) return {};
  auto source = native->find("recorder_source");
  return source != native->end() && source->is_string() ? source->get<std::string>() : "";
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

int run() { return run(context::default_context_constants()); }

int run(const context::ContextConstants& constants) {
  debug_log("=== VelmoraTorvane 启动 ===");

  shell::Builder builder;
  builder.single_instance(on_second_instance)
      .opener(true)
      .file_system()
      .event_log([](const std::string& line) { debug_log(line); });

  // The context is built on a thread of its own with an 8 MiB stack, joined at once.
  ContextJob job{context::embedded_asset_table(), constants, std::nullopt, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    return kStartupFailed;
  }
  pthread_join(thread, nullptr);
  if (job.failure || !job.context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n",
                 job.failure ? describe(job.failure).c_str() : "no context");
    return kStartupFailed;
  }

  // The installation: the recorder's source and the page's view of its settings for the shell,
  // the rest for the commands.
  const auto settings = installation::Settings::load();
  builder.recorder(recorder_source(*settings))
      .settings_script(settings->web_script())
      .invoke_handler([operations = program_operations(settings)](shell::Invoke& invoke) {
        return dispatch_command(invoke, operations);
      });

  int code;
  try {
    code = builder.run(std::move(*job.context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed to run the application: %s\n", e.what());
    return kStartupFailed;
  }
  // The window has closed (or a running instance took over): end here, without waiting for
  // requests still in flight on other threads and without running static destructors under
  // them. Every file the program writes is complete by then.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vt::app
