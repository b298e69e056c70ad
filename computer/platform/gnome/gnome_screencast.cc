// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_screencast.h"

#include <algorithm>

namespace computer::gnome {

namespace {

constexpr const char* CAST_SESSION = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* CAST_STREAM = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* REMOTE_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

// The first frame of a new stream takes 80-250 ms; a busy machine may take longer.
constexpr std::chrono::milliseconds FIRST_FRAME{3000};
// A frame already kept is answered at once.
constexpr std::chrono::milliseconds KEPT_FRAME{0};

std::string objectPath(const Variant& reply) {
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

}  // namespace

struct GnomeScreenCast::Session {
  GnomeBus& bus;
  std::string remotePath;  // empty when mutter gave no remote-desktop session
  std::string castPath;
  std::string owner;  // mutter's unique name on the bus when the session was made
  std::map<std::string, std::string> streamPaths;  // connector -> stream object
  std::map<std::string, uint32_t> nodes;           // connector -> PipeWire node
  std::map<std::string, CastStream*> streams;      // connector -> consumer (link owns)
  std::vector<unsigned> subscriptions;
  bool closed = false;
  std::unique_ptr<CastLink> link;

  explicit Session(GnomeBus& b) : bus(b) {}
  ~Session() {
    link.reset();  // consumers first, so that mutter sees them leave
    for (unsigned id : subscriptions) bus.unsubscribe(id);
    // The remote-desktop session owns a linked cast; stopping it stops both.
    if (!remotePath.empty())
      bus.call(REMOTE_DESKTOP, remotePath.c_str(), REMOTE_SESSION, "Stop", nullptr, nullptr,
               nullptr, 1000);
    else if (!castPath.empty())
      bus.call(SCREEN_CAST, castPath.c_str(), CAST_SESSION, "Stop", nullptr, nullptr, nullptr,
               1000);
  }

