// The "displays" op of the real program against Xvfb servers: one screen, RandR
// monitors made and removed while the helper serves, EDID names, no server at all.
// gtest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "tests/support/x_client.h"

namespace {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::runProgram;
using testing_support::Xvfb;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

// Sends one request and returns its answer.
json ask(HelperProcess& helper, const json& request) {
  helper.writeLine(request.dump());
  auto line = helper.readLine();
  EXPECT_TRUE(line) << "no answer to " << request.dump();
  return line ? json::parse(*line) : json();
}

json displaysOn(HelperProcess& helper) {
  json answer = ask(helper, {{"id", 1}, {"op", "displays"}});
  EXPECT_EQ(answer["ok"], true);
  return answer["displays"];
}

void expectDisplay(const json& display, int64_t x, int64_t y, int64_t width, int64_t height,
                   bool primary, const std::string& label) {
  EXPECT_EQ(display.size(), 8u) << display;
  EXPECT_EQ(display["originX"], x) << display;
  EXPECT_EQ(display["originY"], y) << display;
  EXPECT_EQ(display["width"], width) << display;
  EXPECT_EQ(display["height"], height) << display;
  EXPECT_EQ(display["scale"], 1.0) << display;
  EXPECT_EQ(display["primary"], primary) << display;
  // The id is a decimal string without sign or leading zero.
  std::string id = display["id"].get<std::string>();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_TRUE(id == "0" || id[0] != '0') << id;
  // Without an EDID product name the label is the monitor's name, as xrandr shows it.
  EXPECT_EQ(display["label"], label) << display;
}

TEST(DisplaysOnX, OneScreenIsOnePrimaryDisplay) {
  Xvfb server(1920, 1080);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  json displays = displaysOn(helper);
  ASSERT_EQ(displays.size(), 1u);
  expectDisplay(displays[0], 0, 0, 1920, 1080, true, "screen");

  // The same list comes with the --grants line.
  auto mode = runProgram(program(), {"--grants"}, "", {{"DISPLAY", server.display()}});
  EXPECT_EQ(mode.status, 0);
  EXPECT_EQ(json::parse(mode.out)["displays"], displays);
}

TEST(DisplaysOnX, RandRMonitorsAreDisplaysReadAfreshForEachRequest) {
  Xvfb server(3840, 1080, {"-noreset"});
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});

  json before = displaysOn(helper);
  ASSERT_EQ(before.size(), 1u);
  expectDisplay(before[0], 0, 0, 3840, 1080, true, "screen");

  ASSERT_EQ(server.run("xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null"), 0);
  json left = displaysOn(helper);
  ASSERT_EQ(left.size(), 1u);
  expectDisplay(left[0], 0, 0, 1920, 1080, true, "LEFT");

  ASSERT_EQ(server.run("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none"), 0);
  json both = displaysOn(helper);
  ASSERT_EQ(both.size(), 2u);
  expectDisplay(both[0], 0, 0, 1920, 1080, true, "LEFT");
  expectDisplay(both[1], 1920, 0, 1920, 1080, false, "RIGHT");
  EXPECT_EQ(both[0]["id"], left[0]["id"]) << "an id is stable while its monitor exists";
  EXPECT_NE(both[0]["id"], both[1]["id"]);

  ASSERT_EQ(server.run("xrandr --delmonitor RIGHT"), 0);
  json after = displaysOn(helper);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["id"], left[0]["id"]);
}

