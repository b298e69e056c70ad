// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_clipboard.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace computer::gnome {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* RD_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

// Calls a session method that answers with a file descriptor; -1 on failure.
int callForFd(GDBusConnection* c, const std::string& session, const char* method,
              GVariant* args) {
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      c, RD_NAME, session.c_str(), RD_SESSION, method, args, G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
  int fd = -1;
  if (reply && fds) {
    gint32 index = 0;
    g_variant_get(reply, "(h)", &index);
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (reply) g_variant_unref(reply);
  if (fds) g_object_unref(fds);
  return fd;
}

bool callPlain(GDBusConnection* c, const std::string& session, const char* method,
               GVariant* args) {
  GVariant* reply = g_dbus_connection_call_sync(c, RD_NAME, session.c_str(), RD_SESSION, method,
                                                args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Reads a descriptor to its end; false on a time-out or an error.
bool readAll(int fd, std::string& out, Clock::time_point deadline) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno == EAGAIN) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// Writes all of `data`; false on a time-out or an error (the reader went away).
bool writeAll(int fd, const std::string& data, Clock::time_point deadline) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

ClipboardContent textContent(const std::string& utf8) {
  return {{"text/plain;charset=utf-8", utf8}, {"UTF8_STRING", utf8}, {"text/plain", utf8}};
}

RemoteClipboard::RemoteClipboard(GDBusConnection* connection, std::string session)
    : connection_(connection), session_(std::move(session)) {
  g_object_ref(connection_);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Subscriptions deliver in the context that is the thread's default when they are
  // made: the serving thread's.
  std::mutex started;
  std::unique_lock lock(started);
  std::condition_variable ready;
  bool up = false;
  thread_ = std::thread([&] {
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, RD_SESSION, nullptr, session_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
            GVariant* parameters, gpointer self) {
          static_cast<RemoteClipboard*>(self)->onSignal(member, parameters);
        },
        this, nullptr);
    {
      std::lock_guard l(started);
      up = true;
    }
    ready.notify_one();
    serveLoop();
    g_main_context_pop_thread_default(context_);
  });
  ready.wait(lock, [&] { return up; });
}

RemoteClipboard::~RemoteClipboard() {
  // Quit from inside the loop: a quit made before the loop runs would be lost.
  g_main_context_invoke(
      context_,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  // Deliveries already queued for the context are dropped with it.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(connection_);
}

void RemoteClipboard::serveLoop() { g_main_loop_run(loop_); }

void RemoteClipboard::onSignal(const char* member, GVariant* parameters) {
  if (std::string(member) == "SelectionOwnerChanged") {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    std::vector<std::string> types;
    gboolean own = FALSE;
    const gchar** list = nullptr;
    if (g_variant_lookup(options, "mime-types", "(^a&s)", &list) ||
        g_variant_lookup(options, "mime-types", "^a&s", &list)) {
      for (const gchar** t = list; t && *t; ++t)
        if (std::find(types.begin(), types.end(), *t) == types.end()) types.push_back(*t);
      g_free(list);
    }
    g_variant_lookup(options, "session-is-owner", "b", &own);
    g_variant_unref(options);
    {
      std::lock_guard lock(mutex_);
      types_ = std::move(types);
      sessionOwns_ = own;
      ownerKnown_ = true;
    }
    changed_.notify_all();
  } else if (std::string(member) == "SelectionTransfer") {
    const gchar* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(parameters, "(&su)", &mime, &serial);
    serve(mime, serial);
  }
}

void RemoteClipboard::serve(const std::string& mime, uint32_t serial) {
  std::optional<std::string> data;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [type, bytes] : offered_)
      if (type == mime) data = bytes;
  }
  bool ok = false;
  if (data) {
    int fd = callForFd(connection_, session_, "SelectionWrite", g_variant_new("(u)", serial));
    if (fd >= 0) {
      ok = writeAll(fd, *data, Clock::now() + std::chrono::seconds(2));
      close(fd);
    }
  }
  callPlain(connection_, session_, "SelectionWriteDone", g_variant_new("(ub)", serial, ok));
  {
    std::lock_guard lock(mutex_);
    ++served_;
  }
  changed_.notify_all();
}

bool RemoteClipboard::enable() {
  if (enabled_) return true;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  enabled_ = callPlain(connection_, session_, "EnableClipboard",
                       g_variant_new("(a{sv})", &options));
  if (enabled_) {
    // Mutter tells the current owner's types at once when there is an owner.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return ownerKnown_; });
  }
  return enabled_;
}

std::optional<ClipboardContent> RemoteClipboard::save(std::chrono::milliseconds timeout) {
  std::vector<std::string> types;
  {
    std::lock_guard lock(mutex_);
    // What the helper offers itself is known without asking.
    if (sessionOwns_) return offered_;
    types = types_;
  }
  auto deadline = Clock::now() + timeout;
  ClipboardContent saved;
  for (const auto& type : types) {
    int fd = callForFd(connection_, session_, "SelectionRead", g_variant_new("(s)", type.c_str()));
    if (fd < 0) return std::nullopt;
    std::string bytes;
    bool ok = readAll(fd, bytes, deadline);
    close(fd);
    if (!ok) return std::nullopt;
    saved.emplace_back(type, std::move(bytes));
  }
  return saved;
}

bool RemoteClipboard::offer(const ClipboardContent& content) {
  ClipboardContent c = content.empty() ? textContent("") : content;
  GVariantBuilder types;
  g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
  for (const auto& [type, bytes] : c) g_variant_builder_add(&types, "s", type.c_str());
  {
    std::lock_guard lock(mutex_);
    offered_ = std::move(c);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&types));
  return callPlain(connection_, session_, "SetSelection", g_variant_new("(a{sv})", &options));
}

uint64_t RemoteClipboard::served() {
  std::lock_guard lock(mutex_);
  return served_;
}

bool RemoteClipboard::waitServed(uint64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return served_ > count; });
}

}  // namespace computer::gnome
