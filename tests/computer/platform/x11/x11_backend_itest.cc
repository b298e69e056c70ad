// The X11 backend's close() against a private Xvfb, watched by another client: what a
// posting left held (a chord, a button, the locks it set aside) and the connection.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "tests/support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XRes.h>
#include <stdlib.h>

#include <bitset>

#include "computer/platform/x11/x11_backend.h"
#include "tests/support/x_client.h"

namespace {

using computer::platform::KEY_FLAG_COMMAND;
using computer::platform::KEY_FLAG_SHIFT;
using computer::x11::X11Backend;
using testing_support::Xvfb;

constexpr uint16_t KEY_A = 0;  // the key table's code of "a"

// How many keys the server has down, as any client sees them.
size_t keysDown(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  size_t down = 0;
  for (char byte : keys) down += std::bitset<8>(static_cast<unsigned char>(byte)).count();
  return down;
}

unsigned int pointerButtons(Display* display) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

unsigned int lockedModifiers(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  return state.locked_mods;
}

int clientCount(Display* display) {
  int count = 0;
  XResClient* clients = nullptr;
  XResQueryClients(display, &count, &clients);
  if (clients) XFree(clients);
  return count;
}

// Presses command-shift-a and the left button and leaves them down, as a posting cut
// short by a stop signal does; first asks for input, as the core does, which connects.
void holdChordAndButton(X11Backend& backend) {
  using namespace computer::platform;
  ASSERT_TRUE(backend.accessibilityTrusted(false));
  backend.postEvent(KeyEvent{KEY_A, true, KEY_FLAG_COMMAND | KEY_FLAG_SHIFT});
  backend.postEvent(MouseEvent{MouseEventType::LeftMouseDown, {20, 30}, {0, 20, 30},
                               MouseButton::Left, 0});
}

TEST(X11BackendClose, ReleasesWhatPostingsHeldPutsTheLocksBackAndDisconnects) {
  Xvfb server(640, 480);
  ::setenv("DISPLAY", server.display().c_str(), 1);
  auto observer = testing_support::connectX(server.display());
  Display* seen = observer.get();
  XkbLockModifiers(seen, XkbUseCoreKbd, LockMask, LockMask);  // the user's Caps Lock
  XSync(seen, False);
  const int clientsBefore = clientCount(seen);

  X11Backend backend;
  backend.open();
  holdChordAndButton(backend);
  XSync(seen, False);
  EXPECT_EQ(keysDown(seen), 3u) << "super, shift and a are down while the chord is open";
  EXPECT_EQ(pointerButtons(seen), unsigned(Button1Mask));
  EXPECT_EQ(lockedModifiers(seen) & LockMask, 0u) << "Caps Lock is set aside while posting";
  EXPECT_EQ(clientCount(seen), clientsBefore + 1);

  backend.close();
  XSync(seen, False);
  EXPECT_EQ(keysDown(seen), 0u);
  EXPECT_EQ(pointerButtons(seen), 0u);
  EXPECT_EQ(lockedModifiers(seen) & LockMask, unsigned(LockMask)) << "the user's lock is back";
  EXPECT_EQ(clientCount(seen), clientsBefore) << "the connection is closed";

  backend.close();  // twice is harmless
  EXPECT_EQ(clientCount(seen), clientsBefore);

  // The next backend on the same server starts from a clean keyboard and still types.
  X11Backend next;
  next.open();
  ASSERT_TRUE(next.accessibilityTrusted(false));
  next.postEvent(computer::platform::KeyEvent{KEY_A, true, 0});
  XSync(seen, False);
  EXPECT_EQ(keysDown(seen), 1u);
  next.postEvent(computer::platform::KeyEvent{KEY_A, false, 0});
  next.close();
  XSync(seen, False);
  EXPECT_EQ(keysDown(seen), 0u);
  EXPECT_EQ(lockedModifiers(seen) & LockMask, unsigned(LockMask));
}

TEST(X11BackendClose, AfterTheServerWentAwayCloseReturnsAndTheNextOpenFindsNothing) {
  Xvfb server(640, 480);
  ::setenv("DISPLAY", server.display().c_str(), 1);
  X11Backend backend;
  backend.open();
  holdChordAndButton(backend);
  ASSERT_TRUE(backend.activeDisplayList());
  server.kill();
  backend.close();
  backend.close();
  auto displays = backend.activeDisplayList();
  ASSERT_TRUE(displays);
  EXPECT_TRUE(displays->empty()) << "no server, no displays";
  EXPECT_FALSE(backend.screenCaptureGranted());
}

}  // namespace
