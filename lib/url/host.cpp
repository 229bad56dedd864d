#include "lib/url/host.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <optional>

#include "lib/unicode/unicode.h"
#include "lib/url/ip_address.h"

namespace zor::url {
namespace {

// The standard runs UTS #46 with CheckHyphens and VerifyDnsLength off; ICU
// has no such options and reports those checks as error bits, which are
// masked here. Every other bit refuses the domain.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Non-transitional processing with CheckBidi and CheckJoiners, without
// UseSTD3ASCIIRules (and without CheckContextO, which UTS #46 does not
// have). Opened once; ICU's instance is immutable and may be used from any
// thread. Nothing when ICU cannot open it: every domain that needs it then
// fails.
const UIDNA* uts46() {
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

// U+0000, tab, line feed, carriage return, space, # / : < > ? @ [ \ ] ^ |.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The host code points, C0 controls, "%" and U+007F. All are ASCII, so a
// byte test on UTF-8 is a code point test.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; any other "%" stays.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Some label, split strictly on ".", starts with "xn--" in either case.
bool has_ace_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    const std::string_view label = domain.substr(start, 4);
    if (label.size() == 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-') {
      return true;
    }
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return false;
}

// The opaque-host parser: refuse forbidden host code points, percent-encode
// C0 controls and everything above "~" (byte by byte of the UTF-8).
std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_forbidden_host_code_point(byte)) {
      return std::unexpected(UrlError::forbidden_code_point);
    }
    if (byte <= 0x1F || byte > 0x7E) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) {
    return std::unexpected(UrlError::domain_to_ascii);
  }
  // A result that does not fit is over the bound as well: ICU then reports
  // U_BUFFER_OVERFLOW_ERROR and the full length.
  std::string out(kMaxDomainBytes, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    return std::unexpected(UrlError::domain_too_long);
  }
  // U_FAILURE includes ICU's own bound: a label of more than 1000 code
  // points that needs Punycode (U_INPUT_TOO_LONG_ERROR).
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length < 0) {
    return std::unexpected(UrlError::domain_to_ascii);
  }
  out.resize(static_cast<std::size_t>(length));
  // With no error left ICU's result is ASCII; anything else is refused.
  if (!is_ascii(out)) {
    return std::unexpected(UrlError::domain_to_ascii);
  }
  return out;
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  if (domain.size() > kMaxDomainBytes) {
    return std::unexpected(UrlError::domain_too_long);
  }
  std::string result;
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // What UTS #46 would do to such a name without STD3 rules.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c + ('a' - 'A'));
      }
    }
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped) {
      return mapped;
    }
    result = std::move(*mapped);
  }
  if (result.empty()) {
    return std::unexpected(UrlError::domain_to_ascii);
  }
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return std::unexpected(UrlError::forbidden_code_point);
    }
  }
  return result;
}

std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(UrlError::ipv6_unclosed);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::unexpected(UrlError::ipv6_invalid);
    }
    std::string out = "[";
    out += serialize_ipv6(*address);
    out += ']';
    return out;
  }
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  if (input.empty()) {
    return std::unexpected(UrlError::host_missing);
  }
  const std::string domain = percent_decode(input);
  // The standard decodes the bytes with U+FFFD for ill-formed sequences, a
  // code point UTS #46 disallows: such a domain always fails.
  if (!unicode::is_valid_utf8(domain)) {
    return std::unexpected(UrlError::domain_to_ascii);
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) {
    return ascii;
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) {
      return std::unexpected(UrlError::ipv4_invalid);
    }
    return serialize_ipv4(*address);
  }
  return ascii;
}

std::string_view url_error_name(UrlError error) {
  switch (error) {
    case UrlError::missing_scheme: return "missing_scheme";
    case UrlError::host_missing: return "host_missing";
    case UrlError::port_invalid: return "port_invalid";
    case UrlError::port_out_of_range: return "port_out_of_range";
    case UrlError::ipv6_unclosed: return "ipv6_unclosed";
    case UrlError::ipv6_invalid: return "ipv6_invalid";
    case UrlError::ipv4_invalid: return "ipv4_invalid";
    case UrlError::forbidden_code_point: return "forbidden_code_point";
    case UrlError::domain_to_ascii: return "domain_to_ascii";
    case UrlError::too_long: return "too_long";
    case UrlError::not_utf8: return "not_utf8";
    case UrlError::domain_too_long: return "domain_too_long";
  }
  return "unknown";
}

}  // namespace zor::url
