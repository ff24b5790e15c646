// Downloads the web view makes for the page (an anchor with "download", a blob: address, an
// attachment answer): saved into the user's download folder under a base name made from the
// suggestion, numbered instead of overwriting; the outcome goes to the event log. The folder,
// the claim of a name and the answers never saved are shared with the downloads by address
// (download_address.cpp). Nothing is ever opened.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "shell/contain.hpp"
#include "shell/download_name.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

constexpr const char* kPathKey = "vt-download-path";
constexpr const char* kFailedKey = "vt-download-failed";
constexpr const char* kHandledKey = "vt-download-handled";
// Why the shell stopped a download (an answer it does not save).
constexpr const char* kRefusedKey = "vt-download-refused";

std::string data_text(WebKitDownload* download, const char* key) {
  const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
  return text ? text : "";
}

void log(ShellApp& app, const std::string& line) {
  if (app.log) app.log(line);
}

// Creates the file exclusively (never through a link), so a file already there, or one another
// download holds, is never reused; the open descriptor, or -1 with errno set.
int claim_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string destination_of(WebKitDownload* download) { return data_text(download, kPathKey); }

void decide_destination(WebKitDownload* download, const gchar* suggested, ShellApp& app) {
  const std::string name = download_base_name(suggested ? suggested : "");
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  if (auto refusal = refused_status(status)) {
    g_object_set_data_full(G_OBJECT(download), kRefusedKey, g_strdup(refusal->c_str()), g_free);
    webkit_download_cancel(download);
    return;
  }
  Destination destination = claim_destination(download_folder(), name);
  if (destination.fd < 0) {
    log(app, "DOWNLOAD FAILED " + name + " -> " + destination.failure);
    webkit_download_cancel(download);
    return;
  }
  ::close(destination.fd);
  const std::string& path = destination.path;
  g_object_set_data_full(G_OBJECT(download), kPathKey, g_strdup(path.c_str()), g_free);
  // The file is the one just created for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri ? uri : path.c_str());
  g_free(uri);
  log(app, "DOWNLOAD " + path);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  if (!contain("a download's destination",
               [&] { decide_destination(download, suggested, *static_cast<ShellApp*>(data)); })) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  contain("a failed download", [&] {
    auto& app = *static_cast<ShellApp*>(data);
    g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
    const std::string path = destination_of(download);
    // Nothing half-written is left behind under the name.
    if (!path.empty()) g_unlink(path.c_str());
    const std::string refused = data_text(download, kRefusedKey);
    const bool cancelled =
        refused.empty() && error &&
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    const std::string reason = !refused.empty() ? refused
                               : error          ? error->message
                                                : "unknown error";
    std::string what = path;
    if (what.empty()) {
      WebKitURIRequest* request = webkit_download_get_request(download);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      what = uri && !refused.empty() ? uri : "(no destination)";
    }
    log(app, std::string(cancelled ? "DOWNLOAD CANCELLED " : "DOWNLOAD FAILED ") + what +
                 (cancelled ? "" : " -> " + reason));
  });
}

void on_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;  // failed reports it
  contain("a finished download", [&] {
    const auto bytes = webkit_download_get_received_data_length(download);
    log(*static_cast<ShellApp*>(data),
        "DOWNLOAD DONE " + destination_of(download) + " (" + std::to_string(bytes) + " bytes)");
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kHandledKey)) return;
  g_object_set_data(G_OBJECT(download), kHandledKey, GINT_TO_POINTER(1));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

std::string download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && *special) return special;
  return std::string(g_get_home_dir()) + "/Downloads";
}

void handle_downloads(ShellApp& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

std::optional<std::string> refused_status(unsigned status) {
  if (status == 204) return "HTTP 204: the answer holds no file";
  if (status == 206) return "HTTP 206: the answer holds only part of the file";
  return std::nullopt;
}

Destination claim_destination(const std::string& folder, const std::string& name) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return {"", -1, "cannot create the folder " + folder + ": " + std::strerror(errno)};
  }
  int fd = -1;
  int error = 0;
  auto chosen = claim_unique_name(name, [&](const std::string& candidate) {
    fd = claim_file(folder + "/" + candidate);
    if (fd >= 0) return true;
    // Only a name in use moves on to the next number; any other failure ends the search.
    if (errno == EEXIST) return false;
    error = errno;
    return true;
  });
  if (!chosen || fd < 0) {
    return {"", -1,
            "no free name in " + folder + (error ? std::string(": ") + std::strerror(error) : "")};
  }
  return {folder + "/" + *chosen, fd, ""};
}

void run_download_command(ShellApp& app, const json& args, const std::shared_ptr<Reply>& reply) {
  auto url = args.is_object() ? args.find("url") : args.end();
  if (url == args.end() || !url->is_string()) {
    reply->reject("download: the url must be a string");
    return;
  }
  std::string name;
  auto given = args.find("name");
  if (given != args.end() && !given->is_null()) {
    if (!given->is_string()) {
      reply->reject("download: the name must be a string");
      return;
    }
    name = given->get<std::string>();
  }
  const std::string address = url->get<std::string>();
  // Lower-cased and interned by GLib: never freed.
  const char* scheme = g_uri_peek_scheme(address.c_str());
  const std::string_view kind = scheme ? scheme : "";
  if (kind != "http" && kind != "https") {
    reply->reject("download: not a web address: " + address);
    return;
  }
  download_address(app, address, name, reply);
}

}  // namespace vt::shell::detail
