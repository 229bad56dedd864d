// The connect request's parts and the reading of the service's answers.
#include "infra/device-core/connect.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "common/sha256.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"

#include "common/base64.h"
#include "tests/support/build_paths.h"

namespace zor::infra::device_core {
namespace {

// RFC 8032's first test key.
const std::uint8_t kSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

class TestSigner final : public DeviceSigner {
 public:
  TestSigner() : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, 32)) {}
  ~TestSigner() override { EVP_PKEY_free(key_); }
  std::vector<std::uint8_t> public_key() const override {
    std::vector<std::uint8_t> out(32);
    std::size_t size = 32;
    EVP_PKEY_get_raw_public_key(key_, out.data(), &size);
    return out;
  }
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const override {
    std::array<std::uint8_t, 64> out{};
    std::size_t size = 64;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, out.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(context);
    return out;
  }
  bool verifies(const std::string& text, const std::vector<std::uint8_t>& signature) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_);
    const bool ok = EVP_DigestVerify(context, signature.data(), signature.size(),
                                     reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
  }

 private:
  EVP_PKEY* key_;
};

class CountingRandom final : public platform::Random {
 public:
  bool fail = false;
  int draws = 0;
  platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
    ++draws;
    if (fail) return {platform::nt_status::unsuccessful};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next_++);
    return {};
  }
  bool rtl_gen_random(std::span<std::uint8_t>) override { return !fail; }
  std::optional<std::string> status_description(platform::NtStatus) const override {
    return "{Operation Failed} The requested operation was unsuccessful.";
  }

 private:
  int next_ = 1;
};

