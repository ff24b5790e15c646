// Our origin, app://localhost, answered from the AssetProvider; the page's installation
// settings script at /installation.js.
#include <libsoup/soup.h>

#include "shell/contain.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

// Answers with `answer`, its body taken from `bytes` (answer.body is not read).
void finish(WebKitURISchemeRequest* request, const context::AssetResponse& answer, GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!has_type && !answer.content_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, const context::AssetResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  finish(request, answer, bytes);
  g_bytes_unref(bytes);
}

// A held answer (see bridge.cpp), read from the text itself, which goes when the stream is done
// with it; a request for one that is not held (any more) gets 404.
void serve_held_answer(WebKitURISchemeRequest* request, ShellApp& app) {
  context::AssetResponse answer;
  answer.headers = {{"Cache-Control", "no-store"}};
  GBytes* bytes = take_held_answer(app, request);
  if (!bytes) {
    answer.status = 404;
    finish(request, answer);
    return;
  }
  answer.content_type = "text/plain; charset=utf-8";
  finish(request, answer, bytes);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, ShellApp& app) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  const std::string origin(kOrigin);
  if (path.rfind(origin + std::string(kAnswerPath), 0) == 0) {
    serve_held_answer(request, app);
    return;
  }
  if (path == origin + "/installation.js") {
    const std::string& script = app.settings_script;
    context::AssetResponse answer;
    answer.content_type = "text/javascript";
    answer.headers = {{"Content-Type", "text/javascript"},
                      {"Access-Control-Allow-Origin", origin},
                      {"Cache-Control", "no-store"}};
    answer.body.assign(script.begin(), script.end());
    finish(request, answer);
    return;
  }
  if (uri == kStartUrl && app.start_page.valid()) {
    // Once; later loads of the page are served afresh.
    std::optional<context::AssetResponse> prepared;
    try {
      prepared = app.start_page.get();
    } catch (const std::exception&) {
      // Served below like every other request.
    }
    if (prepared) {
      finish(request, *prepared);
      return;
    }
  }
  finish(request, app.context.assets->serve(uri, origin, origin));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  if (contain("an app request", [&] { serve(request, *static_cast<ShellApp*>(data)); })) return;
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request failed");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void prepare_start_page(ShellApp& app) {
  std::shared_ptr<const context::AssetProvider> assets = app.context.assets;
  try {
    app.start_page = std::async(std::launch::async, [assets] {
      const std::string origin(kOrigin);
      return assets->serve(kStartUrl, origin, origin);
    });
  } catch (const std::system_error&) {
    // No thread for it: the first request is served like every other one.
  }
}

void register_app_scheme(ShellApp& app, WebKitWebContext* context) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vt::shell::detail
