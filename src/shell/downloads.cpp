// Downloads started by the page (an anchor with "download", a blob: address, an attachment
// answer): saved into the user's download folder under a base name made from the suggestion,
// numbered instead of overwriting; the outcome goes to the event log. Nothing is ever opened.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/contain.hpp"
#include "shell/download_name.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

constexpr const char* kPathKey = "vt-download-path";
constexpr const char* kFailedKey = "vt-download-failed";

void log(ShellApp& app, const std::string& line) {
  if (app.log) app.log(line);
}

// Takes a name in the folder by creating the file exclusively (never through a link), so a
// file already there, or one another download holds, is never reused.
bool claim_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string destination_of(WebKitDownload* download) {
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey));
  return path ? path : "";
}

void decide_destination(WebKitDownload* download, const gchar* suggested, ShellApp& app) {
  const std::string folder = download_folder();
  const std::string name = download_base_name(suggested ? suggested : "");
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    log(app, "DOWNLOAD FAILED " + name + " -> cannot create the folder " + folder + ": " +
                 std::strerror(errno));
    webkit_download_cancel(download);
    return;
  }
  int error = 0;
  auto chosen = claim_unique_name(name, [&](const std::string& candidate) {
    if (claim_file(folder + "/" + candidate)) return true;
    // Only a name in use moves on to the next number; any other failure ends the search.
    if (errno == EEXIST) return false;
    error = errno;
    return true;
  });
  if (!chosen || error != 0) {
    log(app, "DOWNLOAD FAILED " + name + " -> no free name in " + folder +
                 (error ? std::string(": ") + std::strerror(error) : ""));
    webkit_download_cancel(download);
    return;
  }
  const std::string path = folder + "/" + *chosen;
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
    const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                    WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    log(app, std::string(cancelled ? "DOWNLOAD CANCELLED " : "DOWNLOAD FAILED ") +
                 (path.empty() ? "(no destination)" : path) +
                 (error && !cancelled ? std::string(" -> ") + error->message : ""));
  });
}

void on_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;  // failed reports it
  contain("a finished download", [&] {
    log(*static_cast<ShellApp*>(data),
        "DOWNLOAD DONE " + destination_of(download) + " (" +
            std::to_string(webkit_download_get_received_data_length(download)) + " bytes)");
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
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

}  // namespace vt::shell::detail
