/* The floor of the start-up benchmark: a bare WebKitGTK window of the same size loading the
 * same index.html from a file, with one user script at document start that reports when the
 * page's first script runs (as the program's test probe does), its layers painted on the CPU as
 * the program has them painted (the engine's default, OpenGL through a software rasteriser on a
 * machine without a graphics driver, costs the web process far more memory). Prints, on standard
 * output, one line per start-up step with its monotonic time in microseconds (the clock of
 * g_get_monotonic_time, which the program's probe reports too):
 *   main       main() entered
 *   gtk        GTK initialised
 *   context    the web context made
 *   window     the window and its web view made, the load asked for, the window shown
 *   shown      the display server reported the window mapped
 *   started    the web process began loading the page
 *   committed  the page's answer arrived
 *   script     the first script of the page ran
 *   load       the page finished loading
 * Usage: vt_startup_floor /path/to/index.html   (ends on SIGTERM or when the window closes) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void mark(const char *what) {
  printf("%s %" G_GINT64_FORMAT "\n", what, g_get_monotonic_time());
  fflush(stdout);
}

static void on_script(WebKitUserContentManager *m, JSCValue *v, gpointer d) {
  (void)m; (void)v; (void)d;
  mark("script");
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer d) {
  (void)view; (void)d;
  if (event == WEBKIT_LOAD_STARTED) mark("started");
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("load");
}

static gboolean on_map_event(GtkWidget *w, GdkEvent *e, gpointer d) {
  (void)w; (void)e; (void)d;
  mark("shown");
  return FALSE;
}

int main(int argc, char **argv) {
  mark("main");
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (argc < 2 || !gtk_init_check(&argc, &argv)) return 101;
  mark("gtk");
  char *data = g_build_filename(g_get_user_state_dir(), "vt-floor", NULL);
  char *cache = g_build_filename(g_get_user_cache_dir(), "vt-floor", NULL);
  WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  mark("context");
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_script), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  WebKitUserScript *script = webkit_user_script_new(
      "window.webkit.messageHandlers.floor.postMessage(1);", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  char *uri = g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  mark("window");
  gtk_main();
  return 0;
}
