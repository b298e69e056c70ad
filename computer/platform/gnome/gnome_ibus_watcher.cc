// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_ibus_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace computer::gnome {

const char* ibusWatcherScript() {
  // The outer shell leaves at once, so the watcher belongs to no one but init and is
  // never left a zombie of the helper. After the pipe closes, the daemon may notice the
  // helper's connection closing a moment later and drop the engine again: the engine is
  // set until it has stayed set for three looks in a row, for at most about four seconds.
  return R"sh(exec 3<&0
(
  engine=
  while IFS= read -r line; do engine=$line; done
  [ -n "$engine" ] || exit 0
  steady=0; tries=0
  while [ "$steady" -lt 3 ] && [ "$tries" -lt 40 ]; do
    if [ "$(ibus engine 2>/dev/null)" = "$engine" ]; then
      steady=$((steady + 1))
    else
      steady=0
      ibus engine "$engine" >/dev/null 2>&1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
) <&3 3<&- &
)sh";
}

IbusEngineWatcher::IbusEngineWatcher(const std::string& ibusAddress) {
  // A socket pair rather than a pipe: a write after the watcher died fails instead of
  // raising SIGPIPE.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;

  std::vector<std::string> envText;
  // Without DISPLAY, `ibus engine` leaves the X server's keyboard layout alone (it would
  // run setxkbmap); the desktop sets layouts itself.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("IBUS_ADDRESS=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
      envText.push_back(entry);
  }
  envText.push_back("IBUS_ADDRESS=" + ibusAddress);
  std::vector<char*> env;
  for (auto& s : envText) env.push_back(s.data());
  env.push_back(nullptr);
  std::string sh = "/bin/sh", dashC = "-c", script = ibusWatcherScript();
  char* argv[] = {sh.data(), dashC.data(), script.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: a stop signal sent to the helper's process group spares it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return;
  }
  // The outer shell ends as soon as it has put the watcher in the background.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pipe_ = fds[1];
}

IbusEngineWatcher::~IbusEngineWatcher() {
  if (pipe_ >= 0) close(pipe_);
}

bool IbusEngineWatcher::remember(const std::string& engine) {
  if (pipe_ < 0 || engine.find('\n') != std::string::npos) return false;
  if (engine == remembered_) return true;
  std::string line = engine + "\n";
    if (send(pipe_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return false;
  remembered_ = engine;
  return true;
}

}  // namespace computer::gnome
