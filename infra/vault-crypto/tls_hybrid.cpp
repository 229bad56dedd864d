#include "infra/vault-crypto/tls_hybrid.h"

#include <arpa/inet.h>
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>

#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/os_random.h"
#include "infra/vault-crypto/primitives.h"
#include "infra/vault-crypto/secret.h"
#include "platform/platform.h"

namespace zor::infra::vault_crypto {

namespace {

constexpr std::size_t kX25519Size = 32;
static_assert(kHybridClientShareSize == kMlkemEncapsulationKeySize + kX25519Size);
static_assert(kHybridServerShareSize == kMlkemCiphertextSize + kX25519Size);
static_assert(kHybridSecretSize == kMlkemSharedSecretSize + kX25519Size);

std::atomic<platform::Random*> random_override{nullptr};
std::atomic<testing::ServerShareFault> share_fault{testing::ServerShareFault::none};
std::atomic<std::size_t> initialisations{0};
std::atomic<bool> installed{false};

platform::Random& random_source() {
  if (platform::Random* chosen = random_override.load()) return *chosen;
  return platform::default_platform().random();
}

// The failures OpenSSL reports for a handshake: a share that is not one
// (the invalid-key-share error) and the generators failing.
void raise_bad_share() { ERR_raise(ERR_LIB_SSL, SSL_R_BAD_KEY_SHARE); }
void raise_no_randomness(const std::string& why) {
  ERR_raise_data(ERR_LIB_RAND, RAND_R_ERROR_RETRIEVING_ENTROPY, "%s", why.c_str());
}

// One key object of the key manager. A generated one holds both parts;
// one made from a peer's share holds the share alone. The object's block
// is wiped when it is freed, as are its secret buffers.
struct HybridKey {
  bool has_public = false;
  std::array<std::uint8_t, kHybridClientShareSize> share{};  // ek ‖ X25519 public key
  SecretBytes decapsulation_key;                             // 2400 bytes, with z
  SecretBytes x25519_secret;                                 // 32 bytes
  bool has_private() const { return !decapsulation_key.empty(); }
};

HybridKey* new_key() {
  void* block = WipingAllocator<HybridKey>{}.allocate(1);
  return new (block) HybridKey();
}

void free_key(HybridKey* key) {
  if (key == nullptr) return;
  key->~HybridKey();
  WipingAllocator<HybridKey>{}.deallocate(key, 1);
}

// An X25519 key pair from OpenSSL's generator.
bool x25519_pair(SecretBytes& secret, std::span<std::uint8_t, kX25519Size> public_key) {
  secret.assign(kX25519Size, 0);
  if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) return false;
  const auto made = x25519_public_key(std::span<const std::uint8_t, kX25519Size>(secret.data(), kX25519Size));
  if (!made) return false;
  std::memcpy(public_key.data(), made->data(), kX25519Size);
  return true;
}

// Key generation (the client's start): X25519 first, then d ‖ z from the
// system generators and ML-KEM-768 key generation.
HybridKey* generate_key() {
  HybridKey* key = new_key();
  std::array<std::uint8_t, kX25519Size> x25519_public{};
  if (!x25519_pair(key->x25519_secret, x25519_public)) {
    free_key(key);
    ERR_raise(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  auto seed = os_random_bytes(random_source(), kMlkemSeedSize);
  if (!seed) {
    free_key(key);
    raise_no_randomness(seed.error());
    return nullptr;
  }
  MlkemKeyPair pair = mlkem_keygen_internal(std::span<const std::uint8_t, 32>(seed->data(), 32),
                                            std::span<const std::uint8_t, 32>(seed->data() + 32, 32));
  std::memcpy(key->share.data(), pair.encapsulation_key.data(), kMlkemEncapsulationKeySize);
  std::memcpy(key->share.data() + kMlkemEncapsulationKeySize, x25519_public.data(), kX25519Size);
  key->decapsulation_key = std::move(pair.decapsulation_key);
  key->has_public = true;
  return key;
}

// ---- key manager -------------------------------------------------------

struct GenContext {
  int selection = 0;
};

void* km_new(void*) { return new_key(); }
void km_free(void* key) { free_key(static_cast<HybridKey*>(key)); }

int km_has(const void* keydata, int selection) {
  const auto* key = static_cast<const HybridKey*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->has_public) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private()) return 0;
  return 1;
}

void* km_gen_init(void*, int selection, const OSSL_PARAM[]) {
  auto* context = new (std::nothrow) GenContext{};
  if (context != nullptr) context->selection = selection;
  return context;
}

// The only parameter OpenSSL sets is the group's name, which is ours.
int km_gen_set_params(void*, const OSSL_PARAM params[]) {
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME)) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || std::strcmp(name, kHybridGroupName) != 0) return 0;
  }
  return 1;
}

