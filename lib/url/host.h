#pragma once

// The WHATWG URL Standard's host parser and its serialisation in one step.
//
//   "[" ... "]"   IPv6 address, serialised compressed: "[2001:db8::1]".
//   opaque        (hosts of non-special schemes) refused on a forbidden host
//                 code point, otherwise C0 controls and non-ASCII bytes
//                 percent-encoded: "%C3%BC".
//   domain        percent-decoded, then domain to ASCII: an ASCII name
//                 without "xn--" labels is only lower-cased; any other goes
//                 through ICU's UTS #46 (non-transitional, CheckBidi,
//                 CheckJoiners, no STD3 rules; hyphen and DNS-length errors
//                 ignored as the standard's CheckHyphens and VerifyDnsLength
//                 are off, every other error refuses); an empty result or a
//                 forbidden domain code point refuses; a result ending in a
//                 number must be an IPv4 address and is serialised dotted.
//
// Bound, outside the standard: a domain is refused (domain_too_long) when
// its percent-decoded text, or its ASCII result, is longer than
// kMaxDomainBytes. DNS names are at most 253 bytes, so such a name resolves
// nowhere; the bound keeps ICU's UTS #46 processing, whose time grows faster
// than the name's length, to a fixed cost, and keeps every origin we produce
// far inside kMaxUrlBytes so that it parses again. ICU has a bound of its
// own: a label of more than 1000 code points that needs Punycode fails
// (U_INPUT_TOO_LONG_ERROR, reported as domain_to_ascii).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "lib/url/errors.h"

namespace zor::url {

inline constexpr std::size_t kMaxDomainBytes = 4096;

// `input` is UTF-8 text with tabs and line breaks already removed, as the
// URL parser hands it on; `is_opaque` is true for hosts of non-special
// schemes. An empty domain fails with host_missing (the standard never
// passes one).
std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false, on well-formed UTF-8.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace zor::url
