#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace zor {
namespace {

[[noreturn]] void libcrypto_fault(const char* what) {
  std::fprintf(stderr, "zor: libcrypto refused SHA-256 (%s)\n", what);
  std::abort();
}

EVP_MD_CTX* new_context() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) {
    throw std::bad_alloc();
  }
  return context;
}

// The algorithm fetched once for the process: fetching it again for every
// digest costs more than hashing a short text.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) {
    libcrypto_fault("fetch");
  }
  return md;
}

void start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, sha256_algorithm(), nullptr) != 1) {
    libcrypto_fault("init");
  }
}

void add(EVP_MD_CTX* context, std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) {
    libcrypto_fault("update");
  }
}

Sha256Digest final_digest(EVP_MD_CTX* context) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size()) {
    libcrypto_fault("final");
  }
  return digest;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_algorithm(), nullptr) != 1 ||
      length != digest.size()) {
    libcrypto_fault("digest");
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

Sha256Stream::Sha256Stream() : context_(new_context()) {
  start(context_);
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(context_); }

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

Sha256Stream& Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  add(context_, bytes);
  return *this;
}

Sha256Stream& Sha256Stream::update(std::string_view bytes) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256Stream::finish() {
  const Sha256Digest digest = final_digest(context_);
  start(context_);
  return digest;
}

std::string Sha256Stream::finish_hex() { return hex_lower(finish()); }

}  // namespace zor
