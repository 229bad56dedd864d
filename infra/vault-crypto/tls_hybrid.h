#pragma once

// The hybrid key-exchange group X25519MLKEM768 (TLS code point 0x11EC) as an
// in-process OpenSSL 3 provider, and the one TLS client set-up of the
// program.
//
// OpenSSL has no process-wide TLS defaults, so the installed "provider" is
// two things: the provider registered and loaded into the default library
// context beside OpenSSL's "default" one (a key manager and a KEM named
// X25519MLKEM768 and the TLS-GROUP capability that makes the group known to
// every SSL_CTX made afterwards), and `tls_client_context`, the context every
// TLS client of the program is built on. The program installs the provider
// first thing in `main`: an SSL_CTX made before it does not know the group.
//
// Shares and secret, ML-KEM part first everywhere:
//   client share  1216 bytes: ML-KEM-768 encapsulation key ‖ X25519 public key
//   server share  1120 bytes: ML-KEM-768 ciphertext ‖ X25519 public key
//   secret          64 bytes: ML-KEM shared secret ‖ X25519 shared secret
// OpenSSL treats a KEM group's server share as the KEM's ciphertext, so the
// KEM's "ciphertext" here is the whole server share and its secret the 64
// bytes. The random bytes of ML-KEM (d ‖ z at key generation, m at
// encapsulation) come from the system generators (`os_random`); X25519 keys
// from OpenSSL's generator.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/random.h"

namespace zor::infra::vault_crypto {

inline constexpr std::uint16_t kHybridGroupId = 0x11EC;
inline constexpr char kHybridGroupName[] = "X25519MLKEM768";
inline constexpr std::size_t kHybridClientShareSize = 1216;
inline constexpr std::size_t kHybridServerShareSize = 1120;
inline constexpr std::size_t kHybridSecretSize = 64;
// The provider's name in OpenSSL's registry.
inline constexpr char kHybridProviderName[] = "zor-hybrid";

// The client set-up's lists, in order of preference (OpenSSL's names).
inline constexpr char kTls13CipherSuites[] =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr char kTls12CipherList[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr char kTlsGroups[] = "X25519MLKEM768:X25519:P-256:P-384";
inline constexpr char kTlsSignatureSchemes[] =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// Registers and loads the provider (and OpenSSL's "default" beside it) once
// per process; later calls, from any thread, change nothing. Its ML-KEM
// random bytes come from the default platform's generators.
void install_tls_crypto_provider();

// Whether the provider is loaded; how many times OpenSSL initialised it (one
// after any number of installs).
bool tls_crypto_provider_installed();
std::size_t tls_crypto_provider_initialisations();

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A new client context: TLS 1.2 and 1.3; the three TLS 1.3 suites, then the
// six TLS 1.2 suites; groups X25519MLKEM768, X25519, P-256, P-384; the nine
// signature schemes; peers verified against the system's trust roots
// (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR).
// Installs the provider first. None when OpenSSL refuses a list. The
// caller names the host on each connection (`tls_client_prepare`).
SslContext tls_client_context();

// Names `host` on a connection of the client context: the server name
// indication (not for an IP literal) and the certificate's host (or IP
// address) check. False when OpenSSL refuses it.
bool tls_client_prepare(SSL* connection, const std::string& host);

// A TLS 1.3 server context for tests, on the same groups, with the
// certificate chain and key in PEM. None when they do not load.
SslContext tls_test_server_context(const std::string& certificate_chain_pem, const std::string& private_key_pem);

// The group a connection negotiated as its TLS code point (0 before the
// handshake), whether OpenSSL knows the group by a NID or not.
std::uint16_t tls_negotiated_group(SSL* connection);

namespace testing {

// The generators the provider draws ML-KEM's random bytes from; null puts
// the default platform's back. Set it while no handshake runs.
void set_tls_random_source(platform::Random* random);

// Server-role share faults for tests of clients: one byte short, one byte
// long (a zero appended), one bit of the ML-KEM ciphertext flipped.
enum class ServerShareFault { none, short_by_one, long_by_one, flip_ciphertext_bit };
void set_server_share_fault(ServerShareFault fault);

// The size of one key object's block, which is wiped when it is freed.
std::size_t hybrid_key_object_size();

}  // namespace testing

}  // namespace zor::infra::vault_crypto
