// The hybrid group in real handshakes: our client set-up against the test
// server set-up, against Node's HTTPS server (whose OpenSSL lacks the group)
// and `openssl s_server -tls1_2`; the ClientHello as sent; the server role
// against tampered shares; the install's once-only registration; random
// failures and wiping.
#include "infra/vault-crypto/tls_hybrid.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/tests/tls_harness.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "infra/vault-crypto/tests/wipe_watch.h"
#include "tests/support/build_paths.h"

namespace zor::infra::vault_crypto {
namespace {

using testing::client_fetch;
using testing::holds;
using testing::OneConnectionServer;
using testing::ServerShareFault;

const testing::TestCertificates& certificates() {
  static const testing::TestCertificates made = [] {
    // A peer that hangs up while a side still writes must fail that write,
    // not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    testing::TestCertificates c = testing::make_test_certificates();
    testing::trust_through_environment(c);
    return c;
  }();
  return made;
}

SslContext server_context() {
  return tls_test_server_context(certificates().leaf_pem, certificates().leaf_key_pem);
}

struct FaultReset {
  ~FaultReset() {
    testing::set_server_share_fault(ServerShareFault::none);
    testing::set_tls_random_source(nullptr);
  }
};

// Generators that fail for draws of one size (both of them), so a test can
// fail ML-KEM's key generation (64 bytes) or encapsulation (32) alone.
class FailingRandom final : public platform::Random {
 public:
  explicit FailingRandom(std::size_t failing_size) : failing_size_(failing_size) {}
  platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    if (bytes.size() == failing_size_) return {platform::nt_status::unsuccessful};
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return bytes.size() != failing_size_; }
  std::optional<std::string> status_description(platform::NtStatus) const override {
    return "{Operation Failed} The requested operation was unsuccessful.";
  }

 private:
  std::size_t failing_size_;
};

int count_loaded(const char* name) {
  struct Count {
    const char* name;
    int n;
  } count{name, 0};
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER* provider, void* argument) {
        auto* c = static_cast<Count*>(argument);
        if (std::strcmp(OSSL_PROVIDER_get0_name(provider), c->name) == 0) ++c->n;
        return 1;
      },
      &count);
  return count.n;
}

// First in the file: in a fresh process, the racing installs are the first.
TEST(TlsProviderInstall, RacingAndRepeatedInstallsRegisterOnce) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      install_tls_crypto_provider();
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  install_tls_crypto_provider();
  EXPECT_TRUE(tls_crypto_provider_installed());
  EXPECT_EQ(tls_crypto_provider_initialisations(), 1u);
  EXPECT_EQ(count_loaded(kHybridProviderName), 1);
  EXPECT_EQ(count_loaded("default"), 1);
}

TEST(TlsHybridHandshake, OurClientAndServerAgreeOnTheHybridGroup) {
  auto context = server_context();
  ASSERT_TRUE(context);
  OneConnectionServer server(context.get());
  const auto client = client_fetch(server.port());
  const auto& served = server.finish();
  ASSERT_TRUE(client.completed);
  EXPECT_EQ(client.group, kHybridGroupId);
  EXPECT_EQ(client.version, TLS1_3_VERSION);
  EXPECT_EQ(client.client_hellos, 1);
  EXPECT_NE(client.page.find("hybrid"), std::string::npos);
  EXPECT_TRUE(served.completed);
  EXPECT_EQ(served.group, kHybridGroupId);
}

TEST(TlsHybridHandshake, TamperedServerSharesFailTheClient) {
  FaultReset reset;
  auto context = server_context();
  ASSERT_TRUE(context);
  struct Case {
    ServerShareFault fault;
    bool bad_key_share;  // refused when the share arrives
  };
  for (const Case& c : {Case{ServerShareFault::short_by_one, true}, Case{ServerShareFault::long_by_one, true},
                        Case{ServerShareFault::flip_ciphertext_bit, false}}) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    testing::set_server_share_fault(c.fault);
    OneConnectionServer server(context.get());
    const auto client = client_fetch(server.port());
    server.finish();
    EXPECT_FALSE(client.completed);
    EXPECT_EQ(holds(client.errors, ERR_LIB_SSL, SSL_R_BAD_KEY_SHARE), c.bad_key_share);
    if (!c.bad_key_share) {
      // Decapsulation answered the implicit-rejection secret: the keys differ
      // and the first record under them (before the Finished check
      // completes) does not authenticate.
      EXPECT_TRUE(holds(client.errors, ERR_LIB_SSL, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC));
    }
  }
}

