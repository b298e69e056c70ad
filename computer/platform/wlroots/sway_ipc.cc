#include "computer/platform/wlroots/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace computer::wayland {

namespace {

constexpr char MAGIC[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t GET_TREE = 4;
constexpr size_t HEADER = sizeof MAGIC + 8;
constexpr size_t MOST = 64 << 20;  // a tree bigger than this is not a sway answer
constexpr auto TIMEOUT = std::chrono::seconds(1);

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd pfd{fd, events, 0};
  return ::poll(&pfd, 1, static_cast<int>(left.count())) > 0;
}

bool sendAll(int fd, const char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<int32_t> focusedPid(const nlohmann::json& tree) {
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) continue;
    auto focused = node->find("focused");
    if (focused != node->end() && focused->is_boolean() && focused->get<bool>()) {
      auto pid = node->find("pid");
      if (pid == node->end() || !pid->is_number_integer()) return std::nullopt;
      int64_t value = pid->get<int64_t>();
      if (value <= 0 || value > INT32_MAX) return std::nullopt;
      return static_cast<int32_t>(value);
    }
    for (const char* children : {"floating_nodes", "nodes"}) {
      auto list = node->find(children);
      if (list == node->end() || !list->is_array()) continue;
      for (const nlohmann::json& child : *list) pending.push_back(&child);
    }
  }
  return std::nullopt;
}

std::optional<nlohmann::json> swayTree(const std::string& socketPath) {
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + TIMEOUT;
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      (errno != EINPROGRESS || !waitFor(socket.fd, POLLOUT, deadline)))
    return std::nullopt;

  char header[HEADER];
  std::memcpy(header, MAGIC, sizeof MAGIC);
  uint32_t length = 0, type = GET_TREE;
  std::memcpy(header + sizeof MAGIC, &length, 4);
  std::memcpy(header + sizeof MAGIC + 4, &type, 4);
  if (!sendAll(socket.fd, header, HEADER, deadline)) return std::nullopt;

  if (!readAll(socket.fd, header, HEADER, deadline)) return std::nullopt;
  if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  std::memcpy(&length, header + sizeof MAGIC, 4);
  std::memcpy(&type, header + sizeof MAGIC + 4, 4);
  if (type != GET_TREE || length > MOST) return std::nullopt;
  std::string payload(length, '\0');
  if (!readAll(socket.fd, payload.data(), length, deadline)) return std::nullopt;
  nlohmann::json tree = nlohmann::json::parse(payload, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return tree;
}

}  // namespace computer::wayland
