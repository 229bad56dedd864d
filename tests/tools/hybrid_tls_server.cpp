// A loopback TLS 1.3 server on the test server set-up, for outside clients
// (a browser) to check the hybrid group against: it makes a throw-away
// certificate, prints "port N", then for every connection the negotiated
// group ("group 0x11ec") or "failed: " and OpenSSL's reason, and answers a
// fixed page. It ends after 120 s in any case.
//
//   hybrid_tls_server [--fault short|long|flip]
//
// --fault changes the server share it sends: one byte short, one byte long,
// or one bit of the ML-KEM ciphertext flipped.
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "infra/vault-crypto/tests/tls_harness.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "infra/vault-crypto/tls_hybrid.h"

namespace vc = zor::infra::vault_crypto;

int main(int argc, char** argv) {
  ::alarm(120);
  ::signal(SIGPIPE, SIG_IGN);
  vc::testing::ServerShareFault fault = vc::testing::ServerShareFault::none;
  if (argc == 3 && std::string_view(argv[1]) == "--fault") {
    const std::string_view which = argv[2];
    if (which == "short") fault = vc::testing::ServerShareFault::short_by_one;
    else if (which == "long") fault = vc::testing::ServerShareFault::long_by_one;
    else if (which == "flip") fault = vc::testing::ServerShareFault::flip_ciphertext_bit;
    else argc = 0;
  }
  if (argc != 1 && argc != 3) {
    std::fputs("usage: hybrid_tls_server [--fault short|long|flip]\n", stderr);
    return 2;
  }
  vc::install_tls_crypto_provider();
  vc::testing::set_server_share_fault(fault);
  const auto certificates = vc::testing::make_test_certificates();
  auto context = vc::tls_test_server_context(certificates.leaf_pem, certificates.leaf_key_pem);
  if (!context) {
    std::fputs("hybrid_tls_server: the test certificate does not load\n", stderr);
    return 1;
  }
  std::uint16_t port = 0;
  const int listener = vc::testing::listen_loopback(port);
  std::printf("port %u\n", port);
  std::fflush(stdout);
  while (true) {
    const int socket = ::accept(listener, nullptr, nullptr);
    if (socket < 0) continue;
    vc::testing::bound_waits(socket);
    SSL* connection = SSL_new(context.get());
    SSL_set_fd(connection, socket);
    if (SSL_accept(connection) == 1) {
      std::printf("group 0x%04x\n", vc::tls_negotiated_group(connection));
      char request[8192];
      SSL_read(connection, request, sizeof request);
      SSL_write(connection, vc::testing::kFixedPage, sizeof vc::testing::kFixedPage - 1);
      SSL_shutdown(connection);
    } else {
      const unsigned long code = ERR_peek_last_error();
      std::printf("failed: %s\n", code != 0 ? ERR_reason_error_string(code) : "connection closed");
    }
    std::fflush(stdout);
    ERR_clear_error();
    SSL_free(connection);
    ::close(socket);
  }
}
