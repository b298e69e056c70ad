// SPDX-License-Identifier: MIT
// The clipboard of a RemoteDesktop session: reads what the clipboard holds (every type),
// offers contents of the helper's own and serves the requests for them. Calls from the
// main thread; a thread of the object's own serves requests, even between calls.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace computer::gnome {

// Clipboard contents: each type with its bytes, in the order offered.
using ClipboardContent = std::vector<std::pair<std::string, std::string>>;

// The types a text is offered as.
ClipboardContent textContent(const std::string& utf8);

class RemoteClipboard {
 public:
  // `session` is a RemoteDesktop session of `connection`, started or not.
  RemoteClipboard(GDBusConnection* connection, std::string session);
  // Stops serving. Whatever the helper offered last stays the selection until the session
  // ends; mutter then keeps its own copy of it.
  ~RemoteClipboard();
  RemoteClipboard(const RemoteClipboard&) = delete;
  RemoteClipboard& operator=(const RemoteClipboard&) = delete;

  // Turns the session's clipboard on (once); false when mutter refuses.
  bool enable();

  // What the clipboard holds now, every type read whole; an empty content when nothing
  // owns it; nullopt when a type cannot be read within `timeout` in all.
  std::optional<ClipboardContent> save(std::chrono::milliseconds timeout);

  // Makes `content` the selection and serves it until something else is offered. An
  // empty content is offered as an empty text. False when mutter refuses.
  bool offer(const ClipboardContent& content);

  // Requests for the helper's contents served so far, and a wait for more than `count`.
  uint64_t served();
  bool waitServed(uint64_t count, std::chrono::milliseconds timeout);

 private:
  void serveLoop();
  void onSignal(const char* member, GVariant* parameters);
  void serve(const std::string& mime, uint32_t serial);

  GDBusConnection* connection_;
  std::string session_;
  bool enabled_ = false;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  unsigned subscription_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  ClipboardContent offered_;         // guarded: what the helper serves
  std::vector<std::string> types_;   // guarded: the types the current owner offers
  bool ownerKnown_ = false;          // guarded: an owner change has been seen
  bool sessionOwns_ = false;         // guarded
  uint64_t served_ = 0;              // guarded
};

}  // namespace computer::gnome
