#pragma once

// URLs after the WHATWG URL Standard's basic URL parser, without a base URL,
// parsed far enough to know the scheme and, when the URL has one, its host
// and port: the parser behind browser origins (the manifest's origin
// normaliser, the live-origin checks of browser calls). It fails exactly where the
// standard's parser fails; path, query and fragment cannot fail there and
// are skipped by `parse_url` (`url_href` serialises them, and
// `special_url_tail` for the special schemes other than file).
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

#include "lib/url/errors.h"

namespace zor::url {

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

// What a URL with a special scheme other than file (http, https, ws, wss,
// ftp) holds after its host, serialised as the standard serialises it:
// user information with the userinfo percent-encode set (earlier "@"s
// become "%40"), the path with "\" read as "/", "." and ".." segments
// (also as "%2e") resolved and the path percent-encode set, the query with
// the special-query set, the fragment with the fragment set. Linear in the
// input's length.
struct SpecialUrlTail {
  std::string username;
  std::string password;
  std::string path;  // begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Nothing unless `parse_url` accepts the input with such a scheme.
std::optional<SpecialUrlTail> special_url_tail(std::string_view input);

// The href of such a URL, as `new URL(input).href` writes it; nothing for
// other schemes and for input `parse_url` refuses.
std::optional<std::string> special_href(std::string_view input);

// The href of any URL `parse_url` accepts, as the standard serialises it:
// file URLs (the host, "" for none or "localhost"; a Windows drive letter
// as the first segment written "C:" and kept by ".."), other schemes with
// an authority (an opaque host, a path only after a "/") or without one (a
// path after "/", written "/." first when it would read as an authority;
// otherwise an opaque path in the C0 control set), the query in the query
// set (the special-query set for special schemes) and the fragment in the
// fragment set. Nothing for input `parse_url` refuses. Linear in the
// input's length.
std::optional<std::string> url_href(std::string_view input);

}  // namespace zor::url
