#pragma once

// URLs after the WHATWG URL Standard's basic URL parser, without a base URL,
// parsed far enough to know the scheme and, when the URL has one, its host
// and port: the parser behind browser origins (the manifest's origin
// normaliser, the live-origin checks of browser calls). It fails exactly where the
// standard's parser fails; path, query and fragment cannot fail there and
// are skipped.
//
//   - Leading and trailing C0 controls and spaces are stripped, tabs and
//     line breaks removed everywhere; the scheme is lower-cased.
//   - Special schemes (http, https, ws, wss, ftp): "\" counts as "/",
//     slashes after the scheme may be missing or repeated, user information
//     up to the last "@" is dropped (an "@" with nothing after it fails), the
//     host must not be empty, the port is digits up to 65535 and the
//     scheme's default port is dropped.
//   - file: the host after "//" unless it is a Windows drive letter;
//     "localhost" becomes the empty host.
//   - Other schemes: with "//", an opaque host (or IPv6 address) and a port;
//     without, no host.
//
// Our own bounds, outside the standard, fail closed: input longer than
// kMaxUrlBytes (too_long), input that is not well-formed UTF-8 (not_utf8:
// the standard parses strings of code points, which such bytes are not),
// and the domain bound of host.h. Nothing here is worse than linear in
// the input's length.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/url/errors.h"

namespace zor::driver::core::url {

inline constexpr std::size_t kMaxUrlBytes = 64 * 1024;

struct ParsedUrl {
  // Lower case, without the ":".
  std::string scheme;
  // The serialised host: a domain in ASCII, a dotted IPv4 address, an IPv6
  // address in brackets, an opaque host, or "" (file URLs, an empty opaque
  // host). Nothing when the URL has no host ("javascript:", "foo:/x").
  std::optional<std::string> host;
  // Nothing when absent or the scheme's default.
  std::optional<std::uint16_t> port;

  bool operator==(const ParsedUrl&) const = default;
};

// http, https, ws, wss, ftp, file.
bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; nothing otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

std::expected<ParsedUrl, UrlError> parse_url(std::string_view input);

// The origin text of an http or https URL: scheme, "://", host, and ":" and
// the port when the URL has a non-default one. Nothing for other schemes
// (and for a URL without host, which parse_url never returns for these).
std::optional<std::string> http_origin(const ParsedUrl& url);

}  // namespace zor::driver::core::url
