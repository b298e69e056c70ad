// How the user's choice of recording source is read: the configuration text, and the
// order of PULSE_SOURCE, PULSE_CLIENTCONFIG, the user's file, its .d folder and the system's.
#include "speech/platform/pulse/pulse_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace speech::platform {
namespace {

namespace fs = std::filesystem;

TEST(PulseSource, DefaultSourceSettingInOneText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"default-source = mic\n", "mic"},
      {"default-source=mic", "mic"},
      {"  default-source\t=\t alsa_input.usb-Mic  \r\n", "alsa_input.usb-Mic"},
      {"; default-source = commented\n# default-source = too\n", ""},
      {"default-source = mic ; the good one\n", "mic"},
      {"default-source = mic # the good one\n", "mic"},
      {"default-sink = speakers\ndefault-source = mic\n", "mic"},
      {"default-source = first\ndefault-source = second\n", "second"},
      {"default-sources = no\ndefault-source-x = no\n", ""},
      {"default-source\n", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(defaultSourceSetting(text), expected) << text;
}

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(PulseSource, ChosenSourceFollowsTheClientLibrarysOrder) {
  char folderTemplate[] = "/tmp/kestrovan-source-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const fs::path home = folderTemplate;
  Environment env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("PULSE_SOURCE", std::nullopt);
  env.set("PULSE_CLIENTCONFIG", (home / "none.conf").string());

  EXPECT_EQ(chosenSource(), "") << "nothing chosen: the server's default applies";

  env.set("PULSE_CLIENTCONFIG", std::nullopt);
  writeFile(home / ".config/pulse/client.conf", "default-source = from-user-file\n");
  EXPECT_EQ(chosenSource(), "from-user-file");
  writeFile(home / ".config/pulse/client.conf.d/50-later.conf", "default-source = from-dot-d\n");
  writeFile(home / ".config/pulse/client.conf.d/10-earlier.conf", "default-source = earlier\n");
  writeFile(home / ".config/pulse/client.conf.d/90-other.txt", "default-source = not-conf\n");
  EXPECT_EQ(chosenSource(), "from-dot-d") << "the .d files in name order, .conf only";

  env.set("XDG_CONFIG_HOME", (home / "xdg").string());
  writeFile(home / "xdg/pulse/client.conf", "default-source = from-xdg\n");
  EXPECT_EQ(chosenSource(), "from-xdg");

  writeFile(home / "named.conf", "default-source = from-named-file\n");
  env.set("PULSE_CLIENTCONFIG", (home / "named.conf").string());
  EXPECT_EQ(chosenSource(), "from-named-file");

  env.set("PULSE_SOURCE", "from-environment");
  EXPECT_EQ(chosenSource(), "from-environment");
  env.set("PULSE_SOURCE", "");
  EXPECT_EQ(chosenSource(), "from-named-file") << "an empty PULSE_SOURCE chooses nothing";

  fs::remove_all(home);
}

}  // namespace
}  // namespace speech::platform