std::vector<std::uint8_t> from_base64url(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

TEST(ConnectRequest, HeaderBodyAndSignatureOverTheExactSignedText) {
  TestSigner signer;
  CountingRandom random;
  ManualClock clock(std::chrono::sys_seconds{std::chrono::seconds{1'767'225'600}});
  const auto request = build_connect_request("https://vorn.test", signer, "c-1", Json{{"machine", nullptr}}, clock, random);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->url, "https://vorn.test/api/devices/connect");
  EXPECT_EQ(request->body, R"({"machine":null})");
  EXPECT_EQ(request->body.size(), 16u);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(request->authorization, parts,
                               std::regex(R"(VornDevice c-1\.(\d+)\.([A-Za-z0-9_-]{22})\.([A-Za-z0-9_-]{86}))")))
      << request->authorization;
  EXPECT_EQ(parts[1], "1767225600");
  EXPECT_EQ(from_base64url(parts[2]).size(), 16u);
  // The digest of those 16 bytes, from sha256sum.
  const std::string expected_text = "c-1\n1767225600\n" + parts[2].str() +
                                    "\n86552db17414f9af24bb24b19c6ab1f745c741529b91a10337d002a2b522a435";
  EXPECT_TRUE(signer.verifies(expected_text, from_base64url(parts[3])));
}

TEST(ConnectRequest, TwoRequestsInOneSecondShareTheTimeNotTheNonce) {
  TestSigner signer;
  CountingRandom random;
  ManualClock clock(std::chrono::sys_seconds{std::chrono::seconds{1'767'225'600}});
  const auto first = build_connect_request("https://vorn.test", signer, "c-1", Json{{"machine", "m"}}, clock, random);
  clock.advance(std::chrono::milliseconds(999));
  const auto second = build_connect_request("https://vorn.test", signer, "c-1", Json{{"machine", "m"}}, clock, random);
  ASSERT_TRUE(first && second);
  const auto split = [](const std::string& header) {
    std::vector<std::string> pieces;
    std::size_t at = header.find(' ') + 1;
    for (std::size_t dot; (dot = header.find('.', at)) != std::string::npos; at = dot + 1) pieces.push_back(header.substr(at, dot - at));
    pieces.push_back(header.substr(at));
    return pieces;
  };
  const auto a = split(first->authorization);
  const auto b = split(second->authorization);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_NE(a[2], b[2]);
  EXPECT_NE(a[3], b[3]);
}

TEST(ConnectRequest, AClockBefore1970OrNoRandomnessSendsNothing) {
  TestSigner signer;
  CountingRandom random;
  ManualClock clock;
  clock.set_wall(std::chrono::sys_seconds{std::chrono::seconds{-1}});
  const auto early = build_connect_request("https://vorn.test", signer, "c-1", Json{{"machine", nullptr}}, clock, random);
  EXPECT_EQ(early.error(), (ConnectError{ConnectError::Kind::failed, kClockBefore1970}));
  EXPECT_EQ(random.draws, 0);
  clock.set_wall(std::chrono::sys_seconds{std::chrono::seconds{1}});
  random.fail = true;
  const auto none = build_connect_request("https://vorn.test", signer, "c-1", Json{{"machine", nullptr}}, clock, random);
  EXPECT_EQ(none.error().message, "no randomness: {Operation Failed} The requested operation was unsuccessful.");
}

TEST(ConnectAnswer, Table) {
  using Kind = ConnectError::Kind;
  struct Case {
    unsigned status;
    const char* body;
    std::optional<Connection> connection;
    ConnectError error;
  };
  const Case cases[] = {
      {200, R"({"hostUrl":"https://hub.test","grant":"g","storageHost":"files.test"})",
       Connection{"https://hub.test", "g", "files.test"}, {}},
      {200, R"({"hostUrl":"https://hub.test","grant":"g"})", Connection{"https://hub.test", "g", std::nullopt}, {}},
      {200, R"({"hostUrl":"https://hub.test","grant":"g","storageHost":null,"other":1})",
       Connection{"https://hub.test", "g", std::nullopt}, {}},
      {200, R"({"hostUrl":"https://hub.test"})", std::nullopt, {Kind::failed, "Vorn's answer: missing field `grant`"}},
      {200, R"({"hostUrl":"h","grant":"g","storageHost":5})", std::nullopt,
       {Kind::failed, "Vorn's answer: `storageHost` is neither a string nor null"}},
      {200, "not json", std::nullopt, {Kind::failed, "Vorn's answer: expected an object"}},
      {403, R"({"error":"this computer isn't paired to an account"})", std::nullopt, {Kind::not_paired, ""}},
      {403, R"({"error":"signature expired"})", std::nullopt, {Kind::failed, "signature expired"}},
      {403, R"({"error":"Isn't Paired"})", std::nullopt, {Kind::failed, "Isn't Paired"}},
      {500, "<html>oops</html>", std::nullopt, {Kind::failed, "status 500"}},
      {201, R"({"error":"created, oddly"})", std::nullopt, {Kind::failed, "created, oddly"}},
      {201, R"({"hostUrl":"h","grant":"g"})", std::nullopt, {Kind::failed, "status 201"}},
      {502, R"({"error":7})", std::nullopt, {Kind::failed, "status 502"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_connect_answer(c.status, c.body);
    if (c.connection) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, *c.connection);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}


// ---- against the stand-in service (Node, HTTPS, a throw-away CA) -------------

struct Peer {
  FILE* pipe = nullptr;
  std::uint16_t port = 0;
  std::filesystem::path folder;
  ~Peer() {
    if (pipe != nullptr) ::pclose(pipe);
    std::filesystem::remove_all(folder);
  }
};

// Starts tests/peers/device_service.mjs with `answers`, knowing computer
// "c-1" by the test key.
std::unique_ptr<Peer> start_service(const Json& answers, int requests) {
  static const auto certificates = [] {
    ::signal(SIGPIPE, SIG_IGN);
    auto made = vault_crypto::testing::make_test_certificates();
    vault_crypto::testing::trust_through_environment(made);
    return made;
  }();
  auto peer = std::make_unique<Peer>();
  peer->folder = std::filesystem::temp_directory_path() / ("zor-device-service-" + std::to_string(::getpid()));
  std::filesystem::create_directories(peer->folder);
  std::ofstream(peer->folder / "cert.pem") << certificates.leaf_pem;
  std::ofstream(peer->folder / "key.pem") << certificates.leaf_key_pem;
  TestSigner signer;
  Json config = {{"cert", (peer->folder / "cert.pem").string()},
                 {"key", (peer->folder / "key.pem").string()},
                 {"computers", {{"c-1", hex_lower(signer.public_key())}}},
                 {"answers", answers},
                 {"requests", requests}};
  std::ofstream(peer->folder / "config.json") << config.dump();
  const std::string command = "node '" + std::string(zor::build_paths::peers_dir) + "/device_service.mjs' '" + (peer->folder / "config.json").string() + "'";
  peer->pipe = ::popen(command.c_str(), "r");
  char line[64] = {};
  if (peer->pipe != nullptr && std::fgets(line, sizeof line, peer->pipe) != nullptr) {
    peer->port = static_cast<std::uint16_t>(std::atoi(line));
  }
  return peer;
}

std::expected<Connection, ConnectError> connect_once(const std::string& base, const std::string& computer = "c-1") {
  boost::asio::io_context io;
  static CountingRandom random;  // one generator: every nonce differs
  auto http = std::make_shared<HttpClient>();
  auto outcome = boost::asio::co_spawn(
      io, device_connect(base, std::make_shared<TestSigner>(), http, computer, Json{{"machine", nullptr}}, system_clock(), random),
      boost::asio::use_future);
  io.run();
  return outcome.get();
}

TEST(DeviceConnect, TheServiceVerifiesOurProofAndItsAnswersAreRead) {
  const Json answers = Json::array({
      {{"status", 200}, {"body", R"({"hostUrl":"https://hub.test","grant":"g1","storageHost":"files.test"})"}},
      {{"status", 403}, {"body", R"({"error":"this computer isn't paired to an account"})"}},
  });
  auto peer = start_service(answers, 3);
  ASSERT_GT(peer->port, 0);
  const std::string base = "https://localhost:" + std::to_string(peer->port);
  const auto first = connect_once(base);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, (Connection{"https://hub.test", "g1", "files.test"}));
  // The second request carries a fresh nonce and passes too.
  EXPECT_EQ(connect_once(base).error(), (ConnectError{ConnectError::Kind::not_paired, ""}));
  // An id the service does not know: its refusal's text.
  EXPECT_EQ(connect_once(base, "c-2").error().message, "unknown computer");
}

TEST(DeviceConnect, NoUrlOrAClosedPortCannotReachTheService) {
  EXPECT_EQ(connect_once("not a url").error().message, kUnreachable);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  EXPECT_EQ(connect_once("https://127.0.0.1:" + std::to_string(port)).error().message, kUnreachable);
}

}  // namespace
}  // namespace zor::infra::device_core
