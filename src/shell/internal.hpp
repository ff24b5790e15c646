// Private parts of the platform layer, shared by its implementation files. GTK and WebKit
// appear here and nowhere outside src/shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vt::shell::detail {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/index.html";
// Name of the script-message handler the internal bridge posts to.
inline constexpr const char* kMessageHandler = "vt";

struct ShellApp;

// One granted invocation of a built-in command.
struct PluginCall {
  std::string command;  // the part after "|"
  json args;
  std::shared_ptr<Reply> reply;
  const context::Grant& grant;
  ShellApp& app;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view group() const = 0;
  // Runs a granted command on the main thread; false when the group has no such command.
  virtual bool call(PluginCall& call) = 0;
};

std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_window_plugin();
// The recorder capturing from `source` (a GStreamer description; empty: the default input).
std::unique_ptr<Plugin> make_recorder_plugin(std::string source);

// The window "main" and its web view.
class MainWindow final : public Window {
 public:
  MainWindow(ShellApp& app, const context::WindowSettings& settings);
  ~MainWindow() override;

  bool unminimize() override;
  bool show() override;
  bool set_focus() override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::string& label() const { return label_; }

 private:
  ShellApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct AddressDownloads;
struct HeldAnswers;

struct ShellApp final : AppHandle {
  context::AppContext context;
  Folders dirs;
  InvokeHandler handler;
  std::vector<std::unique_ptr<Plugin>> plugins;
  bool open_links_with_system_handler = false;
  std::string run_secret;       // held by the top-frame bridge only
  std::string settings_script;  // served at /installation.js
  EventLog log;                 // the shell's own events (downloads); may be empty
  // The downloads by address under way (see download_address.cpp); made by the first.
  std::shared_ptr<AddressDownloads> address_downloads;
  // The large answers waiting for the page to fetch them (see bridge.cpp); made by the first.
  std::shared_ptr<HeldAnswers> held_answers;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<MainWindow> main;
  // Monotonic times (us) of the start-up steps before the event loop runs, in order; the test
  // probe reports them.
  std::vector<std::pair<const char*, std::int64_t>> startup_marks;
  // The answer to the first request of the start page, made on a thread of its own while GTK
  // starts and the web process launches (see scheme.cpp).
  std::future<context::AssetResponse> start_page;

  bool with_window(const std::string& label, const std::function<void(Window&)>& fn) override;
  Plugin* plugin(std::string_view group) const;
};

// Decides a built-in command ("plugin:{group}|{command}") against the capability set for the
// window `window_label` showing `page_url`, then hands it to its plugin; rejects the reply
// when it is not granted or not known.
void run_builtin(ShellApp& app, const std::string& name, json args,
                 const std::shared_ptr<Reply>& reply, const std::string& window_label,
                 const std::string& page_url);

// Sets the environment so that WebKit paints on the CPU (see builder.cpp); called first in run().
void paint_on_cpu();

// Memory budget of the web process (MiB) and how often it is checked against it (s).
inline constexpr unsigned kWebMemoryLimitMiB = 1024;
inline constexpr double kWebMemoryPollSeconds = 2.0;

// The web context of the window: website data in `data`, the web process held to the memory
// budget above.
WebKitWebContext* make_web_context(WebKitWebsiteDataManager* data);

// The app scheme, answered from the context's AssetProvider (and /installation.js, the
// settings script).
void register_app_scheme(ShellApp& app, WebKitWebContext* context);

// Starts making the answer to the start page's first request (the asset table's first decode
// touches cold pages: it is not left on the path between the window and the page's first script).
void prepare_start_page(ShellApp& app);

// Downloads of the web context: saved into download_folder() (see downloads.cpp).
void handle_downloads(ShellApp& app, WebKitWebContext* context);

// The user's download folder: the XDG download directory, else ~/Downloads.
std::string download_folder();

// The file a download is saved in: `path`, created by the claim and open for writing as `fd`;
// fd -1 and `failure` (a text naming the folder) when none could be created.
struct Destination {
  std::string path;
  int fd = -1;
  std::string failure;
};

// Creates the file for a download under `name` (a base name) in `folder`, which is made when
// missing: numbered instead of reusing a file that is there (never through a link).
Destination claim_destination(const std::string& folder, const std::string& name);

// Why an answer with this status is not saved although it is a success: 204 (no body) and 206
// (part of a body); nothing for any other status.
std::optional<std::string> refused_status(unsigned status);

// Downloads `url` (http or https) on a thread of its own into download_folder(), under `name`
// (else the name the answer suggests); the reply gets {path, bytes} when it is saved, or the
// reason it was not ("HTTP {status}" for an answer that is not a success; a redirect to anything
// but http or https is not followed). Every ending answers the reply and logs one DOWNLOAD line.
void download_address(ShellApp& app, const std::string& url, const std::string& name,
                      std::shared_ptr<Reply> reply);

// At the program's end: stops the downloads by address still under way (each takes its file
// away and rejects its reply), waits a few seconds at most for them, and logs their endings.
void stop_address_downloads(ShellApp& app);

// The shell's own command that the internal bridge sends for a download by address (answered
// for the application's own page only, like every invoke): {url: http(s) address, name?: text}.
inline constexpr std::string_view kDownloadCommand = "shell:download_url";
void run_download_command(ShellApp& app, const json& args, const std::shared_ptr<Reply>& reply);

// The user content of the main web view: global scripts and the invoke message handler.
WebKitUserContentManager* make_user_content(ShellApp& app);

// Where the bridge fetches an answer too large for the script message's reply:
// app://localhost/.answer/{token}, a token made for that one answer.
inline constexpr std::string_view kAnswerPath = "/.answer/";

// The held answer a request for kAnswerPath asks for, taken out: once, for a GET of our origin
// (the token reaches the top-frame bridge alone, in its reply) while the main frame shows our
// origin; nullptr otherwise. The text goes, and its memory back to the system, with the last
// reference to the bytes.
GBytes* take_held_answer(ShellApp& app, WebKitURISchemeRequest* request);

// The main frame committed a new page: the answers held for the one before are dropped.
void page_committed(ShellApp& app);

// Whether a URI belongs to the application's own origin.
bool is_own_origin(std::string_view uri);

// Opens a URL with the system's handler when the opener's URL rules allow it (navigation away
// from our origin, window.open); returns whether it was opened.
bool open_externally_if_allowed(ShellApp& app, const std::string& url);

// Longest address the opener hands to the system, in bytes.
inline constexpr std::size_t kMaxOpenedAddress = 8192;

// Why the opener never hands `url` to the system, whatever the URL rules say: longer than
// kMaxOpenedAddress, a mailto: address with an attach= or attachment= parameter, an http(s)
// address with a user name or password before the host; nullopt when none of these holds.
std::optional<std::string> address_refusal(std::string_view url);

// Launches the system's default handler for the URL (one argument, no shell).
bool launch_default_handler(const std::string& url, std::string* error);

// Test probe: connects to $VT_TEST_PROBE when set (see tests/shell/driver.js).
void start_probe_if_requested(ShellApp& app);

// Single instance: true when this process is the first; false when it handed its arguments
// to the running instance. Throws std::runtime_error when neither works.
bool claim_single_instance(ShellApp& app, SecondInstanceCallback callback);

std::string random_hex(std::size_t bytes);

}  // namespace vt::shell::detail
