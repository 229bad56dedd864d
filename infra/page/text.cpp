#include "infra/page/internal/text.h"

#include <array>
#include <cstdio>

#include "lib/unicode/unicode.h"
#include "lib/url/url.h"

namespace zor::infra::page {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `i` and whether its
// character lies outside the Basic Multilingual Plane; 0 for an ill-formed
// byte.
struct Sequence {
  std::size_t bytes = 0;
  bool astral = false;
};

Sequence sequence_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0u) == 0x80u; };
  if (lead < 0x80u) {
    return {1, false};
  }
  if (lead >= 0xC2u && lead <= 0xDFu && continuation(i + 1)) {
    return {2, false};
  }
  if (lead >= 0xE0u && lead <= 0xEFu && continuation(i + 1) && continuation(i + 2)) {
    const unsigned char second = byte(i + 1);
    if ((lead == 0xE0u && second < 0xA0u) || (lead == 0xEDu && second >= 0xA0u)) {
      return {};
    }
    return {3, false};
  }
  if (lead >= 0xF0u && lead <= 0xF4u && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
    const unsigned char second = byte(i + 1);
    if ((lead == 0xF0u && second < 0x90u) || (lead == 0xF4u && second >= 0x90u)) {
      return {};
    }
    return {4, true};
  }
  return {};
}

bool is_ipv4_text(std::string_view host, std::array<std::string_view, 4>& parts) {
  std::size_t part = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (part == 4 || i == start) {
        return false;
      }
      parts[part++] = host.substr(start, i - start);
      start = i + 1;
    } else if (host[i] < '0' || host[i] > '9') {
      return false;
    }
  }
  return part == 4;
}

// A decimal part's value, saturated well above 255.
unsigned part_value(std::string_view part) {
  unsigned value = 0;
  for (const char c : part) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 100000) {
      return 100000;
    }
  }
  return value;
}

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

bool host_on_open_web(std::string_view host) {
  if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".internal") || host.starts_with("[")) {
    return false;
  }
  std::array<std::string_view, 4> parts;
  if (is_ipv4_text(host, parts)) {
    const unsigned a = part_value(parts[0]);
    const unsigned b = part_value(parts[1]);
    if (a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
        (a == 192 && b == 168)) {
      return false;
    }
  }
  return true;
}

constexpr std::array<std::string_view, 13> kRobotPhrases = {
    "just a moment",          "attention required",        "checking your browser",      "verify you are human",
    "verify you are a human", "verify that you are human", "verify that you are a human", "are you a robot",
    "captcha",                "access denied",             "request blocked",            "unusual traffic",
    "bot detection"};

constexpr std::uint64_t kRobotHeadUnits = 2000;
constexpr std::uint64_t kRealPageUnits = 4000;

}  // namespace

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Sequence sequence = sequence_at(text, i);
    if (sequence.bytes == 0) {
      units += 1;
      i += 1;
    } else {
      units += sequence.astral ? 2 : 1;
      i += sequence.bytes;
    }
  }
  return units;
}

std::string utf16_prefix(std::string_view text, std::uint64_t n) {
  std::string out;
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size() && units < n;) {
    const Sequence sequence = sequence_at(text, i);
    if (sequence.bytes == 0) {
      out += kReplacement;
      units += 1;
      i += 1;
    } else if (sequence.astral && units + 2 > n) {
      // Only the high surrogate fits.
      out += kReplacement;
      units += 1;
      break;
    } else {
      out.append(text.substr(i, sequence.bytes));
      units += sequence.astral ? 2 : 1;
      i += sequence.bytes;
    }
  }
  return out;
}

std::string cut_page_text(std::string_view text, std::uint64_t limit) {
  const std::uint64_t total = utf16_length(text);
  if (total <= limit) {
    return std::string(text);
  }
  return utf16_prefix(text, limit) + "\n\n(Cut at " + std::to_string(limit) + " of " + std::to_string(total) +
         " characters: max_chars for more, or a narrower locator.)";
}

Json cut_page_value(const Json& value, std::uint64_t limit) {
  if (value.is_string()) {
    return cut_page_text(value.get_ref<const std::string&>(), limit);
  }
  if (!value.is_array() && !value.is_object()) {
    return value;
  }
  if (utf16_length(compact(value)) <= limit) {
    return value;
  }
  const std::string pretty = value.dump(1, ' ', false, Json::error_handler_t::replace);
  return cut_page_text(pretty, limit);
}

std::string browser_failure_text(std::string_view failure) { return "the browser: " + std::string(failure); }

std::string quote_locator_text(const std::optional<std::string>& text) {
  std::string out = "\"";
  for (const char c : text.value_or(std::string())) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20u) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string locator_text_arg(bool exact, bool regex, const std::optional<std::string>& text) {
  std::string out = quote_locator_text(text);
  if (regex) {
    out = "re.compile(" + out + ")";
  }
  if (exact) {
    out += ", exact=True";
  }
  return out;
}

std::expected<std::string, std::string> check_web_address(std::string_view address) {
  namespace url = zor::url;
  auto parsed = url::parse_url(address);
  std::optional<std::string> href;
  if (parsed) {
    href = url::url_href(address);
  }
  if (!parsed || !href) {
    return std::unexpected("not a web address: " + std::string(address));
  }
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(std::string("only http and https addresses"));
  }
  if (!parsed->host || !host_on_open_web(*parsed->host)) {
    return std::unexpected(std::string("only addresses on the open web"));
  }
  return *href;
}

std::optional<std::string> fetch_policy_message(std::optional<std::uint16_t> status, std::string_view title,
                                                std::string_view text) {
  if (status && (*status == 401 || *status == 403)) {
    return "the site answered " + std::to_string(*status) + " (access denied)";
  }
  if (status && *status == 429) {
    return std::string("the site answered 429 (too many requests)");
  }
  std::string head(title);
  head += '\n';
  head += utf16_prefix(text, kRobotHeadUnits);
  const std::string lowered = unicode::unicode_lower(head);
  for (const std::string_view phrase : kRobotPhrases) {
    if (lowered.find(phrase) != std::string::npos) {
      // Only the first 4,000 units are looked at: the prefix is that long
      // exactly when the text is.
      if (utf16_length(utf16_prefix(text, kRealPageUnits)) >= kRealPageUnits) {
        return std::nullopt;
      }
      return std::string("the site showed a check for robots instead of the page");
    }
  }
  return std::nullopt;
}

}  // namespace zor::infra::page
