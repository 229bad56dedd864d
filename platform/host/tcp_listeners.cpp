#include "platform/host/tcp_listeners.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace zor::platform::host {
namespace {

// NLMSG_OK and NLMSG_NEXT over an unsigned count of the bytes left: a
// message fits when its header and its stated length are within them; the
// next one starts past its aligned length, and none is left when that
// passes the end.
bool message_fits(const nlmsghdr* header, std::size_t left) {
  return left >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) && header->nlmsg_len <= left;
}

nlmsghdr* next_message(nlmsghdr* header, std::size_t& left) {
  const std::size_t step = NLMSG_ALIGN(header->nlmsg_len);
  if (step >= left) {
    left = 0;
    return header;
  }
  left -= step;
  return reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(header) + step);
}

// TCP_LISTEN of the kernel's state numbering.
constexpr unsigned kTcpListenState = 10;

std::string system_text(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool loopback_address(const inet_diag_sockid& id, bool ipv6) {
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), id.idiag_src, bytes.size());
  if (!ipv6) return bytes[0] == 127;
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  const bool one = bytes[10] == 0 && bytes[11] == 0 && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 &&
                   bytes[15] == 1;
  const bool mapped = bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
  return one || mapped;
}

}  // namespace

std::expected<std::vector<TcpListenerSocket>, std::string> loopback_tcp_listeners(bool ipv6, std::uint16_t port) {
  Descriptor socket{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (socket.fd < 0) return std::unexpected(system_text("netlink socket", errno));
  const timeval limit{1, 0};
  if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(system_text("netlink receive limit", errno));
  }

  static std::atomic<std::uint32_t> sequence{1};
  const std::uint32_t seq = sequence.fetch_add(1, std::memory_order_relaxed);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = seq;
  message.request.sdiag_family = ipv6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << kTcpListenState;
  message.request.id.idiag_sport = htons(port);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::unexpected(system_text("netlink request", errno));
  }

  std::vector<TcpListenerSocket> found;
  alignas(nlmsghdr) static thread_local std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::recv(socket.fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text("netlink answer", errno));
    }
    if (static_cast<std::size_t>(got) > buffer.size()) return std::unexpected("netlink answer: truncated");
    std::size_t left = static_cast<std::size_t>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); message_fits(header, left);
         header = next_message(header, left)) {
      if (header->nlmsg_seq != seq) continue;
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected("netlink answer: malformed");
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return std::unexpected(system_text("netlink answer", -error->error));
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::unexpected("netlink answer: malformed");
      const auto* socket_info = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (socket_info->idiag_state != kTcpListenState ||
          socket_info->idiag_family != (ipv6 ? AF_INET6 : AF_INET) || !loopback_address(socket_info->id, ipv6) ||
          socket_info->idiag_inode == 0) {
        continue;
      }
      const std::uint16_t listening = ntohs(socket_info->id.idiag_sport);
      if (port != 0 && listening != port) continue;
      if (found.size() == kMaxListenerSockets) return std::unexpected("netlink answer: too many listeners");
      found.push_back(TcpListenerSocket{listening, socket_info->idiag_inode, ipv6});
    }
    if (left >= static_cast<int>(sizeof(nlmsghdr))) return std::unexpected("netlink answer: malformed");
  }
}

}  // namespace zor::platform::host
