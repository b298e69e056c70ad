// The "grants" op and the --grants mode of the real program against Xvfb servers and
// other X clients: XTEST, the screen saver, the active and the focused window's owner.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "tests/support/x_client.h"

namespace {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::runProgram;
using testing_support::Xvfb;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

json grantsOn(HelperProcess& helper, const json& prompt = json()) {
  json request = {{"id", "g"}, {"op", "grants"}};
  if (!prompt.is_null()) request["prompt"] = prompt;
  helper.writeLine(request.dump());
  auto line = helper.readLine();
  EXPECT_TRUE(line) << "no answer";
  if (!line) return json();
  json answer = json::parse(*line);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["id"], "g");
  return answer["grants"];
}

const json NOTHING = {{"screen", false}, {"input", false}, {"secureInput", false}};

TEST(GrantsOnX, AFreshServerGrantsScreenAndInputAndHasNoFrontmostWindow) {
  Xvfb server;
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  const json expected = {{"screen", true}, {"input", true}, {"secureInput", false}};
  EXPECT_EQ(grantsOn(helper), expected);
  EXPECT_EQ(grantsOn(helper, true), expected) << "nothing to prompt for on X";
  EXPECT_EQ(helper.stderrText(), "");

  for (auto args : {std::vector<std::string>{"--grants"}, {"--grants", "--prompt"}}) {
    auto mode = runProgram(program(), args, "", {{"DISPLAY", server.display()}});
    EXPECT_EQ(mode.status, 0);
    json line = json::parse(mode.out);
    EXPECT_EQ(line["grants"], expected);
    EXPECT_EQ(line["displays"].size(), 1u);
    EXPECT_EQ(mode.err, "");
  }
}

TEST(GrantsOnX, WithoutXtestInputIsNotGranted) {
  Xvfb server(1920, 1080, {"-extension", "XTEST"});
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  const json expected = {{"screen", true}, {"input", false}, {"secureInput", false}};
  EXPECT_EQ(grantsOn(helper), expected);
  EXPECT_EQ(grantsOn(helper, true), expected);
}

TEST(GrantsOnX, WithoutAServerNothingIsGrantedAndServingGoesOn) {
  for (std::string name : {"", ":4093"}) {
    HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", name}});
    EXPECT_EQ(grantsOn(helper), NOTHING) << name;
    EXPECT_EQ(grantsOn(helper, true), NOTHING) << name;
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.stderrText(), "");

    auto mode = runProgram(program(), {"--grants", "--prompt"}, "", {{"DISPLAY", name}});
    EXPECT_EQ(mode.status, 0);
    EXPECT_EQ(json::parse(mode.out),
              (json{{"ok", true}, {"grants", NOTHING}, {"displays", json::array()}}));
  }
}

TEST(GrantsOnX, TheScreenSaverIsSecureInputAndAGrabIsNot) {
  Xvfb server;
  auto client = testing_support::connectX(server.display());
  Display* display = client.get();
  Window root = DefaultRootWindow(display);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});

  EXPECT_EQ(grantsOn(helper)["secureInput"], false);

  // A menu or a drag holds the keyboard; keys still reach the client holding it.
  ASSERT_EQ(XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(display, False);
  EXPECT_EQ(grantsOn(helper)["secureInput"], false) << "keyboard grabbed";
  XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);

  // The saver (or a locker running as it) is on: keys would go to the locked screen.
  XForceScreenSaver(display, ScreenSaverActive);
  XSync(display, False);
  EXPECT_EQ(grantsOn(helper)["secureInput"], true) << "saver on";
  XForceScreenSaver(display, ScreenSaverReset);
  XSync(display, False);
  EXPECT_EQ(grantsOn(helper)["secureInput"], false) << "saver off";
}

