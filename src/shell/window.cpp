// The window "main": a GtkWindow whose whole client area is the web view of our origin.
#include "shell/contain.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkWindow**>(data);
  *window = nullptr;
  gtk_main_quit();
}

// Whether loading `uri` in a frame makes no request elsewhere and needs no decision here:
// our own origin, and the addresses a page makes for itself (about:blank and about:srcdoc,
// blob: and data: addresses; the main frame never shows these, see on_load_changed).
bool stays_with_us(std::string_view uri) {
  if (is_own_origin(uri)) return true;
  for (std::string_view scheme : {"about:", "blob:", "data:", "javascript:"}) {
    if (uri.size() >= scheme.size() &&
        g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

// A navigation elsewhere waiting for the answer whether a frame of the page is its target.
struct PendingNavigation {
  WebKitPolicyDecision* decision;
  ShellApp* app;
  std::string uri;
};

void on_frame_checked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNavigation> pending(static_cast<PendingNavigation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  const bool checked = value && jsc_value_is_boolean(value);
  const bool frame = checked && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (!checked || frame) {
    // A frame of the page loads what its element names (what WebKit decides from here on);
    // and when the page could not say, the main frame is still stopped when its load starts.
    webkit_policy_decision_use(pending->decision);
  } else {
    // The main frame (or a frame going somewhere else than its element says): no request is
    // made; the address goes to the system handler under the opener's URL rules.
    webkit_policy_decision_ignore(pending->decision);
    contain("a navigation away", [&] { open_externally_if_allowed(*pending->app, pending->uri); });
  }
  g_object_unref(pending->decision);
}

// Navigations to another origin are decided before any request leaves: WebKit does not say
// which frame a navigation is for, so the page is asked (in a script world of our own, out of
// reach of its scripts) whether one of its frame elements names the address. One that does
// loads in its frame; any other is the main frame leaving the application's page (a link, a
// script, a form, a sandboxed frame navigating the top) and never happens. Redirects are left
// to WebKit: the request that was redirected has already been made.
gboolean decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, ShellApp& app) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || stays_with_us(uri) || webkit_navigation_action_is_redirect(action)) return FALSE;
  auto pending = std::make_unique<PendingNavigation>(
      PendingNavigation{WEBKIT_POLICY_DECISION(g_object_ref(decision)), &app, uri});
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "uri", "s", uri);
  webkit_web_view_call_async_javascript_function(
      view,
      "return Array.prototype.some.call(document.querySelectorAll('iframe, frame'),"
      " (f) => f.src === uri);",
      -1, g_variant_dict_end(&args), "vt-navigation", nullptr, nullptr, on_frame_checked,
      pending.release());
  return TRUE;
}

// New windows (a link with target "_blank", window.open after a user click) never become a
// second web view: the address goes to the system handler under the opener's URL rules.
//
// An answer the page asks to keep as a file (Content-Disposition: attachment) or that the web
// view cannot show becomes a download (see downloads.cpp), in frames too.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, ShellApp& app) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return decide_navigation(view, decision, app);
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    bool attachment =
        headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
        disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      return FALSE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  webkit_policy_decision_ignore(decision);
  if (uri) open_externally_if_allowed(app, uri);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  gboolean handled = FALSE;
  if (!contain("a policy decision", [&] {
        handled = decide_policy(view, decision, type, *static_cast<ShellApp*>(data));
      })) {
    webkit_policy_decision_ignore(decision);  // what could not be decided does not happen
    handled = TRUE;
  }
  return handled;
}

// window.open with scripts allowed to open windows arrives here: never a second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  contain("a new window", [&] {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri) open_externally_if_allowed(*static_cast<ShellApp*>(data), uri);
  });
  return nullptr;
}

// The main frame stays on our origin (frames inside the page may show other origins; they
// never get the bridge). A main-frame load elsewhere (a link, a script, a dropped file, a
// redirect, about:blank) is stopped when its main resource starts, before it replaces the page,
// and the address goes to the system handler under the opener's URL rules.
void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                              WebKitURIRequest* request, gpointer data) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || is_own_origin(uri)) return;
  bool stopped = false;
  const bool done = contain("a navigation away", [&] {
    std::string url = uri;  // the request goes with the load
    webkit_web_view_stop_loading(view);
    stopped = true;
    open_externally_if_allowed(*static_cast<ShellApp*>(data), url);
  });
  if (!done && !stopped) webkit_web_view_stop_loading(view);
}

// One that commits anyway (about:blank commits without a resource load) is sent back to the
// start page, where the bridge is.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  contain("a page's start", [&] { page_committed(*static_cast<ShellApp*>(data)); });
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !is_own_origin(uri)) {
    contain("the way back",
            [&] { webkit_web_view_load_uri(view, std::string(kStartUrl).c_str()); });
  }
}

// Microphone capture for the page's own recorder fallback: audio only, our origin only; every
// other permission (camera, screen, notifications, location, ...) is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool ours = uri && is_own_origin(uri);
  if (ours && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Keep editing entries (copy, paste, ...); drop navigation and inspector entries.
  GList* items = webkit_context_menu_get_items(menu);
  GList* next = nullptr;
  for (GList* l = items; l; l = next) {
    next = l->next;
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  return FALSE;
}

}  // namespace

MainWindow::MainWindow(ShellApp& app, const context::WindowSettings& s)
    : app_(app), label_(s.label) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, s.title.c_str());
  gtk_window_set_default_size(window_, s.width, s.height);
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_decorated(window_, s.decorations);
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = s.min_width;
    hints.min_height = s.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  const auto& icon = app.context.default_window_icon;
  if (icon.width > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), &window_);

  WebKitUserContentManager* content = make_user_content(app);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VT_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // No back/forward cache: the window shows one page and offers no way back. A page the main
  // frame leaves (and is sent back from, see on_load_changed) is unloaded rather than kept
  // suspended, where it would hold a frozen copy of the application and every answer it still
  // owed: a script evaluation that ran in it as it left would never complete.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), &app);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  std::string start = std::string(kOrigin) + "/" + (s.url.empty() ? "index.html" : s.url);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (s.visible) gtk_window_present(window_);
}

MainWindow::~MainWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, &window_);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

bool MainWindow::unminimize() {
  if (!window_) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool MainWindow::show() {
  if (!window_) return false;
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool MainWindow::set_focus() {
  if (!window_) return false;
  gtk_window_present(window_);
  return true;
}

}  // namespace vt::shell::detail