const OSSL_PARAM* km_gen_settable_params(void*, void*) {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

void* km_gen(void* genctx, OSSL_CALLBACK*, void*) {
  const auto* context = static_cast<GenContext*>(genctx);
  // Parameter generation (the server's object for a peer's share) has
  // nothing to make: the group has no parameters.
  if ((context->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) return new_key();
  return generate_key();
}

void km_gen_cleanup(void* genctx) { delete static_cast<GenContext*>(genctx); }

int km_get_params(void* keydata, OSSL_PARAM params[]) {
  auto* key = static_cast<HybridKey*>(keydata);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) {
    if (OSSL_PARAM_set_int(p, 8 * static_cast<int>(kHybridClientShareSize)) != 1) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) {
    if (OSSL_PARAM_set_int(p, 192) != 1) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) {
    if (OSSL_PARAM_set_int(p, static_cast<int>(kHybridServerShareSize)) != 1) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) {
    if (!key->has_public) return 0;
    if (OSSL_PARAM_set_octet_string(p, key->share.data(), key->share.size()) != 1) return 0;
  }
  return 1;
}

const OSSL_PARAM* km_gettable_params(void*) {
  static const OSSL_PARAM gettable[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return gettable;
}

// The server sets the client's share here: exactly 1216 bytes whose
// encapsulation key passes the modulus check, or the invalid-key-share
// error (OpenSSL answers it with the illegal-parameter alert).
int km_set_params(void* keydata, const OSSL_PARAM params[]) {
  auto* key = static_cast<HybridKey*>(keydata);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  if (p == nullptr) return 1;
  const void* bytes = nullptr;
  std::size_t size = 0;
  if (OSSL_PARAM_get_octet_string_ptr(p, &bytes, &size) != 1 || size != kHybridClientShareSize) {
    raise_bad_share();
    return 0;
  }
  const auto* share = static_cast<const std::uint8_t*>(bytes);
  if (!mlkem_check_encapsulation_key(std::span<const std::uint8_t, kMlkemEncapsulationKeySize>(share, kMlkemEncapsulationKeySize))) {
    raise_bad_share();
    return 0;
  }
  std::memcpy(key->share.data(), share, kHybridClientShareSize);
  key->has_public = true;
  key->decapsulation_key.clear();
  key->x25519_secret.clear();
  return 1;
}

const OSSL_PARAM* km_settable_params(void*) {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

const char* km_query_operation_name(int) { return kHybridGroupName; }

// ---- KEM -----------------------------------------------------------------

struct KemContext {
  HybridKey* key = nullptr;  // borrowed from the EVP_PKEY
};

void* kem_newctx(void*) { return new (std::nothrow) KemContext{}; }
void kem_freectx(void* ctx) { delete static_cast<KemContext*>(ctx); }

int kem_encapsulate_init(void* ctx, void* keydata, const OSSL_PARAM[]) {
  auto* key = static_cast<HybridKey*>(keydata);
  if (key == nullptr || !key->has_public) return 0;
  static_cast<KemContext*>(ctx)->key = key;
  return 1;
}

int kem_decapsulate_init(void* ctx, void* keydata, const OSSL_PARAM[]) {
  auto* key = static_cast<HybridKey*>(keydata);
  if (key == nullptr || !key->has_private()) return 0;
  static_cast<KemContext*>(ctx)->key = key;
  return 1;
}

std::size_t faulted_share_size() {
  switch (share_fault.load()) {
    case testing::ServerShareFault::short_by_one:
      return kHybridServerShareSize - 1;
    case testing::ServerShareFault::long_by_one:
      return kHybridServerShareSize + 1;
    default:
      return kHybridServerShareSize;
  }
}

// The server's start and complete: m from the system generators, ML-KEM
// encapsulation to the client's key, X25519 with the client's part.
int kem_encapsulate(void* ctx, unsigned char* out, std::size_t* outlen, unsigned char* secret,
                    std::size_t* secretlen) {
  const HybridKey* key = static_cast<KemContext*>(ctx)->key;
  const std::size_t share_size = faulted_share_size();
  const std::size_t room = std::max(share_size, kHybridServerShareSize);
  if (out == nullptr || secret == nullptr) {
    if (outlen != nullptr) *outlen = room;
    if (secretlen != nullptr) *secretlen = kHybridSecretSize;
    return 1;
  }
  if (*outlen < room || *secretlen < kHybridSecretSize) return 0;
  auto m = os_random_bytes(random_source(), 32);
  if (!m) {
    raise_no_randomness(m.error());
    return 0;
  }
  MlkemEncapsulation encapsulated =
      mlkem_encaps_internal(std::span<const std::uint8_t, kMlkemEncapsulationKeySize>(key->share.data(), kMlkemEncapsulationKeySize),
                            std::span<const std::uint8_t, 32>(m->data(), 32));
  SecretBytes own_secret;
  std::array<std::uint8_t, kX25519Size> own_public{};
  if (!x25519_pair(own_secret, own_public)) {
    ERR_raise(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  auto shared = x25519_shared(std::span<const std::uint8_t, kX25519Size>(own_secret.data(), kX25519Size),
                              std::span<const std::uint8_t, kX25519Size>(key->share.data() + kMlkemEncapsulationKeySize, kX25519Size));
  if (!shared || all_zero(*shared)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_ECPOINT);
    return 0;
  }
  std::memcpy(out, encapsulated.ciphertext.data(), kMlkemCiphertextSize);
  std::memcpy(out + kMlkemCiphertextSize, own_public.data(), kX25519Size);
  if (share_size > kHybridServerShareSize) out[kHybridServerShareSize] = 0;
  if (share_fault.load() == testing::ServerShareFault::flip_ciphertext_bit) out[100] ^= 0x01;
  std::memcpy(secret, encapsulated.shared_secret.data(), kMlkemSharedSecretSize);
  std::memcpy(secret + kMlkemSharedSecretSize, shared->data(), kX25519Size);
  *outlen = share_size;
  *secretlen = kHybridSecretSize;
  return 1;
}

// The client's complete: exactly 1120 bytes, ML-KEM decapsulation with
// implicit rejection (a tampered ciphertext gives a different secret, never
// an error), then X25519 with the server's part.
int kem_decapsulate(void* ctx, unsigned char* out, std::size_t* outlen, const unsigned char* in, std::size_t inlen) {
  const HybridKey* key = static_cast<KemContext*>(ctx)->key;
  if (inlen != kHybridServerShareSize) {
    raise_bad_share();
    return 0;
  }
  if (out == nullptr) {
    *outlen = kHybridSecretSize;
    return 1;
  }
  if (*outlen < kHybridSecretSize) return 0;
  SecretBytes mlkem_secret =
      mlkem_decaps(std::span<const std::uint8_t, kMlkemDecapsulationKeySize>(key->decapsulation_key.data(), kMlkemDecapsulationKeySize),
                   std::span<const std::uint8_t, kMlkemCiphertextSize>(in, kMlkemCiphertextSize));
  auto shared = x25519_shared(std::span<const std::uint8_t, kX25519Size>(key->x25519_secret.data(), kX25519Size),
                              std::span<const std::uint8_t, kX25519Size>(in + kMlkemCiphertextSize, kX25519Size));
  if (!shared || all_zero(*shared)) {
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_ECPOINT);
    return 0;
  }
  std::memcpy(out, mlkem_secret.data(), kMlkemSharedSecretSize);
  std::memcpy(out + kMlkemSharedSecretSize, shared->data(), kX25519Size);
  *outlen = kHybridSecretSize;
  return 1;
}

// ---- provider ------------------------------------------------------------

const OSSL_DISPATCH keymgmt_functions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<void (*)()>(&km_new)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<void (*)()>(&km_free)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<void (*)()>(&km_has)},
    {OSSL_FUNC_KEYMGMT_GEN_INIT, reinterpret_cast<void (*)()>(&km_gen_init)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, reinterpret_cast<void (*)()>(&km_gen_set_params)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, reinterpret_cast<void (*)()>(&km_gen_settable_params)},
    {OSSL_FUNC_KEYMGMT_GEN, reinterpret_cast<void (*)()>(&km_gen)},
    {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, reinterpret_cast<void (*)()>(&km_gen_cleanup)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<void (*)()>(&km_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<void (*)()>(&km_gettable_params)},
    {OSSL_FUNC_KEYMGMT_SET_PARAMS, reinterpret_cast<void (*)()>(&km_set_params)},
    {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, reinterpret_cast<void (*)()>(&km_settable_params)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<void (*)()>(&km_query_operation_name)},
    {0, nullptr},
};

const OSSL_DISPATCH kem_functions[] = {
    {OSSL_FUNC_KEM_NEWCTX, reinterpret_cast<void (*)()>(&kem_newctx)},
    {OSSL_FUNC_KEM_FREECTX, reinterpret_cast<void (*)()>(&kem_freectx)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, reinterpret_cast<void (*)()>(&kem_encapsulate_init)},
    {OSSL_FUNC_KEM_ENCAPSULATE, reinterpret_cast<void (*)()>(&kem_encapsulate)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, reinterpret_cast<void (*)()>(&kem_decapsulate_init)},
    {OSSL_FUNC_KEM_DECAPSULATE, reinterpret_cast<void (*)()>(&kem_decapsulate)},
    {0, nullptr},
};

const OSSL_ALGORITHM keymgmt_algorithms[] = {
    {kHybridGroupName, "provider=zor-hybrid", keymgmt_functions, "X25519 and ML-KEM-768 hybrid"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kem_algorithms[] = {
    {kHybridGroupName, "provider=zor-hybrid", kem_functions, "X25519 and ML-KEM-768 hybrid"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* provider_query(void*, int operation, int* no_cache) {
  *no_cache = 0;
  switch (operation) {
    case OSSL_OP_KEYMGMT:
      return keymgmt_algorithms;
    case OSSL_OP_KEM:
      return kem_algorithms;
    default:
      return nullptr;
  }
}

// The group as TLS sees it: TLS 1.3 only, never DTLS, a KEM.
unsigned int group_id = kHybridGroupId;
unsigned int group_security_bits = 192;
unsigned int group_is_kem = 1;
int group_min_tls = TLS1_3_VERSION;
int group_max_tls = 0;
int group_min_dtls = -1;
int group_max_dtls = -1;
char group_name[] = "X25519MLKEM768";

const OSSL_PARAM group_params[] = {
    OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, group_name, sizeof group_name - 1),
    OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, group_name, sizeof group_name - 1),
    OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, group_name, sizeof group_name - 1),
    OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &group_id),
    OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &group_security_bits),
    OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &group_min_tls),
    OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &group_max_tls),
    OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &group_min_dtls),
    OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &group_max_dtls),
    OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &group_is_kem),
    OSSL_PARAM_END,
};

