#include "speech/platform/pulse/pulse_source.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace speech::platform {
namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "";
}

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The main configuration file: the one named by the environment, else the user's if it
// exists, else the system's.
fs::path mainConfigFile() {
  if (std::string named = environment("PULSE_CLIENTCONFIG"); !named.empty()) return named;
  std::string configHome = environment("XDG_CONFIG_HOME");
  if (configHome.empty()) {
    std::string home = homeFolder();
    if (!home.empty()) configHome = home + "/.config";
  }
  if (!configHome.empty()) {
    fs::path user = fs::path(configHome) / "pulse" / "client.conf";
    if (isFile(user)) return user;
  }
  return "/etc/pulse/client.conf";
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string defaultSourceSetting(std::string_view configText) {
  std::string value;
  size_t start = 0;
  while (start <= configText.size()) {
    size_t end = configText.find('\n', start);
    if (end == std::string_view::npos) end = configText.size();
    std::string_view line = configText.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, std::min(line.find(';'), line.find('#')));
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) == "default-source")
      value = std::string(trimmed(line.substr(equals + 1)));
  }
  return value;
}

std::string chosenSource() {
  if (std::string named = environment("PULSE_SOURCE"); !named.empty()) return named;
  const fs::path main = mainConfigFile();
  std::string chosen = defaultSourceSetting(fileText(main));
  // Files of the .d folder come after the main file, in name order; the last one wins.
  std::vector<fs::path> extra;
  std::error_code error;
  for (fs::directory_iterator it(main.string() + ".d", error), end; !error && it != end;
       it.increment(error))
    if (it->path().extension() == ".conf" && isFile(it->path())) extra.push_back(it->path());
  std::sort(extra.begin(), extra.end());
  for (const fs::path& path : extra)
    if (std::string value = defaultSourceSetting(fileText(path)); !value.empty()) chosen = value;
  return chosen;
}

}  // namespace speech::platform