TEST(TlsClientHello, OffersTheHybridGroupFirstWithOneShareAndTheListsInOrder) {
  certificates();
  const auto record = testing::capture_client_hello();
  ASSERT_TRUE(record);
  const auto hello = testing::parse_client_hello(*record);
  ASSERT_TRUE(hello);
  const std::vector<std::uint16_t> suites = {0x1302, 0x1301, 0x1303, 0xC02C, 0xC02B,
                                             0xCCA9, 0xC030, 0xC02F, 0xCCA8, 0x00FF};
  EXPECT_EQ(hello->cipher_suites, suites);  // the last one is OpenSSL's renegotiation signal
  ASSERT_NE(hello->extension(10), nullptr);
  EXPECT_EQ(testing::u16_list(*hello->extension(10)), (std::vector<std::uint16_t>{0x11EC, 0x001D, 0x0017, 0x0018}));
  ASSERT_NE(hello->extension(13), nullptr);
  EXPECT_EQ(testing::u16_list(*hello->extension(13)),
            (std::vector<std::uint16_t>{0x0503, 0x0403, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401}));
  ASSERT_NE(hello->extension(51), nullptr);
  const auto shares = testing::key_shares(*hello->extension(51));
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].first, 0x11EC);
  EXPECT_EQ(shares[0].second.size(), 1216u);
}

// The server role, fed our own ClientHello with its share changed.
TEST(TlsServerRole, RefusesSharesOfTheWrongSizeOrWithAnOversizedCoefficient) {
  certificates();
  const auto record = testing::capture_client_hello();
  ASSERT_TRUE(record);
  const auto original = testing::parse_client_hello(*record);
  ASSERT_TRUE(original);
  const auto share = testing::key_shares(*original->extension(51)).at(0).second;
  auto shortened = share;
  shortened.pop_back();
  auto lengthened = share;
  lengthened.push_back(0);
  auto oversized = share;  // the first coefficient: 0xFFF = 4095
  oversized[0] = 0xFF;
  oversized[1] |= 0x0F;
  auto at_modulus = share;  // the second coefficient: 3329 = 0xD01
  at_modulus[1] = static_cast<std::uint8_t>((at_modulus[1] & 0x0F) | 0x10);
  at_modulus[2] = 0xD0;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> share;
    bool refused;
  };
  const Case cases[] = {{"as sent", share, false},
                        {"1215 bytes", shortened, true},
                        {"1217 bytes", lengthened, true},
                        {"coefficient 4095", oversized, true},
                        {"coefficient 3329", at_modulus, true}};
  auto context = server_context();
  ASSERT_TRUE(context);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hello = *original;
    *hello.extension(51) = testing::key_share_extension({{0x11EC, c.share}});
    const auto sent = testing::client_hello_record(hello);
    OneConnectionServer server(context.get());
    const int socket = testing::connect_loopback(server.port());
    ASSERT_GE(socket, 0);
    ASSERT_EQ(::send(socket, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    std::uint8_t answer[16] = {};
    const ssize_t got = ::recv(socket, answer, sizeof answer, MSG_WAITALL);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    const auto& served = server.finish();
    ASSERT_GE(got, 7);
    if (c.refused) {
      EXPECT_EQ(answer[0], 0x15);  // an alert
      EXPECT_EQ(answer[5], 2);     // fatal
      EXPECT_EQ(answer[6], 47);    // illegal_parameter
      EXPECT_TRUE(holds(served.errors, ERR_LIB_SSL, SSL_R_BAD_KEY_SHARE));
    } else {
      EXPECT_EQ(answer[0], 0x16);  // the ServerHello
      EXPECT_FALSE(holds(served.errors, ERR_LIB_SSL, SSL_R_BAD_KEY_SHARE));
    }
  }
}

TEST(TlsHybridRandomness, FailingGeneratorsFailTheHandshakeWithTheRandomError) {
  FaultReset reset;
  auto context = server_context();
  ASSERT_TRUE(context);
  // 64 bytes: the client's d ‖ z; 32 bytes: the server's m.
  for (const std::size_t failing : {std::size_t{64}, std::size_t{32}}) {
    SCOPED_TRACE(failing);
    FailingRandom random(failing);
    testing::set_tls_random_source(&random);
    OneConnectionServer server(context.get());
    const auto client = client_fetch(server.port());
    const auto& served = server.finish();
    EXPECT_FALSE(client.completed);
    EXPECT_FALSE(served.completed);
    const auto& failed_side = failing == 64 ? client.errors : served.errors;
    EXPECT_TRUE(holds(failed_side, ERR_LIB_RAND, RAND_R_ERROR_RETRIEVING_ENTROPY));
    if (failing == 64) {
      EXPECT_EQ(client.client_hellos, 0);
    }
    testing::set_tls_random_source(nullptr);
  }
}

