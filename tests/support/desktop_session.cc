#include "tests/support/desktop_session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/wlroots_session.h"
#include "tests/support/x11_session.h"

namespace testing_support {

using nlohmann::json;

namespace {

// The desktops every table runs against, by the name the test names carry. A new
// desktop is one more row.
const std::vector<SessionKind> DESKTOP_SESSIONS = {
    {"X11", [] { return std::unique_ptr<DesktopSession>(new X11Session()); }},
    {"Wlroots", [] { return std::unique_ptr<DesktopSession>(new WlrootsSession()); }},
};

}  // namespace

const std::vector<SessionKind>& desktopSessions() { return DESKTOP_SESSIONS; }

void SessionTest::SetUp() {
  try {
    session_ = GetParam().start();
  } catch (const SessionUnavailable& e) {
    GTEST_SKIP() << GetParam().name << " cannot run here: " << e.what();
  }
}

void PrintTo(const SessionKind& kind, std::ostream* out) { *out << kind.name; }

std::string sessionName(const ::testing::TestParamInfo<SessionKind>& info) {
  return info.param.name;
}

std::string bin(const char* name) { return binDir() + "/" + name; }

std::vector<Logged> LoggingClient::until(const std::function<bool(const Logged&)>& last,
                                         std::chrono::milliseconds timeout) {
  std::vector<Logged> records;
  while (auto record = next(timeout)) {
    records.push_back(*record);
    if (last(records.back())) return records;
  }
  ADD_FAILURE() << "the logging client stopped before the expected event";
  return records;
}

std::vector<Logged> keysUntilSentinel(DesktopSession& session, LoggingClient& client) {
  session.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  auto records = client.until(
      [](const Logged& r) { return r.kind == Logged::Kind::Key && r.keysym == 0xffc9; });
  if (!records.empty()) {
    EXPECT_TRUE(records.back().modifiers.empty()) << "a modifier stayed down";
    EXPECT_EQ(client.stillHeld(), "") << "a key stayed down";
    records.pop_back();
  }
  return records;
}

std::string typedText(const std::vector<Logged>& records) {
  std::string out;
  for (const Logged& r : records)
    if (r.kind == Logged::Kind::Key) out += r.text;
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

void DesktopSession::startHelper(const std::map<std::string, std::string>& env) {
  env_ = env;
  helper_ = std::make_unique<HelperProcess>(bin("kestrovan-computer"),
                                            std::vector<std::string>{"--serve"}, env);
  json listed = request({{"op", "displays"}})["displays"];
  if (!listed.is_array()) return;
  std::vector<json> sorted(listed.begin(), listed.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
    return a.value("originX", 0) < b.value("originX", 0);
  });
  displays_ = sorted;
}

json DesktopSession::request(json r) {
  send(std::move(r));
  return answer();
}

void DesktopSession::send(json r) {
  r["id"] = ++id_;
  helper_->writeLine(r.dump());
}

json DesktopSession::answer(std::chrono::seconds timeout) {
  auto line = helper_->readLine(timeout);
  if (!line) return json();
  return json::parse(*line);
}

void DesktopSession::expectOk(const json& r) {
  json a = request(r);
  EXPECT_EQ(a["ok"], true) << r.dump() << " -> " << a.dump();
}

std::vector<std::string> DesktopSession::displayIds() const {
  std::vector<std::string> ids;
  for (const json& d : displays_) ids.push_back(d["id"]);
  return ids;
}

double DesktopSession::scaleOf(const std::string& id) const {
  for (const json& d : displays_)
    if (d["id"] == id) return d.value("scale", 1.0);
  return 1;
}

}  // namespace testing_support
