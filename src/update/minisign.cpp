#include "src/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"

namespace zor::app::update {
namespace {

std::unexpected<std::string> refused(std::string_view why) {
  return std::unexpected(std::string(kSignatureFailed) + ": " + std::string(why));
}


// The file's lines split at "\n"; a final newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const MinisignKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::expected<std::array<std::uint8_t, 64>, std::string> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return refused("the file's digest could not be computed");
  }
  return digest;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("not base64"));
  auto bytes = base64_decode_strict(text);
  if (!bytes) return std::unexpected(std::string("not base64"));
  return std::string(bytes->begin(), bytes->end());
}

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view base64_file) {
  auto file = decode_base64_strict(base64_file);
  if (!file) return std::unexpected(std::string("the update public key is not base64"));
  if (!is_valid_utf8(*file)) return std::unexpected(std::string("the update public key is not UTF-8 text"));
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(std::string("the update public key is not a minisign public key file"));
  }
  auto raw = decode_base64_strict(lines[1]);
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the update public key's key line is malformed"));
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                                 std::string_view key_base64) {
  auto key = read_minisign_key(key_base64);
  if (!key) return refused(key.error());
  auto file = decode_base64_strict(signature_base64);
  if (!file) return refused("the signature is not base64");
  if (!is_valid_utf8(*file)) return refused("the signature is not UTF-8 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 4) return refused("the signature file does not have four lines");
  if (!lines[0].starts_with(kUntrusted)) return refused("the signature's untrusted comment is missing");
  if (!lines[2].starts_with(kTrusted)) return refused("the signature's trusted comment is missing");
  auto line = decode_base64_strict(lines[1]);
  if (!line || line->size() != 74) return refused("the signature line is malformed");
  auto global = decode_base64_strict(lines[3]);
  if (!global || global->size() != 64) return refused("the global signature is malformed");
  const std::string_view algorithm = std::string_view(*line).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return refused("the signature's algorithm is not supported");
  if (!std::equal(key->id.begin(), key->id.end(), line->begin() + 2,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return refused("the signature was made with another key");
  }
  const auto signature = bytes_of(std::string_view(*line).substr(10, 64));
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    if (!ed25519_verify(*key, signature, *digest)) return refused("the file's signature does not match");
  } else if (!ed25519_verify(*key, signature, data)) {
    return refused("the file's signature does not match");
  }
  std::string signed_comment(std::string_view(*line).substr(10, 64));
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(*key, bytes_of(*global), bytes_of(signed_comment))) {
    return refused("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace zor::app::update
