#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

void start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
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

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(new_context());
  start(context.get());
  add(context.get(), bytes);
  return final_digest(context.get());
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
