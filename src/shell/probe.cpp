// Test probe. Only when the environment names a probe socket (VT_TEST_PROBE, set by the shell
// tests' driver) does the program connect to it (it never listens) and answer requests of the
// process on the other end, which must run as the same user: evaluate a script in the page,
// report the window, resize or close it. One JSON object per line each way.
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/contain.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

// Links a test driver's socket to the main window and its page. start_probe_if_requested()
// connects, checks the peer's user, hooks the signals, sends "hello" and queues the first read.
// After that on_line() passes each request to handle() and queues the next read, so requests are
// taken one at a time and in order. Most operations are answered at once, but a script's answer
// comes later from evaluated(), so answers are matched by "id". Signal handlers write event lines
// to the same output. The callbacks hold this struct as a raw pointer, so it must outlive them.
struct Probe {
  ShellApp* app;
  GSocketConnection* connection;
  GDataInputStream* input;
  GOutputStream* output;
};

// The compact dump escapes line breaks inside strings, which keeps a message on one line, and
// invalid UTF-8 is replaced instead of throwing. The write blocks until the whole line is out, so
// lines never interleave; its failure is ignored.
void send(Probe* probe, const json& message) {
  contain("a probe report", [&] {
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    g_output_stream_write_all(probe->output, line.data(), line.size(), nullptr, nullptr, nullptr);
  });
}

json window_info(ShellApp& app) {
  json info = json::object();
  // Without a window the answer is an empty object, so the driver has to test for the keys.
  if (!app.main || !app.main->gtk_window()) return info;
  GtkWindow* w = app.main->gtk_window();
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  GtkAllocation view;
  gtk_widget_get_allocation(GTK_WIDGET(app.main->view()), &view);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // The id stays 0 when the window is not yet realized or GDK runs on a backend other than X11.
  info["xid"] =
      (gdk && GDK_IS_X11_WINDOW(gdk)) ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0;
  const char* title = gtk_window_get_title(w);
  info["title"] = title ? title : "";
  const char* uri = webkit_web_view_get_uri(app.main->view());
  info["uri"] = uri ? uri : "";
  info["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)));
  info["mapped"] = static_cast<bool>(gtk_widget_get_mapped(GTK_WIDGET(w)));
  info["iconified"] = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  info["active"] = static_cast<bool>(gtk_window_is_active(w));
  info["width"] = width;
  info["height"] = height;
  // These sizes are logical pixels, unlike the window plugin's inner_size, which multiplies by the
  // scale factor.
  info["viewWidth"] = view.width;
  info["viewHeight"] = view.height;
  return info;
}

// Carries the request's id across the asynchronous script call. handle() allocates it and
// on_evaluated() takes ownership.
struct Evaluation {
  Probe* probe;
  json id;
};

void evaluated(GObject* source, GAsyncResult* result, std::unique_ptr<Evaluation> eval) {
  GError* error = nullptr;
  // Null means the script threw or could not run, and the error then holds the message. Otherwise
  // the value is a reference that has to be released below.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  json answer = {{"id", eval->id}};
  if (!value) {
    answer["ok"] = false;
    answer["error"] = error ? error->message : "evaluation failed";
    if (error) g_error_free(error);
  } else {
    answer["ok"] = true;
    // JSON has no undefined, so undefined and null both answer null, as does a value for which no
    // JSON text is produced.
    json v = nullptr;
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text) {
        v = json::parse(text, nullptr, false);
        g_free(text);
      }
    }
    answer["value"] = v;
    g_object_unref(value);
  }
  send(eval->probe, answer);
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Ownership is taken before anything else runs, so the request data is freed on every way out.
  std::unique_ptr<Evaluation> eval(static_cast<Evaluation*>(data));
  contain("a probe evaluation", [&] { evaluated(source, result, std::move(eval)); });
}

void handle(Probe* probe, const json& request) {
  ShellApp& app = *probe->app;
  json id = request.value("id", json());
  std::string op = request.value("op", "");
  // An eval without a string script, or without a main window, drops to the last branch below and
  // is answered as an unknown request.
  if (op == "eval" && app.main && request.contains("script") && request["script"].is_string()) {
    std::string script = request["script"].get<std::string>();
    // WebKit runs the text as the body of an async function, so a script must use return to give a
    // value: "return 1 + 1" answers 2, while "1 + 1" answers null.
    webkit_web_view_call_async_javascript_function(app.main->view(), script.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_evaluated,
                                                   new Evaluation{probe, id});
    // No answer goes out here, since evaluated() sends it; falling through would answer the same
    // id twice.
    return;
  }
  json answer = {{"id", id}, {"ok", true}, {"value", nullptr}};
  if (op == "info") {
    answer["value"] = window_info(app);
  } else if (op == "resize" && app.main && app.main->gtk_window()) {
    // A missing width or height becomes 1. The answer confirms only that the resize was requested,
    // so the new size has to be read with a later "info".
    gtk_window_resize(app.main->gtk_window(), request.value("width", 1),
                      request.value("height", 1));
  } else if (op == "close" && app.main && app.main->gtk_window()) {
    gtk_window_close(app.main->gtk_window());
  } else {
    answer["ok"] = false;
    answer["error"] = "unknown probe request: " + op;
  }
  send(probe, answer);
}

