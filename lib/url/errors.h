#pragma once

// Why a URL or host was refused. Every failure of the WHATWG URL Standard's
// parser that can happen without a base URL has its own value; the last
// three are this module's own bounds, outside the standard (see url.h).

#include <string_view>

namespace zor::url {

enum class UrlError {
  missing_scheme,        // no "scheme:" at the start (there is no base URL)
  host_missing,          // an empty host where the standard needs one
  port_invalid,          // a port with something other than digits
  port_out_of_range,     // a port above 65535
  ipv6_unclosed,         // "[" without a closing "]"
  ipv6_invalid,          // the text between the brackets is no IPv6 address
  ipv4_invalid,          // a host ending in a number that is no IPv4 address
  forbidden_code_point,  // a forbidden host or domain code point
  domain_to_ascii,       // UTS #46 refused the domain, or it came out empty
  too_long,              // ours: input longer than kMaxUrlBytes
  not_utf8,              // ours: input that is not well-formed UTF-8
  domain_too_long,       // ours: a domain longer than kMaxDomainBytes
};

// A stable snake_case name of the value, for tests and diagnostics.
std::string_view url_error_name(UrlError error);

}  // namespace zor::url