TEST(TlsHybridWipe, KeyObjectsAndTheirSecretsAreWipedWhenFreed) {
  auto context = server_context();
  ASSERT_TRUE(context);
  auto client_context = tls_client_context();
  ASSERT_TRUE(client_context);
  testing::WipeWatch watch;
  {
    OneConnectionServer server(context.get());
    const auto client = client_fetch(server.port(), client_context.get());
    server.finish();
    ASSERT_TRUE(client.completed);
  }
  EXPECT_TRUE(watch.released_size(testing::hybrid_key_object_size()));
  EXPECT_TRUE(watch.released_size(kMlkemDecapsulationKeySize));
  EXPECT_EQ(watch.dirty(), 0u);
}

// ---- outside peers -----------------------------------------------------------

struct Spawned {
  FILE* pipe = nullptr;
  std::string first_line;
};

Spawned spawn(const std::string& command) {
  Spawned spawned;
  spawned.pipe = ::popen(command.c_str(), "r");
  if (spawned.pipe == nullptr) return spawned;
  char line[512];
  while (std::fgets(line, sizeof line, spawned.pipe) != nullptr) {
    spawned.first_line = line;
    if (!spawned.first_line.empty()) break;
  }
  return spawned;
}

struct PemFiles {
  std::filesystem::path certificate = testing::write_temporary("zor-test-leaf", certificates().leaf_pem);
  std::filesystem::path key = testing::write_temporary("zor-test-leaf-key", certificates().leaf_key_pem);
  ~PemFiles() {
    std::filesystem::remove(certificate);
    std::filesystem::remove(key);
  }
};

// Node 20's HTTPS server does not know the group: it asks again for X25519
// and the handshake completes there.
TEST(TlsOutsidePeers, NodeServerRetriesToX25519) {
  PemFiles files;
  const std::string command = "node '" + std::string(zor::build_paths::peers_dir) + "/tls_plain_server.mjs' '" + files.certificate.string() +
                              "' '" + files.key.string() + "'";
  Spawned node = spawn(command);
  ASSERT_NE(node.pipe, nullptr);
  const int port = std::atoi(node.first_line.c_str());
  ASSERT_GT(port, 0) << node.first_line;
  const auto client = client_fetch(static_cast<std::uint16_t>(port), nullptr, "localhost");
  ::pclose(node.pipe);
  ASSERT_TRUE(client.completed);
  EXPECT_EQ(client.client_hellos, 2);  // the second after the HelloRetryRequest
  EXPECT_EQ(client.group, 0x001D);
  EXPECT_EQ(client.version, TLS1_3_VERSION);
  EXPECT_NE(client.page.find("plain"), std::string::npos);
}

TEST(TlsOutsidePeers, OpensslTls12ServerNeverUsesTheHybridGroup) {
  PemFiles files;
  std::uint16_t port = 0;
  ::close(testing::listen_loopback(port));
  const std::string command = "timeout 20 openssl s_server -tls1_2 -naccept 1 -www -accept 127.0.0.1:" +
                              std::to_string(port) + " -cert '" + files.certificate.string() + "' -key '" +
                              files.key.string() + "' 2>&1";
  Spawned server = spawn(command);
  ASSERT_NE(server.pipe, nullptr);
  // It prints ACCEPT once it listens.
  char line[512];
  while (server.first_line.rfind("ACCEPT", 0) != 0 && std::fgets(line, sizeof line, server.pipe) != nullptr) {
    server.first_line = line;
  }
  ASSERT_EQ(server.first_line.rfind("ACCEPT", 0), 0u) << server.first_line;
  const auto client = client_fetch(port);
  ::pclose(server.pipe);
  ASSERT_TRUE(client.completed);
  EXPECT_EQ(client.version, TLS1_2_VERSION);
  EXPECT_NE(client.group, kHybridGroupId);
  EXPECT_EQ(client.group, 0x001D);
}

// The units of one test program each trust their own CA through the
// environment: a later one must not take the trust from an earlier one.
TEST(TestCertificateAuthority, EachCaTrustedThroughTheEnvironmentStaysTrusted) {
  const testing::TestCertificates first = testing::make_test_certificates();
  const testing::TestCertificates second = testing::make_test_certificates();
  const testing::TestCertificates stranger = testing::make_test_certificates();
  testing::trust_through_environment(first);
  const std::filesystem::path roots = testing::trust_through_environment(second);
  ASSERT_STREQ(std::getenv("SSL_CERT_FILE"), roots.c_str());
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_load_file(store, roots.c_str()), 1);
  const auto verifies = [store](const std::string& leaf_pem) {
    BIO* text = BIO_new_mem_buf(leaf_pem.data(), static_cast<int>(leaf_pem.size()));
    X509* leaf = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    const bool verified = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_free(leaf);
    BIO_free(text);
    return verified;
  };
  EXPECT_TRUE(verifies(first.leaf_pem));
  EXPECT_TRUE(verifies(second.leaf_pem));
  EXPECT_FALSE(verifies(stranger.leaf_pem));
  X509_STORE_free(store);
}

}  // namespace
}  // namespace zor::infra::vault_crypto
