// SPDX-License-Identifier: MIT
// A GTK 3 test client: one window holding a focused text view, logging its whole text
// and the pointer and key events the window sees. Single-threaded (GTK's main loop).
//
//   gtk3_text_view [--fullscreen] [--size WxH] [--title T] [--out FILE]
//
// The options and the JSON lines it writes are described in text_client_log.h. GTK picks
// the display from the environment (WAYLAND_DISPLAY, or DISPLAY with GDK_BACKEND=x11)
// and the input method module from GTK_IM_MODULE as any GTK 3 application does.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "tests/support/text_client_log.h"

namespace {

struct Client {
  text_client::Options options;
  GtkWidget* window = nullptr;
  GtkTextBuffer* buffer = nullptr;
};

std::string wholeText(GtkTextBuffer* buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string s = t;
  g_free(t);
  return s;
}

// Window coordinates of a pointer event, whichever of the window's GdkWindows it hit.
void windowPosition(GtkWidget* window, GdkEvent* e, double* x, double* y) {
  gdouble ex = 0, ey = 0;
  gdk_event_get_coords(e, &ex, &ey);
  GdkWindow* w = e->any.window;
  GdkWindow* top = gtk_widget_get_window(window);
  while (w && w != top) {
    gdouble px, py;
    gdk_window_coords_to_parent(w, ex, ey, &px, &py);
    ex = px;
    ey = py;
    w = gdk_window_get_parent(w);
  }
  *x = ex;
  *y = ey;
}

void onEvent(GdkEvent* e, gpointer data) {
  auto* c = static_cast<Client*>(data);
  double x = 0, y = 0;
  switch (e->type) {
    case GDK_BUTTON_PRESS:
      windowPosition(c->window, e, &x, &y);
      text_client::button(e->button.button, true, x, y);
      text_client::click(e->button.button, 1, x, y);
      break;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      windowPosition(c->window, e, &x, &y);
      text_client::click(e->button.button, e->type == GDK_2BUTTON_PRESS ? 2 : 3, x, y);
      break;
    case GDK_BUTTON_RELEASE:
      windowPosition(c->window, e, &x, &y);
      text_client::button(e->button.button, false, x, y);
      break;
    case GDK_SCROLL:
      switch (e->scroll.direction) {
        case GDK_SCROLL_UP: text_client::scroll(0, -1); break;
        case GDK_SCROLL_DOWN: text_client::scroll(0, 1); break;
        case GDK_SCROLL_LEFT: text_client::scroll(-1, 0); break;
        case GDK_SCROLL_RIGHT: text_client::scroll(1, 0); break;
        case GDK_SCROLL_SMOOTH:
          if (!e->scroll.is_stop) text_client::scroll(e->scroll.delta_x, e->scroll.delta_y);
          break;
      }
      break;
    case GDK_KEY_PRESS: {
      guint s = e->key.state;
      text_client::key(e->key.keyval, s & GDK_SHIFT_MASK, s & GDK_CONTROL_MASK,
                       s & GDK_MOD1_MASK, s & (GDK_SUPER_MASK | GDK_MOD4_MASK));
      break;
    }
    default:
      break;
  }
  gtk_main_do_event(e);
}

gboolean onSigusr1(gpointer data) {
  auto* c = static_cast<Client*>(data);
  text_client::text(c->options, wholeText(c->buffer));
  return G_SOURCE_CONTINUE;
}

gboolean onStop(gpointer data) {
  auto* c = static_cast<Client*>(data);
  text_client::text(c->options, wholeText(c->buffer));
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Client c;
  c.options = text_client::parseOptions(argc, argv);

  c.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(c.window), c.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(c.window), c.options.width, c.options.height);
  GtkWidget* view = gtk_text_view_new();
  c.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_container_add(GTK_CONTAINER(c.window), view);

  g_signal_connect(c.buffer, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer d) {
                     text_client::text(static_cast<Client*>(d)->options, wholeText(b));
                   }),
                   &c);
  g_signal_connect(c.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     text_client::ready();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(c.window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                     text_client::focus(gtk_window_is_active(GTK_WINDOW(w)));
                   }),
                   nullptr);
  g_signal_connect(c.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gdk_event_handler_set(onEvent, &c, nullptr);
  g_unix_signal_add(SIGUSR1, onSigusr1, &c);
  g_unix_signal_add(SIGTERM, onStop, &c);
  g_unix_signal_add(SIGINT, onStop, &c);

  if (c.options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(c.window));
  gtk_widget_show_all(c.window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
