// Feeds arbitrary bytes to the URL module, as browser_navigate's agent-
// supplied URLs reach it: as a whole URL, and as a host of either kind.
// Parsing must end in a value or an error (a crash, sanitizer report or
// libFuzzer timeout is a failure), and what it produces must be stable:
//   - an origin we produce parses again, to the same scheme, host and port,
//     and to itself;
//   - a special URL other than file has a non-empty host;
//   - a host we serialise parses again to itself, as a domain or as an
//     opaque host;
//   - an IPv4 or IPv6 address we serialise parses to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url/host.h"
#include "lib/url/ip_address.h"
#include "lib/url/url.h"

namespace url = zor::url;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_host_is_stable(const std::string& host, bool is_opaque) {
  const auto again = url::parse_host(host, is_opaque);
  check(again.has_value() && *again == host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto parsed = url::parse_url(text)) {
    check(!parsed->scheme.empty());
    for (const char c : parsed->scheme) {
      check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    }
    const bool special = url::is_special_scheme(parsed->scheme);
    if (special && parsed->scheme != "file") {
      check(parsed->host.has_value() && !parsed->host->empty());
    }
    check(!parsed->port || parsed->port != url::default_port(parsed->scheme));
    if (parsed->host && !parsed->host->empty()) {
      check_host_is_stable(*parsed->host, !special);
    }
    if (const auto origin = url::http_origin(*parsed)) {
      const auto again = url::parse_url(*origin);
      check(again.has_value() && *again == *parsed);
      check(url::http_origin(*again) == origin);
    }
  }

  for (const bool is_opaque : {false, true}) {
    if (const auto host = url::parse_host(text, is_opaque); host && !host->empty()) {
      check_host_is_stable(*host, is_opaque);
    }
  }

  if (const auto address = url::parse_ipv4(text)) {
    check(url::parse_ipv4(url::serialize_ipv4(*address)) == address);
  }
  if (const auto address = url::parse_ipv6(text)) {
    check(url::parse_ipv6(url::serialize_ipv6(*address)) == address);
  }
  return 0;
}
