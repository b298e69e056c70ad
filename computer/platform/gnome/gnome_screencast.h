// SPDX-License-Identifier: MIT
// Screen images on GNOME: one mutter screen-cast session, linked to a remote-desktop
// session, with one stream per monitor kept open from the first capture on, each keeping
// the newest frame. Main thread only (frames arrive on the cast link's thread); borrows
// the bus, owns the sessions and streams, which stop() or destruction ends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/gnome/gnome_bus.h"
#include "computer/platform/gnome/gnome_cast_stream.h"

namespace computer::gnome {

// What input posting needs to reach the monitors through the same session: the
// remote-desktop session object and, per connector, the cast stream object that
// NotifyPointerMotionAbsolute names.
struct InputRoute {
  std::string session;                         // /org/gnome/Mutter/RemoteDesktop/Session/...
  std::map<std::string, std::string> streams;  // connector -> stream object path
};

class GnomeScreenCast {
 public:
  explicit GnomeScreenCast(GnomeBus& bus);
  ~GnomeScreenCast();
  GnomeScreenCast(const GnomeScreenCast&) = delete;
  GnomeScreenCast& operator=(const GnomeScreenCast&) = delete;

  // The monitor's newest frame: never older than the last one mutter delivered before
  // the call. Starts a session recording every connector in `connectors` when none runs,
  // when the running one lacks `connector`, or when it was closed or lost. nullopt when
  // no frame can be had.
  std::optional<Image> capture(const std::string& connector,
                               const std::vector<std::string>& connectors);

  // Makes the session (when none runs) so that input can use it; nullopt when mutter
  // offers no remote-desktop session.
  std::optional<InputRoute> inputRoute(const std::vector<std::string>& connectors);

  // Whether the running session is usable, after delivering what the bus received.
  bool running();

  // Whether the running session has a remote-desktop side.
  bool hasRemoteDesktop() const;

  // Stops the sessions and closes the streams. Idempotent.
  void stop();

  // How many sessions were started so far (each start is a new one).
  unsigned long sessionsStarted() const { return started_; }

 private:
  struct Session;
  GnomeBus& bus_;
  std::unique_ptr<Session> session_;
  unsigned long started_ = 0;
  unsigned ownerWatch_ = 0;
  bool ownerChanged_ = false;

  bool ensure(const std::string& connector, const std::vector<std::string>& connectors);
  std::unique_ptr<Session> start(const std::vector<std::string>& connectors);
};

}  // namespace computer::gnome
