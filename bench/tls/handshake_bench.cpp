// Full TLS 1.3 handshakes in memory (a BIO pair, no session reuse): the
// program's client set-up offering X25519MLKEM768 against the test server
// set-up, and the same client set-up limited to X25519. Both verify the
// server's P-256 certificate against a throw-away CA. The hybrid may cost
// at most 30 % more time per handshake than X25519 alone.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "infra/vault-crypto/tls_hybrid.h"

namespace {

namespace vc = zor::infra::vault_crypto;

struct Contexts {
  vc::SslContext server;
  vc::SslContext hybrid_client;
  vc::SslContext x25519_client;
};

Contexts& contexts() {
  static Contexts made = [] {
    vc::install_tls_crypto_provider();
    const auto certificates = vc::testing::make_test_certificates();
    vc::testing::trust_through_environment(certificates);
    Contexts c{vc::tls_test_server_context(certificates.leaf_pem, certificates.leaf_key_pem),
               vc::tls_client_context(), vc::tls_client_context()};
    if (!c.server || !c.hybrid_client || !c.x25519_client ||
        SSL_CTX_set1_groups_list(c.x25519_client.get(), "X25519") != 1) {
      std::abort();
    }
    return c;
  }();
  return made;
}

// One handshake; false when it fails or does not end.
bool handshake(SSL_CTX* client_context, SSL_CTX* server_context, std::uint16_t expected_group) {
  SSL* client = SSL_new(client_context);
  SSL* server = SSL_new(server_context);
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  vc::tls_client_prepare(client, "localhost");
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false;
  bool server_done = false;
  for (int turn = 0; turn < 16 && !(client_done && server_done); ++turn) {
    if (!client_done) {
      const int r = SSL_do_handshake(client);
      if (r == 1) client_done = true;
      else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ) break;
    }
    if (!server_done) {
      const int r = SSL_do_handshake(server);
      if (r == 1) server_done = true;
      else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ) break;
    }
  }
  const bool ok = client_done && server_done && vc::tls_negotiated_group(client) == expected_group;
  SSL_free(client);
  SSL_free(server);
  return ok;
}

void BM_HandshakeHybrid(benchmark::State& state) {
  Contexts& c = contexts();
  for (auto _ : state) {
    if (!handshake(c.hybrid_client.get(), c.server.get(), vc::kHybridGroupId)) {
      state.SkipWithError("the handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandshakeHybrid)->Unit(benchmark::kMicrosecond);

void BM_HandshakeX25519(benchmark::State& state) {
  Contexts& c = contexts();
  for (auto _ : state) {
    if (!handshake(c.x25519_client.get(), c.server.get(), 0x001D)) {
      state.SkipWithError("the handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandshakeX25519)->Unit(benchmark::kMicrosecond);

}  // namespace
