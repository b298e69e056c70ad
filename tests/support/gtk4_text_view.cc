// SPDX-License-Identifier: MIT
// A GTK 4 test client: one window holding a focused text view, logging its whole text
// and the pointer and key events the window sees. Single-threaded (GLib's main loop).
//
//   gtk4_text_view [--fullscreen] [--size WxH] [--title T] [--out FILE]
//
// The options and the JSON lines it writes are described in text_client_log.h. GTK picks
// the display from the environment and the input method module from GTK_IM_MODULE.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "tests/support/text_client_log.h"

namespace {

struct Client {
  text_client::Options options;
  GtkWidget* window = nullptr;
  GtkTextBuffer* buffer = nullptr;
  bool running = true;
};

std::string wholeText(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string s = t;
  g_free(t);
  return s;
}

// Sees every event of the window before its children do and lets it go on.
gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* e, gpointer data) {
  auto* c = static_cast<Client*>(data);
  GdkEventType type = gdk_event_get_event_type(e);
  double x = 0, y = 0;
  if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
    gdk_event_get_position(e, &x, &y);
    double ox = 0, oy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(c->window), &ox, &oy);
    text_client::button(gdk_button_event_get_button(e), type == GDK_BUTTON_PRESS, x - ox,
                        y - oy);
  } else if (type == GDK_SCROLL) {
    switch (gdk_scroll_event_get_direction(e)) {
      case GDK_SCROLL_UP: text_client::scroll(0, -1); break;
      case GDK_SCROLL_DOWN: text_client::scroll(0, 1); break;
      case GDK_SCROLL_LEFT: text_client::scroll(-1, 0); break;
      case GDK_SCROLL_RIGHT: text_client::scroll(1, 0); break;
      case GDK_SCROLL_SMOOTH: {
        double dx = 0, dy = 0;
        gdk_scroll_event_get_deltas(e, &dx, &dy);
        if (dx != 0 || dy != 0) text_client::scroll(dx, dy);
        break;
      }
    }
  } else if (type == GDK_KEY_PRESS) {
    GdkModifierType s = gdk_event_get_modifier_state(e);
    text_client::key(gdk_key_event_get_keyval(e), s & GDK_SHIFT_MASK, s & GDK_CONTROL_MASK,
                     s & GDK_ALT_MASK, s & (GDK_SUPER_MASK | GDK_META_MASK));
  }
  return FALSE;
}

gboolean onSigusr1(gpointer data) {
  auto* c = static_cast<Client*>(data);
  text_client::text(c->options, wholeText(c->buffer));
  return G_SOURCE_CONTINUE;
}

gboolean onStop(gpointer data) {
  auto* c = static_cast<Client*>(data);
  text_client::text(c->options, wholeText(c->buffer));
  c->running = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init();
  Client c;
  c.options = text_client::parseOptions(argc, argv);

  c.window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(c.window), c.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(c.window), c.options.width, c.options.height);
  GtkWidget* view = gtk_text_view_new();
  c.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_window_set_child(GTK_WINDOW(c.window), view);

  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(onEvent), &c);
  gtk_widget_add_controller(c.window, legacy);

  GtkGesture* clicks = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(clicks), GTK_PHASE_CAPTURE);
  g_signal_connect(clicks, "pressed",
                   G_CALLBACK(+[](GtkGestureClick* g, int n, double x, double y, gpointer) {
                     int b = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g));
                     text_client::click(b, n, x, y);
                   }),
                   nullptr);
  gtk_widget_add_controller(c.window, GTK_EVENT_CONTROLLER(clicks));

  g_signal_connect(c.buffer, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer d) {
                     text_client::text(static_cast<Client*>(d)->options, wholeText(b));
                   }),
                   &c);
  g_signal_connect(c.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     text_client::ready();
                   }),
                   nullptr);
  g_signal_connect(c.window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                     text_client::focus(gtk_window_is_active(GTK_WINDOW(w)));
                   }),
                   nullptr);
  g_signal_connect(c.window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer d) {
                     static_cast<Client*>(d)->running = false;
                     return FALSE;
                   }),
                   &c);
  g_unix_signal_add(SIGUSR1, onSigusr1, &c);
  g_unix_signal_add(SIGTERM, onStop, &c);
  g_unix_signal_add(SIGINT, onStop, &c);

  if (c.options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(c.window));
  gtk_window_present(GTK_WINDOW(c.window));
  gtk_widget_grab_focus(view);
  while (c.running) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