void read_next(Probe* probe);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  gsize length = 0;
  char* line =
      g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // Returning without another read ends the request loop for good.
  if (!line) return;  // the driver went away
  // With exceptions off, malformed text gives a discarded value, which is not an object: the line
  // is skipped without an answer and reading goes on.
  json request = json::parse(line, nullptr, false);
  g_free(line);
  if (request.is_object()) contain("a probe request", [&] { handle(probe, request); });
  read_next(probe);
}

// Queues a single read; on_line() calls back here only once that read has finished, because the
// stream allows one pending operation at a time.
void read_next(Probe* probe) {
  g_data_input_stream_read_line_async(probe->input, G_PRIORITY_DEFAULT, nullptr, on_line, probe);
}

// The first script of each page (a user script at document start, before the page's own).
void on_first_script(WebKitUserContentManager*, JSCValue*, gpointer data) {
  // The time is in microseconds on the monotonic clock, so it can be subtracted from the other
  // events' "t" to get a duration.
  send(static_cast<Probe*>(data), {{"event", "script"}, {"t", g_get_monotonic_time()}});
}

// Loads: "started" once the web process has begun the main resource, "committed" once its
// answer arrived (both with the time, for the start-up benchmark), "load" when it finished.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    send(probe, {{"event", event == WEBKIT_LOAD_STARTED ? "started" : "committed"},
                 {"t", g_get_monotonic_time()}});
    return;
  }
  // Redirects are left unreported. WebKit signals the finished state after a failed load too, so
  // "load" alone does not prove success.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  send(probe, {{"event", "load"}, {"uri", uri ? uri : ""}});
}

// The window on the screen (the display server reported it mapped).
gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  send(static_cast<Probe*>(data), {{"event", "shown"}, {"t", g_get_monotonic_time()}});
  // FALSE lets the event go on to the other handlers.
  return FALSE;
}

}  // namespace

void start_probe_if_requested(ShellApp& app) {
  const char* path = g_getenv("VT_TEST_PROBE");
  // An empty variable counts as unset, and the hooks below need an existing main window.
  if (!path || !*path || !app.main) return;
  GSocketAddress* address = g_unix_socket_address_new(path);
  GSocketClient* client = g_socket_client_new();
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(client);
  g_object_unref(address);
  if (!connection) {
    g_warning("test probe: cannot connect to %s: %s", path, error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's user id. The check comes before any hook or message, so a
  // refused peer receives nothing and the page is left unchanged.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    g_warning("test probe: the peer runs as another user; ignored");
    g_object_unref(connection);
    return;
  }
  auto* probe = new Probe{&app, connection, nullptr, nullptr};  // lives as long as the window
  probe->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  probe->output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_signal_connect(app.main->view(), "load-changed", G_CALLBACK(on_load_changed), probe);
  g_signal_connect(app.main->gtk_window(), "map-event", G_CALLBACK(on_map_event), probe);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(app.main->view());
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // signal's detail must match the registered name.
  g_signal_connect(content, "script-message-received::vtprobe", G_CALLBACK(on_first_script), probe);
  webkit_user_content_manager_register_script_message_handler(content, "vtprobe");
  // Besides reporting the first script, the probe keeps the page's console lines in
  // window.__vtProbeConsole, so tests can read what the page logged.
  WebKitUserScript* script = webkit_user_script_new(
      "window.webkit.messageHandlers.vtprobe.postMessage(1);"
      "(() => { const lines = [];"
      " Object.defineProperty(window, '__vtProbeConsole', { value: lines });"
      " for (const k of ['log', 'info', 'warn', 'error']) {"
      "  const orig = console[k];"
      "  console[k] = function (...a) {"
      "   try { lines.push(a.map((x) => String(x)).join(' ')); } catch (e) {}"
      "   return orig.apply(this, a); }; } })();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  // Added to the content manager, the script runs again in each new page, but only in the top
  // frame, so frames inside the page send no "script" event.
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  json marks = json::object();
  // The marks are copied now; any added later do not reach the driver.
  for (const auto& [name, t] : app.startup_marks) marks[name] = t;
  send(probe, {{"event", "hello"}, {"pid", static_cast<int>(getpid())}, {"marks", marks}});
  // Reading starts after "hello" is written, so that line precedes every answer.
  read_next(probe);
}

}  // namespace vt::shell::detail
