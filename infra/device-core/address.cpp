#include "infra/device-core/address.h"

namespace zor::infra::device_core {

std::expected<NetAddress, std::string> split_address(std::string_view url, std::string_view plain_scheme,
                                                     std::string_view secure_scheme) {
  NetAddress address;
  std::string_view rest = url;
  const std::string secure_prefix = std::string(secure_scheme) + "://";
  const std::string plain_prefix = std::string(plain_scheme) + "://";
  if (rest.starts_with(secure_prefix)) {
    address.secure = true;
    rest.remove_prefix(secure_prefix.size());
  } else if (rest.starts_with(plain_prefix)) {
    rest.remove_prefix(plain_prefix.size());
  } else {
    return std::unexpected("not a " + plain_prefix + " or " + secure_prefix + " address");
  }
  const std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view("/") : rest.substr(path_at);
  if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  address.target = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (authority.find('@') != std::string_view::npos) return std::unexpected(std::string("an address with a user part"));
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("an unclosed IPv6 host"));
    address.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::unexpected(std::string("a bad port"));
  } else {
    const std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
  }
  if (address.host.empty()) return std::unexpected(std::string("an address without a host"));
  for (const char c : address.host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return std::unexpected(std::string("a bad host"));
  }
  if (!authority.empty()) {
    address.port = std::string(authority.substr(1));
    if (address.port.empty() || address.port.size() > 5 ||
        address.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(address.port) > 65535) {
      return std::unexpected(std::string("a bad port"));
    }
  } else {
    address.port = address.secure ? "443" : "80";
  }
  for (const char c : address.target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return std::unexpected(std::string("a bad path"));
  }
  return address;
}

std::string host_field(const NetAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + address.host + "]" : address.host;
  const bool default_port = (address.secure && address.port == "443") || (!address.secure && address.port == "80");
  if (!default_port) host += ":" + address.port;
  return host;
}

}  // namespace zor::infra::device_core
