#include "lib/url/url.h"

#include <vector>

#include "lib/unicode/unicode.h"
#include "lib/url/host.h"

namespace zor::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Where the authority (and so the host and port) of a URL ends: "/", "?",
// "#", or for special schemes also "\".
bool ends_authority(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }

// The input as the standard's parser reads it: leading and trailing C0
// controls and spaces stripped, tabs and line breaks removed.
std::string clean_input(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
    ++begin;
  }
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
    --end;
  }
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') {
      out += input[i];
    }
  }
  return out;
}

// The authority state, host state and port state of the standard, from
// `pos` (just after the slashes) to the end of the authority. User
// information is whatever comes before the last "@"; it never fails.
std::expected<void, UrlError> parse_authority(std::string_view text, std::size_t pos, bool special, ParsedUrl& url) {
  std::size_t end = pos;
  std::size_t host_start = pos;
  bool at_sign_seen = false;
  while (end < text.size() && !ends_authority(text[end], special)) {
    if (text[end] == '@') {
      at_sign_seen = true;
      host_start = end + 1;
    }
    ++end;
  }
  if (at_sign_seen && host_start == end) {
    return std::unexpected(UrlError::host_missing);
  }
  // The host runs to a ":" outside brackets, or to the end of the authority.
  std::size_t host_end = host_start;
  bool inside_brackets = false;
  while (host_end < end && (text[host_end] != ':' || inside_brackets)) {
    if (text[host_end] == '[') {
      inside_brackets = true;
    } else if (text[host_end] == ']') {
      inside_brackets = false;
    }
    ++host_end;
  }
  const std::string_view host_text = text.substr(host_start, host_end - host_start);
  const bool has_port = host_end < end;
  if (host_text.empty() && (special || has_port)) {
    return std::unexpected(UrlError::host_missing);
  }
  auto host = parse_host(host_text, !special);
  if (!host) {
    return std::unexpected(host.error());
  }
  url.host = std::move(*host);
  if (!has_port) {
    return {};
  }
  // The port: digits to the end of the authority; none at all is no port.
  std::uint32_t port = 0;
  for (std::size_t i = host_end + 1; i < end; ++i) {
    if (!is_ascii_digit(text[i])) {
      return std::unexpected(UrlError::port_invalid);
    }
    // Saturates above 65535, so any number of digits is read in one pass.
    if (port <= 65535) {
      port = port * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
  }
  if (port > 65535) {
    return std::unexpected(UrlError::port_out_of_range);
  }
  if (host_end + 1 < end && default_port(url.scheme) != port) {
    url.port = static_cast<std::uint16_t>(port);
  }
  return {};
}

// Two code points, an ASCII letter and ":" or "|".
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The file state, file slash state and file host state.
std::expected<void, UrlError> parse_file(std::string_view text, std::size_t pos, ParsedUrl& url) {
  url.host = "";
  const auto slash = [&](std::size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '\\'); };
  if (!slash(pos) || !slash(pos + 1)) {
    return {};  // the path state: no host after all
  }
  pos += 2;
  std::size_t end = pos;
  while (end < text.size() && !ends_authority(text[end], true)) {
    ++end;
  }
  const std::string_view buffer = text.substr(pos, end - pos);
  // "file://C:/x": the drive letter belongs to the path.
  if (buffer.empty() || is_windows_drive_letter(buffer)) {
    return {};
  }
  auto host = parse_host(buffer, false);
  if (!host) {
    return std::unexpected(host.error());
  }
  if (*host != "localhost") {
    url.host = std::move(*host);
  }
  return {};
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<ParsedUrl, UrlError> parse_url(std::string_view input) {
  if (input.size() > kMaxUrlBytes) {
    return std::unexpected(UrlError::too_long);
  }
  if (!unicode::is_valid_utf8(input)) {
    return std::unexpected(UrlError::not_utf8);
  }
  const std::string text = clean_input(input);

  // The scheme start and scheme states: an ASCII letter, then letters,
  // digits, "+", "-" and ".", then ":". Anything else goes to the no-scheme
  // state, which fails without a base URL.
  if (text.empty() || !is_ascii_alpha(text[0])) {
    return std::unexpected(UrlError::missing_scheme);
  }
  std::size_t pos = 1;
  while (pos < text.size() &&
         (is_ascii_alpha(text[pos]) || is_ascii_digit(text[pos]) || text[pos] == '+' || text[pos] == '-' ||
          text[pos] == '.')) {
    ++pos;
  }
  if (pos == text.size() || text[pos] != ':') {
    return std::unexpected(UrlError::missing_scheme);
  }
  ParsedUrl url;
  url.scheme.reserve(pos);
  for (std::size_t i = 0; i < pos; ++i) {
    url.scheme += ascii_lower(text[i]);
  }
  ++pos;

  std::expected<void, UrlError> done;
  if (url.scheme == "file") {
    done = parse_file(text, pos, url);
  } else if (is_special_scheme(url.scheme)) {
    // The special authority slashes and ignore-slashes states: any number of
    // "/" and "\", none included.
    while (pos < text.size() && (text[pos] == '/' || text[pos] == '\\')) {
      ++pos;
    }
    done = parse_authority(text, pos, true, url);
  } else if (text.compare(pos, 2, "//") == 0) {
    done = parse_authority(text, pos + 2, false, url);
  }
  // Otherwise an opaque path ("javascript:") or a path ("foo:/x"): no host.
  if (!done) {
    return std::unexpected(done.error());
  }
  return url;
}

namespace {

// The standard's percent-encode sets: C0 control (opaque paths), fragment,
// query, special-query (the query of special URLs), path and userinfo.
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

bool must_encode(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) {
    return true;
  }
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return must_encode(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return must_encode(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return must_encode(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (must_encode(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

// What a URL holds besides its scheme, host and port, serialised.
struct UrlTail {
  std::string username;
  std::string password;
  // An opaque path ("mailto:x", "javascript:..."), kept whole; otherwise
  // the path's segments.
  std::optional<std::string> opaque_path;
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The user information of an authority running from `pos` to `end`:
// everything before its last "@" (earlier ones are "%40"), split at the
// first ":" into name and password.
void read_userinfo(std::string_view text, std::size_t pos, std::size_t end, UrlTail& tail) {
  const std::size_t last_at = text.substr(pos, end - pos).rfind('@');
  if (last_at == std::string_view::npos) {
    return;
  }
  bool in_password = false;
  for (std::size_t i = pos; i < pos + last_at; ++i) {
    const char c = text[i];
    if (c == ':' && !in_password) {
      in_password = true;
      continue;
    }
    append_encoded(in_password ? tail.password : tail.username, std::string_view(&c, 1), EncodeSet::userinfo);
  }
}

// The path state from `pos` to the "?" or "#" that ends the path (or the
// end): segments separated by "/" (and "\" for special schemes), "." and
// ".." (also as "%2e") resolved, each segment in the path set. For file
// URLs a Windows drive letter as the first segment is written "C:" and
// never removed by "..". Returns where the path ends.
std::size_t read_path(std::string_view text, std::size_t pos, bool special, bool file,
                      std::vector<std::string>& segments) {
  const auto separates = [&](char c) { return c == '/' || (special && c == '\\'); };
  // A first segment that begins with a letter and ":" ("C:", also "C:x")
  // is never removed by "..", as Node's parser reads file URLs (the
  // standard's text names only the two-letter "C:").
  const auto is_normalized_drive = [](const std::string& segment) {
    return segment.size() >= 2 && is_ascii_alpha(segment[0]) && segment[1] == ':';
  };
  for (;;) {
    std::size_t stop = pos;
    while (stop < text.size() && !separates(text[stop]) && text[stop] != '?' && text[stop] != '#') {
      ++stop;
    }
    std::string segment;
    append_encoded(segment, text.substr(pos, stop - pos), EncodeSet::path);
    const bool slash_follows = stop < text.size() && separates(text[stop]);
    if (is_double_dot(segment)) {
      if (!segments.empty() && !(file && segments.size() == 1 && is_normalized_drive(segments[0]))) {
        segments.pop_back();
      }
      if (!slash_follows) {
        segments.emplace_back();
      }
    } else if (is_single_dot(segment)) {
      if (!slash_follows) {
        segments.emplace_back();
      }
    } else {
      if (file && segments.empty() && is_windows_drive_letter(segment)) {
        segment[1] = ':';
      }
      segments.push_back(std::move(segment));
    }
    pos = stop;
    if (!slash_follows) {
      return pos;
    }
    ++pos;
  }
}

// The tail of a URL `parse_url` accepted as `parsed`, read from the same
// input as the standard's parser reads it after the scheme. One pass over
// the input (each segment's text is looked at a fixed number of times).
UrlTail read_tail(std::string_view input, const ParsedUrl& parsed) {
  const std::string text = clean_input(input);
  const bool file = parsed.scheme == "file";
  const bool special = is_special_scheme(parsed.scheme);
  const auto slash = [&](std::size_t i) { return i < text.size() && (text[i] == '/' || (special && text[i] == '\\')); };
  UrlTail tail;
  std::size_t pos = parsed.scheme.size() + 1;
  if (file) {
    // The file, file slash and file host states; no user information.
    std::size_t path_from = pos;
    if (slash(pos) && slash(pos + 1)) {
      std::size_t end = pos + 2;
      while (end < text.size() && !ends_authority(text[end], true)) {
        ++end;
      }
      if (is_windows_drive_letter(std::string_view(text).substr(pos + 2, end - pos - 2))) {
        path_from = pos + 2;  // the drive letter begins the path
      } else {
        path_from = slash(end) ? end + 1 : end;
      }
    } else if (slash(pos)) {
      path_from = pos + 1;
    }
    pos = read_path(text, path_from, true, true, tail.segments);
  } else if (special) {
    while (slash(pos)) {
      ++pos;
    }
    std::size_t end = pos;
    while (end < text.size() && !ends_authority(text[end], true)) {
      ++end;
    }
    read_userinfo(text, pos, end, tail);
    pos = read_path(text, slash(end) ? end + 1 : end, true, false, tail.segments);
  } else if (text.compare(pos, 2, "//") == 0) {
    std::size_t end = pos + 2;
    while (end < text.size() && !ends_authority(text[end], false)) {
      ++end;
    }
    read_userinfo(text, pos + 2, end, tail);
    // After a host, a path only when a "/" follows it.
    pos = slash(end) ? read_path(text, end + 1, false, false, tail.segments) : end;
  } else if (slash(pos)) {
    pos = read_path(text, pos + 1, false, false, tail.segments);
  } else {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '?' && text[end] != '#') {
      ++end;
    }
    tail.opaque_path.emplace();
    append_encoded(*tail.opaque_path, std::string_view(text).substr(pos, end - pos), EncodeSet::c0_control);
    pos = end;
  }
  if (pos < text.size() && text[pos] == '?') {
    const std::size_t hash = text.find('#', pos);
    const std::size_t query_end = hash == std::string::npos ? text.size() : hash;
    tail.query.emplace();
    append_encoded(*tail.query, std::string_view(text).substr(pos + 1, query_end - pos - 1),
                   special ? EncodeSet::special_query : EncodeSet::query);
    pos = query_end;
  }
  if (pos < text.size() && text[pos] == '#') {
    tail.fragment.emplace();
    append_encoded(*tail.fragment, std::string_view(text).substr(pos + 1), EncodeSet::fragment);
  }
  return tail;
}

std::string joined_path(const UrlTail& tail) {
  if (tail.opaque_path) {
    return *tail.opaque_path;
  }
  std::string path;
  for (const std::string& segment : tail.segments) {
    path += '/';
    path += segment;
  }
  return path;
}

}  // namespace

std::optional<SpecialUrlTail> special_url_tail(std::string_view input) {
  auto parsed = parse_url(input);
  if (!parsed || parsed->scheme == "file" || !is_special_scheme(parsed->scheme)) {
    return std::nullopt;
  }
  UrlTail tail = read_tail(input, *parsed);
  return SpecialUrlTail{std::move(tail.username), std::move(tail.password), joined_path(tail), std::move(tail.query),
                        std::move(tail.fragment)};
}

std::optional<std::string> url_href(std::string_view input) {
  auto parsed = parse_url(input);
  if (!parsed) {
    return std::nullopt;
  }
  const UrlTail tail = read_tail(input, *parsed);
  std::string href = parsed->scheme + ":";
  if (parsed->host) {
    href += "//";
    if (!tail.username.empty() || !tail.password.empty()) {
      href += tail.username;
      if (!tail.password.empty()) {
        href += ':';
        href += tail.password;
      }
      href += '@';
    }
    href += *parsed->host;
    if (parsed->port) {
      href += ':';
      href += std::to_string(*parsed->port);
    }
  } else if (!tail.opaque_path && tail.segments.size() > 1 && tail.segments[0].empty()) {
    // "foo:/.//x": without it the path's empty first segment would read as
    // an authority.
    href += "/.";
  }
  href += joined_path(tail);
  if (tail.query) {
    href += '?';
    href += *tail.query;
  }
  if (tail.fragment) {
    href += '#';
    href += *tail.fragment;
  }
  return href;
}

std::optional<std::string> special_href(std::string_view input) {
  auto parsed = parse_url(input);
  if (!parsed || parsed->scheme == "file" || !is_special_scheme(parsed->scheme)) {
    return std::nullopt;
  }
  return url_href(input);
}

std::optional<std::string> http_origin(const ParsedUrl& url) {
  if ((url.scheme != "http" && url.scheme != "https") || !url.host) {
    return std::nullopt;
  }
  std::string origin = url.scheme + "://" + *url.host;
  if (url.port) {
    origin += ':';
    origin += std::to_string(*url.port);
  }
  return origin;
}

}  // namespace zor::url