int provider_capabilities(void*, const char* capability, OSSL_CALLBACK* callback, void* argument) {
  if (std::strcmp(capability, "TLS-GROUP") == 0) return callback(group_params, argument);
  return 1;
}

const OSSL_DISPATCH provider_functions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(&provider_query)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, reinterpret_cast<void (*)()>(&provider_capabilities)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  initialisations.fetch_add(1);
  *out = provider_functions;
  *provctx = nullptr;
  return 1;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool apply_lists(SSL_CTX* context) {
  return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_ciphersuites(context, kTls13CipherSuites) == 1 &&
         SSL_CTX_set_cipher_list(context, kTls12CipherList) == 1 &&
         SSL_CTX_set1_groups_list(context, kTlsGroups) == 1 &&
         SSL_CTX_set1_sigalgs_list(context, kTlsSignatureSchemes) == 1;
}

}  // namespace

void install_tls_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading any provider by hand stops OpenSSL from loading "default" by
    // itself, so it is loaded here too. Neither is ever unloaded.
    // The handles are let go when OpenSSL cleans up at exit.
    static OSSL_PROVIDER* default_provider = nullptr;
    static OSSL_PROVIDER* hybrid_provider = nullptr;
    if (OSSL_PROVIDER_add_builtin(nullptr, kHybridProviderName, &provider_init) != 1) return;
    default_provider = OSSL_PROVIDER_load(nullptr, "default");
    hybrid_provider = OSSL_PROVIDER_load(nullptr, kHybridProviderName);
    OPENSSL_atexit([] {
      if (hybrid_provider != nullptr) OSSL_PROVIDER_unload(hybrid_provider);
      if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
    });
    installed.store(default_provider != nullptr && hybrid_provider != nullptr);
  });
}

