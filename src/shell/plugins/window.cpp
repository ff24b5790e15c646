// The window actions and queries that the capability set grants for the window "main".
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

// Serves window commands by acting directly on the GTK main window. call() resolves the target
// from the optional label argument, then compares the command name branch by branch. Queries
// resolve with their value and return on the spot, while actions fall through to a shared null
// answer at the end. Returning true means the reply has been settled, by a value or a rejection;
// false means the name matched no branch and the reply is untouched.
class WindowPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "window"; }

  bool call(PluginCall& call) override {
    auto& app = call.app;
    // A missing label, or one that is not a string, leaves the default in place instead of failing
    // the call.
    std::string label = "main";
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
      label = call.args["label"].get<std::string>();
    }
    if (!app.main || app.main->label() != label || !app.main->gtk_window()) {
      call.reply->reject("window not found: " + label);
      return true;
    }
    GtkWindow* w = app.main->gtk_window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    // Before the widget is realized there is no GdkWindow; the state then reads as no flags, so
    // is_minimized answers false.
    auto state = [&] { return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0); };
    const std::string& c = call.command;
    if (c == "minimize") {
      gtk_window_iconify(w);
    } else if (c == "unminimize") {
      gtk_window_deiconify(w);
    } else if (c == "show") {
      gtk_widget_show(GTK_WIDGET(w));
    } else if (c == "hide") {
      gtk_widget_hide(GTK_WIDGET(w));
    } else if (c == "close") {
      gtk_window_close(w);
    } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    } else if (c == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The drag starts as if mouse button 1 were held, at the pointer's position in root window
      // coordinates.
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else if (c == "is_maximized") {
      call.reply->resolve(static_cast<bool>(gtk_window_is_maximized(w)));
      return true;
    } else if (c == "is_minimized") {
      call.reply->resolve((state() & GDK_WINDOW_STATE_ICONIFIED) != 0);
      return true;
    } else if (c == "is_visible") {
      call.reply->resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
      return true;
    } else if (c == "is_focused") {
      call.reply->resolve(static_cast<bool>(gtk_window_is_active(w)));
      return true;
    } else if (c == "title") {
      const char* title = gtk_window_get_title(w);
      call.reply->resolve(title ? title : "");
      return true;
    } else if (c == "inner_size") {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(app.main->view()), &a);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      // GTK allocations are in logical pixels, so the scale turns them into device pixels: a view
      // of 800 by 600 at scale 2 answers 1600 by 1200.
      call.reply->resolve(json{{"width", a.width * scale}, {"height", a.height * scale}});
      return true;
    } else if (c == "scale_factor") {
      call.reply->resolve(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
      return true;
    } else {
      return false;
    }
    // For actions, null says the request was handed to GTK, not that the window manager has
    // carried it out.
    call.reply->resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace vt::shell::detail
