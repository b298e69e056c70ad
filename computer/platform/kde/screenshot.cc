// SPDX-License-Identifier: MIT
// One call per image: a pipe's write end goes to KWin with the request; the answer comes
// first with the layout, then KWin writes the rows from a thread of its own.
#include "computer/platform/kde/screenshot.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "computer/platform/kde/screenshot_layout.h"

namespace computer::kde {

namespace {

constexpr int CALL_TIMEOUT_MS = 5000;
constexpr int READ_TIMEOUT_MS = 5000;
constexpr int PIPE_BYTES = 1 << 20;  // fewer wake-ups while the rows pour in

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::optional<uint32_t> uintField(GVariant* results, const char* key) {
  guint32 value = 0;
  if (!g_variant_lookup(results, key, "u", &value)) return std::nullopt;
  return value;
}

void say(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Reads exactly `size` bytes, waiting at most READ_TIMEOUT_MS for each piece.
bool readAll(int fd, uint8_t* into, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, READ_TIMEOUT_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got += uint64_t(n);
  }
  return true;
}

std::optional<Image> capture(GDBusConnection* bus, const char* method, GVariant* args,
                             std::string* error) {
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(args));
    say(error, "no session bus");
    return std::nullopt;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    g_variant_unref(g_variant_ref_sink(args));
    say(error, "no pipe");
    return std::nullopt;
  }
  Fd readEnd{ends[0]}, writeEnd{ends[1]};
  ::fcntl(readEnd.fd, F_SETPIPE_SZ, PIPE_BYTES);  // a smaller pipe only costs time

  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, writeEnd.fd, nullptr);  // the list keeps a copy
  writeEnd.reset();
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method,
      args, G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, fds, nullptr,
      nullptr, &failure);
  // Only KWin may hold a write end now, or the read below never sees the end.
  g_object_unref(fds);
  if (!reply) {
    say(error, failure ? failure->message : "no answer");
    if (failure) g_error_free(failure);
    return std::nullopt;
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  std::optional<ShotLayout> layout =
      shotLayout(uintField(results, "format"), uintField(results, "width"),
                 uintField(results, "height"), uintField(results, "stride"));
  g_variant_unref(results);
  g_variant_unref(reply);
  if (!layout) {
    say(error, "a screenshot in a layout this program does not read");
    return std::nullopt;
  }
  auto pixels = std::shared_ptr<uint8_t[]>(new (std::nothrow) uint8_t[layout->bytes()]);
  if (!pixels) {
    say(error, "no memory for the screenshot");
    return std::nullopt;
  }
  if (!readAll(readEnd.fd, pixels.get(), layout->bytes())) {
    say(error, "the screenshot's pixels did not all arrive");
    return std::nullopt;
  }
  Image image;
  image.width = layout->width;
  image.height = layout->height;
  image.stride = layout->stride;
  image.format = layout->format;
  image.pixels = pixels.get();
  image.owner = std::shared_ptr<const void>(pixels, pixels.get());
  return image;
}

GVariant* nativeOptions() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  return g_variant_builder_end(&options);
}

}  // namespace

std::optional<Image> captureScreen(GDBusConnection* bus, const std::string& outputName,
                                   std::string* error) {
  GVariant* args = g_variant_new("(s@a{sv}h)", outputName.c_str(), nativeOptions(), 0);
  return capture(bus, "CaptureScreen", args, error);
}

std::optional<Image> captureArea(GDBusConnection* bus, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height, std::string* error) {
  GVariant* args = g_variant_new("(iiuu@a{sv}h)", x, y, width, height, nativeOptions(), 0);
  return capture(bus, "CaptureArea", args, error);
}

}  // namespace computer::kde