// A server started in the place of one that ended is asked afresh what it speaks:
// one without RandR shows the whole screen, one with it its monitors, whichever came
// first on the same display name.
TEST(DisplaysOnX, AServerInTheOldOnesPlaceIsAskedAfreshWhetherItHasMonitors) {
  // -noreset: the monitors are made before the helper connects.
  const std::vector<std::string> withRandR = {"-noreset"};
  const std::vector<std::string> noRandR = {"-noreset", "-extension", "RANDR"};
  for (bool randrFirst : {false, true}) {
    SCOPED_TRACE(randrFirst ? "RandR first" : "RandR second");
    auto first = std::make_unique<Xvfb>(3840, 1080, randrFirst ? withRandR : noRandR);
    const std::string name = first->display();
    HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", name}});
    auto expectServer = [&](Xvfb& server, bool randr) {
      if (!randr) {
        json whole = displaysOn(helper);
        ASSERT_EQ(whole.size(), 1u);
        expectDisplay(whole[0], 0, 0, 3840, 1080, true, "Display 0");
        return;
      }
      ASSERT_EQ(server.run("xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null"), 0);
      ASSERT_EQ(server.run("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none"), 0);
      json both = displaysOn(helper);
      ASSERT_EQ(both.size(), 2u);
      expectDisplay(both[0], 0, 0, 1920, 1080, true, "LEFT");
      expectDisplay(both[1], 1920, 0, 1920, 1080, false, "RIGHT");
    };
    expectServer(*first, randrFirst);
    first->stop();
    first.reset();
    std::vector<std::string> args = randrFirst ? noRandR : withRandR;
    args.push_back(name);
    Xvfb second(3840, 1080, args);
    ASSERT_EQ(second.display(), name);
    expectServer(second, !randrFirst);
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.stderrText(), "");
  }
}

TEST(DisplaysOnX, MonitorNamesBecomeLabelsAsUtf8) {
  Xvfb server(3000, 1000, {"-noreset"});
  struct Case {
    const char* shellName;  // printf format of the name given to xrandr
    std::string label;
  } cases[] = {
      {"DP-2", "DP-2"},
      {"Caf\\303\\251 \\342\\206\\222 east", "Caf\u00e9 \u2192 east"},  // UTF-8 stays
      {"Caf\\351", "Caf\u00e9"},                 // a Latin-1 name is converted
      {"Tab\\tBell\\a", "TabBell"},            // no control characters
  };
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  for (const Case& c : cases) {
    std::string command = std::string("xrandr --setmonitor \"$(printf '") + c.shellName +
                          "')\" 1000/254x1000/254+0+0 none";
    ASSERT_EQ(server.run(command), 0) << command;
    json displays = displaysOn(helper);
    std::set<std::string> labels;
    for (const json& display : displays) labels.insert(display["label"]);
    EXPECT_TRUE(labels.count(c.label)) << c.label << " in " << displays;
    ASSERT_EQ(server.run(std::string("xrandr --delmonitor \"$(printf '") + c.shellName + "')\""), 0);
  }
}

TEST(DisplaysOnX, MonitorsLeftOfOrAboveHaveNegativeOriginsAndNoPrimaryMeansTheFirst) {
  Xvfb server(3000, 2000, {"-noreset"});
  ASSERT_EQ(server.run("xrandr --setmonitor A 1000/254x800/203+1000+1000 screen >/dev/null"), 0);
  ASSERT_EQ(server.run("xrandr --setmonitor B 1000/254x1000/254+-500+-200 none"), 0);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  json displays = displaysOn(helper);
  ASSERT_EQ(displays.size(), 2u);
  std::set<std::pair<int64_t, int64_t>> origins;
  for (const json& display : displays) origins.insert({display["originX"].get<int64_t>(), display["originY"].get<int64_t>()});
  EXPECT_EQ(origins, (std::set<std::pair<int64_t, int64_t>>{{1000, 1000}, {-500, -200}}));
  // Neither monitor is primary on the server: exactly one display, the first listed,
  // is reported as the main one.
  EXPECT_EQ(displays[0]["primary"], true);
  EXPECT_EQ(displays[1]["primary"], false);
}

