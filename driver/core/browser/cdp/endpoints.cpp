#include "driver/core/browser/cdp/endpoints.h"

#include <utility>

namespace zor::driver::core::browser {

std::optional<std::uint16_t> ws_endpoint_port(std::string_view url) {
  if (url.size() < 5 || url.substr(0, 5) != "ws://") {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(5);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) {
    return std::nullopt;
  }
  std::string_view text;
  if (authority.front() == '[') {
    const std::size_t close = authority.find("]:", 1);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    text = authority.substr(close + 2);
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    text = authority.substr(colon + 1);
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<SharedEndpointTable::Held, FifoMutex::LockError> SharedEndpointTable::lock(
    const Clock& clock, std::stop_token stop, std::optional<Clock::Steady> deadline) {
  auto held = FifoLock::acquire(mutex_, clock, std::move(stop), deadline);
  if (!held) {
    return std::unexpected(held.error());
  }
  return Held(*this, std::move(*held));
}

AttachmentPorts& attachment_ports() {
  // Kept for the life of the process.
  static AttachmentPorts* const ports = new AttachmentPorts();
  return *ports;
}

std::uint64_t attachment_port_count(std::uint16_t port) {
  AttachmentPorts& ports = attachment_ports();
  std::lock_guard lock(ports.mutex);
  auto found = ports.counts.find(port);
  return found == ports.counts.end() ? 0 : found->second;
}

namespace {

// Subtracts one registry's claim on `port`. With no other lock than the
// registry's held.
void release_port(std::uint16_t port) {
  AttachmentPorts& ports = attachment_ports();
  std::lock_guard lock(ports.mutex);
  auto found = ports.counts.find(port);
  if (found == ports.counts.end()) {
    return;
  }
  if (found->second <= 1) {
    ports.counts.erase(found);
  } else {
    --found->second;
  }
}

}  // namespace

EndpointClaimRegistry::~EndpointClaimRegistry() {
  std::lock_guard lock(mutex_);
  for (const auto& [port, count] : port_claims_) {
    release_port(port);
  }
}

std::set<std::string> EndpointClaimRegistry::claimed_urls() const {
  std::lock_guard lock(mutex_);
  return {claimed_urls_.begin(), claimed_urls_.end()};
}

std::map<std::uint16_t, std::uint64_t> EndpointClaimRegistry::port_claims() const {
  std::lock_guard lock(mutex_);
  return port_claims_;
}

void register_shared_browser_endpoint(EndpointClaimRegistry& registry, SharedEndpointTable::Held& table,
                                      std::string_view url, SharedEndpointEntry entry) {
  auto& entries = table.entries();
  if (auto found = entries.find(url); found != entries.end()) {
    found->second = std::move(entry);
  } else {
    entries.emplace(std::string(url), std::move(entry));
  }
  const auto port = ws_endpoint_port(url);
  if (!port) {
    return;
  }
  std::lock_guard lock(registry.mutex_);
  if (!registry.claimed_urls_.emplace(url).second) {
    return;
  }
  if (registry.port_claims_[*port]++ == 0) {
    AttachmentPorts& ports = attachment_ports();
    std::lock_guard ports_lock(ports.mutex);
    ++ports.counts[*port];
  }
}

void drop_shared_endpoint_registration(EndpointClaimRegistry& registry, SharedEndpointTable::Held& table,
                                       std::string_view url) {
  auto& entries = table.entries();
  if (auto found = entries.find(url); found != entries.end()) {
    entries.erase(found);
  }
  const auto port = ws_endpoint_port(url);
  if (!port) {
    return;
  }
  std::lock_guard lock(registry.mutex_);
  auto claimed = registry.claimed_urls_.find(url);
  if (claimed == registry.claimed_urls_.end()) {
    return;
  }
  registry.claimed_urls_.erase(claimed);
  auto count = registry.port_claims_.find(*port);
  if (count == registry.port_claims_.end()) {
    return;
  }
  if (count->second <= 1) {
    registry.port_claims_.erase(count);
    release_port(*port);
  } else {
    --count->second;
  }
}

std::expected<void, FifoMutex::LockError> release_shared_endpoint_holder(SharedEndpointTable& table,
                                                                         EndpointClaimRegistry& registry,
                                                                         std::string_view url,
                                                                         std::uint64_t generation, const Clock& clock,
                                                                         std::stop_token stop,
                                                                         std::optional<Clock::Steady> deadline) {
  std::shared_ptr<CdpConnection> last;
  {
    auto held = table.lock(clock, std::move(stop), deadline);
    if (!held) {
      return std::unexpected(held.error());
    }
    auto& entries = held->entries();
    auto found = entries.find(url);
    if (found == entries.end() || !found->second.attachment) {
      return {};
    }
    auto& holders = found->second.attachment->holders;
    if (holders.erase(generation) == 0) {
      return {};
    }
    if (holders.empty()) {
      last = found->second.connection;
      drop_shared_endpoint_registration(registry, *held, url);
    }
  }
  // The socket closes with its last holder, even while a call that read it
  // before still keeps the connection object.
  if (last) last->close_socket();
  return {};
}

}  // namespace zor::driver::core::browser
