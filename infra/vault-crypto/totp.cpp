#include "infra/vault-crypto/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <limits>

#include "infra/vault-crypto/item.h"

namespace zor::infra::vault_crypto {
namespace {

// The length of the Unicode White_Space character that starts (or, with
// `backwards`, ends) `text`; 0 when there is none.
std::size_t white_space_at(std::string_view text, bool backwards) {
  static constexpr std::array<std::string_view, 25> kSpaces = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const std::string_view space : kSpaces) {
    if (backwards ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (const std::size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value, "+" as a space and "%XX" as its byte, into a wiped buffer;
// none for a "%" followed by two bytes that are not both hexadecimal, or
// bytes that are not UTF-8 after decoding.
std::optional<SecretText> percent_decode(std::string_view value) {
  SecretText out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && value.size() - i >= 3) {
      const int high = hex_value(value[i + 1]), low = hex_value(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  if (!is_utf8(out.view())) return std::nullopt;
  return out;
}

template <class T>
std::optional<T> read_number(std::string_view text, T low, T high) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SecretBytes> totp_base32_decode(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  SecretBytes out;
  out.reserve(text.size() * 5 / 8 + 1);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\t' || c == ' ' || c == '-') continue;
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a';
    else if (c >= '2' && c <= '7') value = c - '2' + 26;
    else return std::nullopt;
    buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0x1FFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  if (out.size() < 10 || out.size() > 128) return std::nullopt;
  return out;
}

std::optional<TotpParams> totp_parse_uri(std::string_view text) {
  text = trim(text);
  constexpr std::string_view kScheme = "otpauth://";
  if (text.size() < kScheme.size() || !equals_ignoring_ascii_case(text.substr(0, kScheme.size()), kScheme)) {
    auto secret = totp_base32_decode(text);
    if (!secret) return std::nullopt;
    return TotpParams{std::move(*secret), TotpAlgorithm::sha1, 30, 6};
  }
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t type_end = rest.find_first_of("/?");
  if (!equals_ignoring_ascii_case(rest.substr(0, type_end), "totp")) return std::nullopt;
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = rest.substr(question + 1);
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);

  TotpParams params;
  bool have_secret = false;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string key(piece.substr(0, eq));
      for (char& c : key) c = ascii_lower(c);
      const auto value = percent_decode(piece.substr(eq + 1));
      if (!value) return std::nullopt;
      if (key == "secret") {
        auto secret = totp_base32_decode(value->view());
        if (!secret) return std::nullopt;
        params.secret = std::move(*secret);
        have_secret = true;
      } else if (key == "algorithm") {
        std::string name;
        for (const char c : value->view()) {
          if (c == '-') continue;
          name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (name == "SHA1") params.algorithm = TotpAlgorithm::sha1;
        else if (name == "SHA256") params.algorithm = TotpAlgorithm::sha256;
        else if (name == "SHA512") params.algorithm = TotpAlgorithm::sha512;
        else return std::nullopt;
      } else if (key == "digits") {
        const auto digits = read_number<std::uint32_t>(value->view(), 6, 8);
        if (!digits) return std::nullopt;
        params.digits = *digits;
      } else if (key == "period") {
        const auto period = read_number<std::uint64_t>(value->view(), 1, 300);
        if (!period) return std::nullopt;
        params.period = *period;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!have_secret) return std::nullopt;
  return params;
}

SecretText totp_code(const TotpParams& params, std::uint64_t now) {
  const std::uint64_t counter = now / params.period;
  std::array<std::uint8_t, 8> message;
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  const EVP_MD* md = params.algorithm == TotpAlgorithm::sha1     ? EVP_sha1()
                     : params.algorithm == TotpAlgorithm::sha256 ? EVP_sha256()
                                                                 : EVP_sha512();
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> hs{};
  unsigned int size = 0;
  HMAC(md, params.secret.data(), static_cast<int>(params.secret.size()), message.data(), message.size(), hs.data(), &size);
  const unsigned offset = hs[size - 1] & 0x0F;
  std::uint32_t p = (std::uint32_t{hs[offset]} & 0x7F) << 24 | std::uint32_t{hs[offset + 1]} << 16 |
                    std::uint32_t{hs[offset + 2]} << 8 | hs[offset + 3];
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < params.digits; ++i) modulus *= 10;
  p %= modulus;
  SecretText code;
  code.reserve(params.digits);
  std::array<char, 8> digits{};
  for (std::uint32_t i = 0; i < params.digits; ++i) {
    digits[params.digits - 1 - i] = static_cast<char>('0' + p % 10);
    p /= 10;
  }
  code.append(std::string_view(digits.data(), params.digits));
  secure_wipe(hs.data(), hs.size());
  secure_wipe(digits.data(), digits.size());
  return code;
}

}  // namespace zor::infra::vault_crypto