// An EDID block whose product-name descriptor holds `name` (up to 13 bytes), after a
// serial-number descriptor that must not be taken for the name.
std::vector<unsigned char> edidNamed(const std::string& name) {
  std::vector<unsigned char> edid(128, 0);
  const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(header, header + 8, edid.begin());
  unsigned char* serial = &edid[54];
  serial[3] = 0xff;
  for (int i = 5; i < 18; ++i) serial[i] = 'S';
  unsigned char* product = &edid[72];
  product[3] = 0xfc;
  size_t i = 0;
  for (; i < name.size() && i < 13; ++i) product[5 + i] = static_cast<unsigned char>(name[i]);
  if (i < 13) product[5 + i++] = 0x0a;
  for (; i < 13; ++i) product[5 + i] = ' ';
  return edid;
}

TEST(DisplaysOnX, LabelIsTheEdidProductNameOfTheMonitorsFirstOutput) {
  Xvfb server(1920, 1080, {"-noreset"});
  auto client = testing_support::connectX(server.display());
  Display* display = client.get();
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  ASSERT_TRUE(resources && resources->noutput > 0);
  RROutput output = resources->outputs[0];
  XRRFreeScreenResources(resources);
  Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);

  std::vector<unsigned char> truncatedEdid = edidNamed("Short");
  truncatedEdid.resize(100);
  struct Case {
    std::vector<unsigned char> edid;
    std::string label;  // empty: the output's own name
  } cases[] = {
      {edidNamed("Kestro Panel"), "Kestro Panel"},
      {edidNamed("Thirteen Char"), "Thirteen Char"},
      {edidNamed("  Padded  "), "Padded"},
      {edidNamed("Bad\x80\x01" "Bytes"), "BadBytes"},  // never an unwritable label
      {edidNamed(""), ""},
      {std::vector<unsigned char>(128, 0), ""},      // no EDID header
      {truncatedEdid, ""},
  };
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server.display()}});
  for (const Case& c : cases) {
    XRRChangeOutputProperty(display, output, edidAtom, XA_INTEGER, 8, PropModeReplace,
                            c.edid.data(), static_cast<int>(c.edid.size()));
    XSync(display, False);
    json displays = displaysOn(helper);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0]["label"], c.label.empty() ? "screen" : c.label);
  }
}

TEST(DisplaysOnX, WithoutAServerThereAreNoDisplaysAndServingGoesOn) {
  for (std::string name : {"", ":4093", "no-such-host.invalid:0"}) {
    HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", name}});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(displaysOn(helper), json::array()) << name;
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0) << name;
    EXPECT_EQ(helper.stderrText(), "") << name;
  }
}

TEST(DisplaysOnX, AServerThatEndsBetweenRequestsLeavesNoDisplays) {
  auto server = std::make_unique<Xvfb>(1920, 1080);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server->display()}});
  EXPECT_EQ(displaysOn(helper).size(), 1u);
  server->stop();
  EXPECT_EQ(displaysOn(helper), json::array());
  json grants = ask(helper, {{"op", "grants"}});
  EXPECT_EQ(grants["grants"],
            (json{{"screen", false}, {"input", false}, {"secureInput", false}}));
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.stderrText(), "");
}

TEST(DisplaysOnX, AServerKilledWhileRequestsRunEndsNothing) {
  auto server = std::make_unique<Xvfb>(1920, 1080);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", server->display()}});
  const int count = 300;
  std::string burst;
  for (int i = 0; i < count; ++i)
    burst += json{{"id", i}, {"op", i % 2 ? "grants" : "displays"}}.dump() + "\n";
  helper.write(burst);
  for (int i = 0; i < count; ++i) {
    if (i == 20) server->kill();  // killed while later requests wait or run
    auto line = helper.readLine();
    ASSERT_TRUE(line) << "answer " << i;
    json answer = json::parse(*line);
    EXPECT_EQ(answer["id"], i);
    EXPECT_EQ(answer["ok"], true);
  }
  EXPECT_EQ(displaysOn(helper), json::array());
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.stderrText(), "");
}

}  // namespace