bool tls_crypto_provider_installed() { return installed.load(); }
std::size_t tls_crypto_provider_initialisations() { return initialisations.load(); }

SslContext tls_client_context() {
  install_tls_crypto_provider();
  SslContext context(SSL_CTX_new(TLS_client_method()));
  if (!context || !apply_lists(context.get())) return nullptr;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(context.get()) != 1) return nullptr;
  return context;
}

bool tls_client_prepare(SSL* connection, const std::string& host) {
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM* check = SSL_get0_param(connection);
    return X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1;
  }
  return SSL_set_tlsext_host_name(connection, host.c_str()) == 1 && SSL_set1_host(connection, host.c_str()) == 1;
}

SslContext tls_test_server_context(const std::string& certificate_chain_pem, const std::string& private_key_pem) {
  install_tls_crypto_provider();
  SslContext context(SSL_CTX_new(TLS_server_method()));
  if (!context || !apply_lists(context.get())) return nullptr;
  SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
  BIO* chain = BIO_new_mem_buf(certificate_chain_pem.data(), static_cast<int>(certificate_chain_pem.size()));
  bool loaded = chain != nullptr;
  bool first = true;
  while (loaded) {
    X509* certificate = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    loaded = first ? SSL_CTX_use_certificate(context.get(), certificate) == 1
                   : SSL_CTX_add_extra_chain_cert(context.get(), certificate) == 1;
    if (first || !loaded) X509_free(certificate);
    first = false;
  }
  ERR_clear_error();
  BIO_free(chain);
  BIO* key_text = BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size()));
  EVP_PKEY* key = key_text != nullptr ? PEM_read_bio_PrivateKey(key_text, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(key_text);
  loaded = loaded && !first && key != nullptr && SSL_CTX_use_PrivateKey(context.get(), key) == 1 &&
           SSL_CTX_check_private_key(context.get()) == 1;
  EVP_PKEY_free(key);
  if (!loaded) return nullptr;
  return context;
}

std::uint16_t tls_negotiated_group(SSL* connection) {
  const int nid = SSL_get_negotiated_group(connection);
  if (nid <= 0) return 0;
  // OpenSSL names a group it has no NID for by its code point and this mark.
  if ((nid & TLSEXT_nid_unknown) != 0) return static_cast<std::uint16_t>(nid & 0xFFFF);
  struct Named {
    int nid;
    std::uint16_t id;
  };
  static constexpr Named known[] = {
      {NID_X25519, 0x001D}, {NID_X9_62_prime256v1, 0x0017}, {NID_secp384r1, 0x0018}, {NID_secp521r1, 0x0019},
      {NID_X448, 0x001E},
  };
  for (const Named& entry : known) {
    if (entry.nid == nid) return entry.id;
  }
  return 0;
}

namespace testing {

void set_tls_random_source(platform::Random* random) { random_override.store(random); }
void set_server_share_fault(ServerShareFault fault) { share_fault.store(fault); }
std::size_t hybrid_key_object_size() { return sizeof(HybridKey); }

}  // namespace testing

}  // namespace zor::infra::vault_crypto