// A window of another process: the child maps a window, reports its id and lives until
// the returned pipe is closed.
struct ChildWindow {
  pid_t pid = -1;
  Window window = None;
  int keepAlive = -1;
  ~ChildWindow() {
    if (keepAlive >= 0) ::close(keepAlive);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void startChildWindow(const std::string& displayName, ChildWindow& child) {
  int report[2], hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    Display* display = XOpenDisplay(displayName.c_str());
    Window window = display ? testing_support::mappedWindow(display) : None;
    unsigned long id = window;
    if (::write(report[1], &id, sizeof id) != sizeof id) ::_exit(1);
    char byte;
    while (::read(hold[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);
  child.keepAlive = hold[1];
  unsigned long id = 0;
  ASSERT_EQ(::read(report[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  ::close(report[0]);
  ASSERT_NE(id, 0u);
  child.window = static_cast<Window>(id);
}

void setActiveWindow(Display* display, Window window) {
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&window), 1);
  XSync(display, False);
}

TEST(GrantsOnX, FrontmostPidIsTheOwnerOfTheActiveElseTheFocusedWindow) {
  Xvfb server;
  auto client = testing_support::connectX(server.display());
  Display* display = client.get();
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  EXPECT_FALSE(grantsOn(helper).contains("frontmostPid")) << "focus follows the pointer";

  Window mine = testing_support::mappedWindow(display);
  XSetInputFocus(display, mine, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  json report = grantsOn(helper);
  EXPECT_EQ(report["frontmostPid"], ::getpid()) << report;
  EXPECT_EQ(report.size(), 4u);

  ChildWindow child;
  startChildWindow(server.display(), child);
  setActiveWindow(display, child.window);
  EXPECT_EQ(grantsOn(helper)["frontmostPid"], child.pid) << "the active window wins";
  setActiveWindow(display, None);
  EXPECT_EQ(grantsOn(helper)["frontmostPid"], ::getpid()) << "an unset active window";

  for (Window focus : {Window(None), Window(PointerRoot), DefaultRootWindow(display)}) {
    XSetInputFocus(display, focus, RevertToNone, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(grantsOn(helper).contains("frontmostPid")) << focus;
  }
}

void setCardinal(Display* display, Window window, const char* name, unsigned long value) {
  Atom atom = XInternAtom(display, name, False);
  XChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

void setClientMachine(Display* display, Window window, const std::string& host) {
  XTextProperty text{};
  char* list[] = {const_cast<char*>(host.c_str())};
  ASSERT_TRUE(XStringListToTextProperty(list, 1, &text));
  XSetWMClientMachine(display, window, &text);
  XFree(text.value);
}

TEST(GrantsOnX, WithoutXResTheWindowsDeclaredPidIsUsedWhenItIsLocal) {
  Xvfb server(1920, 1080, {"-extension", "X-Resource"});
  auto client = testing_support::connectX(server.display());
  Display* display = client.get();
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});

  Window top = testing_support::mappedWindow(display);
  Window inner = XCreateSimpleWindow(display, top, 5, 5, 20, 20, 0, 0, 0);
  XMapWindow(display, inner);
  XSetInputFocus(display, inner, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  EXPECT_FALSE(grantsOn(helper).contains("frontmostPid")) << "nothing declared";

  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct Case {
    const char* name;
    unsigned long pid;
    std::optional<std::string> machine;
    std::optional<int64_t> reported;
  } cases[] = {
      {"pid on the parent, no machine", 4321, std::nullopt, 4321},
      {"pid from this host", 4322, std::string(host), 4322},
      {"pid from another host", 4323, std::string("elsewhere.invalid"), std::nullopt},
      {"pid 0", 0, std::nullopt, std::nullopt},
      {"pid beyond 32 bits", 0x80000000ul, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    XDeleteProperty(display, top, XA_WM_CLIENT_MACHINE);
    setCardinal(display, top, "_NET_WM_PID", c.pid);
    if (c.machine) setClientMachine(display, top, *c.machine);
    XSync(display, False);
    json report = grantsOn(helper);
    if (c.reported) {
      EXPECT_EQ(report["frontmostPid"], *c.reported) << c.name;
    } else {
      EXPECT_FALSE(report.contains("frontmostPid")) << c.name << report;
    }
  }
}

}  // namespace
