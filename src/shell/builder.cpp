// The application builder: plugins in order, the invoke handler, and run().
#include <glib/gstdio.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/text.hpp"
#include "context/paths.hpp"
#include "shell/internal.hpp"

namespace vt::shell {

using detail::ShellApp;

struct Builder::State {
  bool single_instance = false;
  SecondInstanceCallback on_second_instance;
  bool opener = false;
  bool open_links = false;
  bool recorder = false;
  std::string recorder_source;
  std::string settings_script;
  bool file_system = false;
  InvokeHandler handler;
  EventLog log;
  std::int64_t created = g_get_monotonic_time();
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

Builder& Builder::single_instance(SecondInstanceCallback on_second_instance) {
  state_->single_instance = true;
  state_->on_second_instance = std::move(on_second_instance);
  return *this;
}
Builder& Builder::opener(bool open_links_with_system_handler) {
  state_->opener = true;
  state_->open_links = open_links_with_system_handler;
  return *this;
}
Builder& Builder::recorder(std::string source) {
  state_->recorder = true;
  state_->recorder_source = std::move(source);
  return *this;
}
Builder& Builder::file_system() {
  state_->file_system = true;
  return *this;
}
Builder& Builder::settings_script(std::string script) {
  state_->settings_script = std::move(script);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

Builder& Builder::event_log(EventLog log) {
  state_->log = std::move(log);
  return *this;
}

Folders folders(const std::string& identifier) {
  auto under = [&](const char* base) { return std::string(base) + "/" + identifier; };
  Folders f;
  f.app_data = context::app_data_dir().string();
  f.app_config = context::app_config_dir().string();
  f.app_cache = under(g_get_user_cache_dir());
  f.webview_data = under(g_get_user_state_dir()) + "/webview";
  f.runtime = under(g_get_user_runtime_dir());
  return f;
}

int Builder::run(context::AppContext context) {
  const std::int64_t context_built = g_get_monotonic_time();
  detail::paint_on_cpu();  // before any thread or helper process can read the environment
  auto app = std::make_unique<ShellApp>();
  app->startup_marks = {{"main", state_->created}, {"context", context_built}};
  app->context = std::move(context);
  if (app->context.config.windows.empty()) throw std::runtime_error("no window configured");
  app->dirs = folders(app->context.config.identifier);
  app->handler = state_->handler;
  app->log = state_->log;
  app->open_links_with_system_handler = state_->opener && state_->open_links;
  app->run_secret = detail::random_hex(32);
  app->settings_script = state_->settings_script;

  if (state_->single_instance) {
    if (!detail::claim_single_instance(*app, state_->on_second_instance)) return 0;
  }

  detail::prepare_start_page(*app);
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("cannot open the display (is DISPLAY set?)");
  }
  app->startup_marks.emplace_back("gtk", g_get_monotonic_time());

  // Built-in command groups of the shell, then the registered plugins.
  app->plugins.push_back(detail::make_path_plugin());
  app->plugins.push_back(detail::make_window_plugin());
  if (state_->opener) app->plugins.push_back(detail::make_opener_plugin());
  if (state_->recorder)
    app->plugins.push_back(detail::make_recorder_plugin(state_->recorder_source));
  if (state_->file_system) app->plugins.push_back(detail::make_fs_plugin());

  g_mkdir_with_parents(app->dirs.webview_data.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", app->dirs.webview_data.c_str(), "base-cache-directory",
      (app->dirs.app_cache + "/webview").c_str(), nullptr);
  app->web_context = detail::make_web_context(data);
  g_object_unref(data);
  detail::register_app_scheme(*app, app->web_context);
  detail::handle_downloads(*app, app->web_context);

  for (const auto& settings : app->context.config.windows) {
    if (settings.label == "main") app->main = std::make_unique<detail::MainWindow>(*app, settings);
  }
  if (!app->main) throw std::runtime_error("the window \"main\" is not configured");
  app->startup_marks.emplace_back("window", g_get_monotonic_time());

  detail::start_probe_if_requested(*app);
  gtk_main();

  detail::stop_address_downloads(*app);
  app->main.reset();
  // WebKit's helper processes end with the context; keep the rest alive until exit.
  g_object_unref(app->web_context);
  app->web_context = nullptr;
  app.release();  // threads of the pool may still refer to plugin state; the process ends now
  return 0;
}

namespace detail {

void paint_on_cpu() {
  // WebKit paints the page's layers through OpenGL by default. Without a graphics driver (Mesa's
  // software rasteriser: a machine without acceleration, a virtual display) the textures and
  // caches of that painting are the web process's own memory: through a long day of page
  // changes it held about 130 MiB more than when it paints on the CPU, and drew no faster.
  // Layers are still composited (the stylesheet's blurred backdrops need it). A value already
  // set is kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

WebKitWebContext* make_web_context(WebKitWebsiteDataManager* data) {
  // What a page leaves behind when the main frame loads the next one (its document, the
  // objects of its scripts, decoded resources) is given back only when the web process comes
  // under memory pressure, and by default that is measured against the machine's memory (up
  // to 3 GB) every 30 s: a window kept open through many loads of the application grows by
  // gigabytes before anything is released. The budget below starts releasing at a third of
  // it and releases everything it can at half; the process is never ended for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", pressure,
                                                  nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

bool ShellApp::with_window(const std::string& label, const std::function<void(Window&)>& fn) {
  if (!main || main->label() != label) return false;
  fn(*main);
  return true;
}

Plugin* ShellApp::plugin(std::string_view group) const {
  for (const auto& p : plugins) {
    if (p->group() == group) return p.get();
  }
  return nullptr;
}

bool is_own_origin(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin &&
         uri[kOrigin.size()] == '/';
}

std::string random_hex(std::size_t bytes) {
  // The kernel's random source directly: this runs before the window, and setting up the
  // crypto library's own generator (its configuration, providers) would delay it.
  std::vector<unsigned char> raw(bytes);
  for (std::size_t got = 0; got < raw.size();) {
    const ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no system random source");
    got += static_cast<std::size_t>(n);
  }
  return text::hex({reinterpret_cast<const char*>(raw.data()), raw.size()});
}

}  // namespace detail
}  // namespace vt::shell