  bool usable() const {
    if (closed || !link || !link->ok()) return false;
    for (const auto& [connector, stream] : streams)
      if (stream->failed()) return false;
    return true;
  }
};

GnomeScreenCast::GnomeScreenCast(GnomeBus& bus) : bus_(bus) {
  // Mutter leaving the bus (a crash, a restart of the shell) ends its sessions without
  // a Closed signal.
  ownerWatch_ = bus_.subscribe("org.freedesktop.DBus", "org.freedesktop.DBus",
                               "NameOwnerChanged", "/org/freedesktop/DBus",
                               [this](GVariant* parameters) {
                                 const gchar* name = nullptr;
                                 g_variant_get(parameters, "(&s&s&s)", &name, nullptr, nullptr);
                                 if (g_strcmp0(name, SCREEN_CAST) == 0) ownerChanged_ = true;
                               });
}

GnomeScreenCast::~GnomeScreenCast() {
  stop();
  bus_.unsubscribe(ownerWatch_);
}

void GnomeScreenCast::stop() { session_.reset(); }

bool GnomeScreenCast::running() {
  bus_.pump();
  if (ownerChanged_) {
    ownerChanged_ = false;
    session_.reset();
  }
  if (session_ && (!bus_.connected() || !session_->usable())) session_.reset();
  // The owner is asked, not only watched: the bus daemon answers after it has sent any
  // earlier change of owner, so a mutter that went away just now is seen too.
  if (session_ && bus_.owner(SCREEN_CAST) != session_->owner) session_.reset();
  return session_ != nullptr;
}

std::unique_ptr<GnomeScreenCast::Session> GnomeScreenCast::start(
    const std::vector<std::string>& connectors) {
  auto s = std::make_unique<Session>(bus_);
  auto owner = bus_.owner(SCREEN_CAST);
  if (!owner) return nullptr;
  s->owner = *owner;
  // A remote-desktop session with the cast linked to it, so that input can later name
  // the same streams; a plain cast where mutter offers no remote desktop.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  if (Variant remote = bus_.call(REMOTE_DESKTOP, REMOTE_DESKTOP_PATH, REMOTE_DESKTOP,
                                 "CreateSession", nullptr, "(o)")) {
    s->remotePath = objectPath(remote);
    Variant id = bus_.property(REMOTE_DESKTOP, s->remotePath.c_str(), REMOTE_SESSION, "SessionId");
    if (id && g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING))
      g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", id.get());
  }
  Variant cast = bus_.call(SCREEN_CAST, SCREEN_CAST_PATH, SCREEN_CAST, "CreateSession",
                           g_variant_new("(a{sv})", &options), "(o)");
  if (!cast) return nullptr;
  s->castPath = objectPath(cast);
  Session* raw = s.get();
  for (const char* path : {s->castPath.c_str(), s->remotePath.c_str()}) {
    if (!*path) continue;
    s->subscriptions.push_back(bus_.subscribe(
        nullptr, path == s->castPath.c_str() ? CAST_SESSION : REMOTE_SESSION, "Closed", path,
        [raw](GVariant*) { raw->closed = true; }));
  }
  for (const std::string& connector : connectors) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "cursor-mode", g_variant_new_uint32(0));  // hidden
    Variant stream = bus_.call(SCREEN_CAST, s->castPath.c_str(), CAST_SESSION, "RecordMonitor",
                               g_variant_new("(sa{sv})", connector.c_str(), &props), "(o)");
    if (!stream) continue;
    const std::string path = objectPath(stream);
    s->streamPaths[connector] = path;
    s->subscriptions.push_back(bus_.subscribe(nullptr, CAST_STREAM, "PipeWireStreamAdded",
                                              path.c_str(), [raw, connector](GVariant* p) {
                                                guint32 node = 0;
                                                g_variant_get(p, "(u)", &node);
                                                raw->nodes[connector] = node;
                                              }));
  }
  if (s->streamPaths.empty()) return nullptr;
  Variant started = s->remotePath.empty()
                        ? bus_.call(SCREEN_CAST, s->castPath.c_str(), CAST_SESSION, "Start",
                                    nullptr, nullptr)
                        : bus_.call(REMOTE_DESKTOP, s->remotePath.c_str(), REMOTE_SESSION,
                                    "Start", nullptr, nullptr);
  if (!started) return nullptr;
  ++started_;
  const size_t wanted = s->streamPaths.size();
  if (!bus_.pumpUntil([&] { return s->closed || s->nodes.size() == wanted; }, FIRST_FRAME) ||
      s->closed)
    return nullptr;
  s->link = std::make_unique<CastLink>();
  if (!s->link->ok()) return nullptr;
  for (const auto& [connector, node] : s->nodes)
    if (CastStream* stream = s->link->consume(node)) s->streams[connector] = stream;
  return s;
}

bool GnomeScreenCast::ensure(const std::string& connector,
                             const std::vector<std::string>& connectors) {
  // A monitor that is not in the layout has no picture, even if a stream of it is
  // still open.
  if (std::find(connectors.begin(), connectors.end(), connector) == connectors.end())
    return false;
  running();
  if (session_ && !session_->streams.count(connector)) session_.reset();
  if (!session_) session_ = start(connectors);
  return session_ && session_->streams.count(connector);
}

std::optional<Image> GnomeScreenCast::capture(const std::string& connector,
                                              const std::vector<std::string>& connectors) {
  // A session that died since the last look is made again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensure(connector, connectors)) return std::nullopt;
    CastStream* stream = session_->streams.at(connector);
    session_->link->settle();
    auto frame = stream->newest(stream->frames() > 0 ? KEPT_FRAME : FIRST_FRAME);
    if (frame) return imageOf(std::move(frame));
    if (!stream->failed() && session_->link->ok()) return std::nullopt;  // no frame yet
    session_.reset();
  }
  return std::nullopt;
}

bool GnomeScreenCast::hasRemoteDesktop() const {
  return session_ && !session_->remotePath.empty();
}

std::optional<InputRoute> GnomeScreenCast::inputRoute(const std::vector<std::string>& connectors) {
  running();
  if (!session_ && !connectors.empty()) session_ = start(connectors);
  if (!session_ || session_->remotePath.empty()) return std::nullopt;
  return InputRoute{session_->remotePath, session_->streamPaths};
}

}  // namespace computer::gnome
