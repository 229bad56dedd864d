// The held files server against the stand-in service's pass procedure and
// its storage side (tests/peers/device_hub.mjs, the storage served by the
// npm package `send` over HTTPS with the tests' CA).

#include "src/files/held_files.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "src/files/tests/support.h"
#include "src/tests/hub_peer.h"

namespace zor::app::files {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::read_file;
using testing::run;
using testing_support::HubPeer;

struct HeldCertificates {
  infra::vault_crypto::testing::TestCertificates trusted = infra::vault_crypto::testing::make_test_certificates();
  fs::path cert;
  fs::path key;
  HeldCertificates() {
    infra::vault_crypto::testing::trust_through_environment(trusted);
    cert = infra::vault_crypto::testing::write_temporary("held-cert", trusted.leaf_pem);
    key = infra::vault_crypto::testing::write_temporary("held-key", trusted.leaf_key_pem);
  }
  Json tls() const { return Json{{"cert", cert.string()}, {"key", key.string()}}; }
};

const HeldCertificates& held_certificates() {
  static const HeldCertificates made;
  return made;
}

// Sets VORN_APP_URL for one scope.
struct ServiceAt {
  explicit ServiceAt(const std::string& base) { ::setenv("VORN_APP_URL", base.c_str(), 1); }
  ~ServiceAt() { ::unsetenv("VORN_APP_URL"); }
};

// Every secret value carries this marker; no log line, answer or error
// text may hold it.
constexpr char kMarker[] = "SECRETMARK";
const std::string kToken = std::string("token-a-") + kMarker;
const std::string kOtherToken = std::string("token-b-") + kMarker;

Json folder(const std::string& path, const std::string& tag) {
  return {{"path", path},
          {"policy", "policy-" + tag + "-" + kMarker},
          {"signature", "sig-" + tag + "-" + kMarker},
          {"keyPairId", "kp-" + tag + "-" + kMarker}};
}

// The pass record; "base" names the storage through the stand-in's
// placeholder for its port.
Json pass_record(std::uint64_t expires, Json folders, std::string base = "https://127.0.0.1:{{storagePort}}/") {
  return {{"base", std::move(base)}, {"expires", expires}, {"folders", std::move(folders)}};
}

Json pass_answer(const Json& pass) {
  return {{"status", 200}, {"body", compact(Json{{"result", {{"data", {{"json", pass}}}}}})}};
}

constexpr std::uint64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

std::string cookie_of(const Json& f) {
  return "CloudFront-Policy=" + f["policy"].get<std::string>() + "; CloudFront-Signature=" +
         f["signature"].get<std::string>() + "; CloudFront-Key-Pair-Id=" + f["keyPairId"].get<std::string>();
}

// The page's address of a storage path: "/" + the link without https://,
// percent-encoded as one component.
std::string address_of(int storage_port, const std::string& path) {
  const std::string link = "127.0.0.1:" + std::to_string(storage_port) + path;
  std::string out = "/";
  for (const unsigned char c : link) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

std::string header(const HeldAnswer& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return "";
}

struct Storage {
  TempFolder root;
  std::string bytes;
  Json folders = Json::array({folder("/media/", "one"), folder("/media/deep/", "two")});
  Storage() {
    // Trusted before any client of the test is made.
    (void)held_certificates();
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 37) % 256);
    fs::create_directories(root.path / "media" / "deep");
    fs::create_directories(root.path / "other");
    std::ofstream(root.path / "media" / "a.bin", std::ios::binary) << bytes;
    std::ofstream(root.path / "media" / "deep" / "b.txt", std::ios::binary) << "deep file";
    std::ofstream(root.path / "media" / "cut.bin", std::ios::binary) << bytes;
    std::ofstream(root.path / "other" / "x.txt", std::ios::binary) << "outside";
  }
  Json config() const {
    return {{"root", root.path.string()},
            {"tls", held_certificates().tls()},
            {"folders", folders},
            {"cutMidBody", Json::array({"/media/cut.bin"})}};
  }
};

// The stand-in with the storage and one pass script per token.
struct HeldWorld {
  Storage storage;
  std::unique_ptr<HubPeer> hub;
  std::unique_ptr<ServiceAt> service;
  Session session;
  Held held;
  ManualClock clock{Clock::System{std::chrono::seconds(kNow)}};
  std::mutex logs_mutex;
  std::vector<std::string> logs;
  std::shared_ptr<infra::device_core::HttpClient> client = std::make_shared<infra::device_core::HttpClient>();

  explicit HeldWorld(Json pass_scripts, bool signed_in = true) {
    Json config{{"storage", storage.config()}, {"scripts", {{"vorn.files.pass", std::move(pass_scripts)}}}};
    hub = std::make_unique<HubPeer>(config);
    service = std::make_unique<ServiceAt>(hub->base());
    if (signed_in) session.ring = Ring{{kToken}, 0};
    client->request_limit = 120s;
  }
  HeldOptions options() {
    HeldOptions o;
    o.client = client;
    o.clock = &clock;
    o.log = [this](std::string_view line) {
      std::lock_guard lock(logs_mutex);
      logs.emplace_back(line);
    };
    return o;
  }
  HeldAnswer get(const std::string& path, HeaderList headers = {}) {
    return run(serve_held_file(session, held, HeldRequest{address_of(hub->storage_port, path), std::move(headers)},
                               options()));
  }
  HeldAnswer get_raw(const std::string& address) {
    return run(serve_held_file(session, held, HeldRequest{address, {}}, options()));
  }
  // The next kept request of the service (pass requests) or the storage.
  std::optional<Json> next() { return hub->next_request(); }
};

Json one_pass(const Json& pass) { return {{"*", Json::array({pass_answer(pass)})}}; }

void expect_plain(const HeldAnswer& answer, int status, const std::string& text) {
  EXPECT_EQ(answer.status, status) << answer.body;
  EXPECT_EQ(answer.body, text);
  EXPECT_EQ(answer.headers, (HeaderList{{"content-type", "text/plain; charset=utf-8"}}));
}

TEST(FileAddress, Decoding) {
  EXPECT_EQ(decode_file_address("/a%2fb%2Fc"), "a/b/c");
  EXPECT_EQ(decode_file_address("////host%2Fx"), "host/x");
  EXPECT_EQ(decode_file_address("a+b%2Bc"), "a+b+c");
  EXPECT_EQ(decode_file_address("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(decode_file_address(""), "");
  EXPECT_EQ(decode_file_address("%25"), "%");
  EXPECT_EQ(decode_file_address("h/a%2520b"), "h/a%20b");
  for (const char* bad : {"%", "a%", "%4", "a%4", "%G1", "%1G", "%C3%28", "%FF", "%C3", "%%41",
                          // Bytes no request line carries: they would split the storage request.
                          "h/a%0D%0AX-Evil:%201", "h/a%0Ab", "h/a%20b", "h/a b", "h/a%00", "h/a%7F", "h/a%09"}) {
    EXPECT_EQ(decode_file_address(bad), std::nullopt) << bad;
  }
}

bool is_pass_request(const Json& kept) { return kept.contains("url") && kept["url"] == "/api/trpc/vorn.files.pass"; }
bool is_storage_request(const Json& kept) { return kept.contains("storage"); }

// Nothing holds a secret value.
void expect_no_marker(const HeldAnswer& answer) {
  EXPECT_EQ(answer.body.find(kMarker), std::string::npos) << answer.body;
  for (const auto& [name, value] : answer.headers) EXPECT_EQ(value.find(kMarker), std::string::npos) << name;
}

TEST(HeldFiles, TheAddressIsReadFirstAndNoAccountAsksNothing) {
  HeldWorld w(one_pass(pass_record(kNow + 7200, Storage().folders)), false);
  for (const char* bad : {"/%", "/%4", "/%G1", "/%C3%28", "/127.0.0.1%2Fa%"}) {
    expect_plain(w.get_raw(bad), 400, "Not a file's address");
  }
  expect_plain(w.get("/media/a.bin"), 403, "No pass to the files here");
  // Signed in now: the first request the stand-ins saw is this pass request.
  w.session.ring = Ring{{kToken}, 0};
  const HeldAnswer served = w.get("/media/a.bin");
  EXPECT_EQ(served.status, 200);
  const auto first = w.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_pass_request(*first)) << compact(*first);
  // Any number of leading slashes; "%2f" and "%2F" alike.
  const std::string port = std::to_string(w.hub->storage_port);
  EXPECT_EQ(w.get_raw("///127.0.0.1%3A" + port + "%2fmedia%2Fa.bin").status, 200);
  EXPECT_EQ(w.get_raw("127.0.0.1:" + port + "/media/a.bin").status, 200);
}

TEST(HeldFiles, ThePassRequestAndTheCacheOnTheWallClock) {
  HeldWorld w(one_pass(pass_record(kNow + 3601, Storage().folders)));
  const HeldAnswer first = w.get("/media/a.bin");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, w.storage.bytes);
  const auto pass_request = w.next();
  ASSERT_TRUE(pass_request && is_pass_request(*pass_request));
  EXPECT_EQ((*pass_request)["method"], "GET");
  EXPECT_EQ((*pass_request)["body"], "");
  EXPECT_EQ((*pass_request)["headers"]["origin"], w.hub->base());
  EXPECT_EQ((*pass_request)["headers"]["authorization"], "Bearer " + kToken);
  std::set<std::string> names;
  for (const auto& [name, value] : (*pass_request)["headers"].items()) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"host", "origin", "authorization"})) << compact((*pass_request)["headers"]);
  ASSERT_TRUE(is_storage_request(w.next().value_or(Json())));
  {
    std::lock_guard lock(w.held.mutex);
    ASSERT_TRUE(w.held.entry && w.held.entry->pass);
    EXPECT_EQ(w.held.entry->account_key, session_account_key(kToken));
    EXPECT_EQ(w.held.entry->pass->expires, kNow + 3601);
  }
  // 3601 s ahead: reused.
  EXPECT_EQ(w.get("/media/a.bin").status, 200);
  EXPECT_TRUE(is_storage_request(w.next().value_or(Json())));
  // A second later it ends exactly an hour from now: fetched again.
  w.clock.advance(1s);
  EXPECT_EQ(w.get("/media/a.bin").status, 200);
  EXPECT_TRUE(is_pass_request(w.next().value_or(Json())));
  EXPECT_TRUE(is_storage_request(w.next().value_or(Json())));
  EXPECT_TRUE(w.logs.empty());

  // Before the epoch "now" is 0.
  w.clock.set_wall(Clock::System{} - std::chrono::hours(1));
  EXPECT_EQ(w.get("/media/a.bin").status, 200);
  EXPECT_TRUE(is_storage_request(w.next().value_or(Json())));
}

TEST(HeldFiles, FreshnessNearTheEndOfTime) {
  const auto pass = [](std::uint64_t expires) { return Pass{"https://h", expires, {}}; };
  EXPECT_FALSE(pass_is_fresh(pass(0), 0));
  EXPECT_FALSE(pass_is_fresh(pass(3600), 0));
  EXPECT_TRUE(pass_is_fresh(pass(3601), 0));
  EXPECT_FALSE(pass_is_fresh(pass(UINT64_MAX), UINT64_MAX - 3600));
  EXPECT_TRUE(pass_is_fresh(pass(UINT64_MAX), UINT64_MAX - 3601));
  EXPECT_FALSE(pass_is_fresh(pass(100), UINT64_MAX));
}

TEST(HeldFiles, NoPassIsKeptForTheAccountAndAnotherAccountReplacesIt) {
  const Json null_pass = {{"status", 200}, {"body", R"({"result":{"data":{"json":null}}})"}};
  const Json absent = {{"status", 200}, {"body", R"({"result":{"data":{}}})"}};
  HeldWorld w(Json{{kToken, Json::array({null_pass})}, {kOtherToken, Json::array({absent})}});
  expect_plain(w.get("/media/a.bin"), 403, "No pass to the files here");
  ASSERT_TRUE(is_pass_request(w.next().value_or(Json())));
  expect_plain(w.get("/media/a.bin"), 403, "No pass to the files here");
  expect_plain(w.get("/other/x.txt"), 403, "No pass to the files here");
  // The other account: its own fetch, and it takes the entry.
  w.session.ring = Ring{{kToken, kOtherToken}, 1};
  expect_plain(w.get("/media/a.bin"), 403, "No pass to the files here");
  const auto second = w.next();
  ASSERT_TRUE(second && is_pass_request(*second));
  EXPECT_EQ((*second)["headers"]["authorization"], "Bearer " + kOtherToken);
  {
    std::lock_guard lock(w.held.mutex);
    ASSERT_TRUE(w.held.entry);
    EXPECT_EQ(w.held.entry->account_key, session_account_key(kOtherToken));
    EXPECT_FALSE(w.held.entry->pass);
  }
  // Back to the first: the entry was replaced, so it asks again.
  w.session.ring.active = 0;
  expect_plain(w.get("/media/a.bin"), 403, "No pass to the files here");
  const auto third = w.next();
  ASSERT_TRUE(third && is_pass_request(*third));
  EXPECT_EQ((*third)["headers"]["authorization"], "Bearer " + kToken);
  EXPECT_TRUE(w.logs.empty());
}

TEST(HeldFiles, PassFailuresAnswer503AndLeaveHeldAsItWas) {
  const std::string good = compact(pass_record(kNow + 7200, Storage().folders));
  const auto body = [](const std::string& json) { return R"({"result":{"data":{"json":)" + json + "}}}"; };
  std::string twice_base = good;
  twice_base.insert(1, R"("base":"https://127.0.0.1:1/)" + std::string(kMarker) + R"(",)");
  struct Case {
    const char* what;
    Json answer;
    std::string line;  // the whole line, or its beginning when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"500", {{"status", 500}, {"body", "{}"}}, "vorn: files pass: the pass wasn't given (500 Internal Server Error)"},
      {"401", {{"status", 401}, {"body", "{}"}}, "vorn: files pass: the pass wasn't given (401 Unauthorized)"},
      {"299 is an answer; 300 is not", {{"status", 300}, {"body", "{}"}},
       "vorn: files pass: the pass wasn't given (300 Multiple Choices)"},
      {"not JSON", {{"status", 200}, {"body", std::string("{\"result\": ") + kMarker}}, "vorn: files pass: the pass: …"},
      {"folders missing", {{"status", 200}, {"body", body(R"({"base":"https://h","expires":5})")}},
       "vorn: files pass: the pass: missing field `folders` in the pass"},
      {"base twice", {{"status", 200}, {"body", body(twice_base)}},
       "vorn: files pass: the pass: a member of the pass is given twice"},
      {"expires -1", {{"status", 200}, {"body", body(R"({"base":"https://h","expires":-1,"folders":[]})")}},
       "vorn: files pass: the pass: `expires` is not a whole number of seconds from 0 to 2^64 - 1"},
      {"expires 1.5", {{"status", 200}, {"body", body(R"({"base":"https://h","expires":1.5,"folders":[]})")}},
       "vorn: files pass: the pass: …"},
      {"expires past 64 bits",
       {{"status", 200}, {"body", body(R"({"base":"https://h","expires":18446744073709551616,"folders":[]})")}},
       "vorn: files pass: the pass: …"},
      {"a text for the pass", {{"status", 200}, {"body", body(std::string("\"") + kMarker + "\"")}},
       "vorn: files pass: the pass: a text where the pass belongs"},
      {"a folder member twice",
       {{"status", 200},
        {"body", body(R"({"base":"https://h","expires":5,"folders":[{"path":"/","path":"/x","policy":"p","signature":"s","keyPairId":"k"}]})")}},
       "vorn: files pass: the pass: a member of folder 0 is given twice"},
      {"a folder without its signature",
       {{"status", 200}, {"body", body(R"({"base":"https://h","expires":5,"folders":[{"path":"/","policy":"p","keyPairId":"k"}]})")}},
       "vorn: files pass: the pass: missing field `signature` in folder 0"},
  };
  Json scripts = Json::object();
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tokens.push_back("t" + std::to_string(i) + "-" + kMarker);
    scripts[tokens.back()] = Json::array({cases[i].answer});
  }
  HeldWorld w(scripts);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    w.session.ring = Ring{{tokens[i]}, 0};
    // A pass of this account that ends within the hour: fetched, and kept
    // when the fetch fails.
    const Held::Entry before{session_account_key(tokens[i]), Pass{"https://before", kNow + 10, {}}};
    {
      std::lock_guard lock(w.held.mutex);
      w.held.entry = before;
    }
    w.logs.clear();
    const HeldAnswer answer = w.get("/media/a.bin");
    expect_plain(answer, 503, "The pass to your files couldn't be fetched");
    expect_no_marker(answer);
    ASSERT_EQ(w.logs.size(), 1u) << c.what;
    if (c.line.ends_with("…")) {
      EXPECT_TRUE(w.logs[0].starts_with(c.line.substr(0, c.line.size() - std::string("…").size()))) << w.logs[0];
    } else {
      EXPECT_EQ(w.logs[0], c.line) << c.what;
    }
    EXPECT_EQ(w.logs[0].find(kMarker), std::string::npos) << w.logs[0];
    {
      std::lock_guard lock(w.held.mutex);
      ASSERT_TRUE(w.held.entry);
      EXPECT_EQ(w.held.entry->account_key, before.account_key);
      ASSERT_TRUE(w.held.entry->pass);
      EXPECT_EQ(w.held.entry->pass->base, "https://before") << c.what;
    }
    // The next request asks again.
    EXPECT_EQ(w.get("/media/a.bin").status, 503);
    int asked = 0;
    for (int k = 0; k < 2; ++k) {
      const auto kept = w.next();
      ASSERT_TRUE(kept) << c.what;
      asked += is_pass_request(*kept) ? 1 : 0;
    }
    EXPECT_EQ(asked, 2) << c.what;
  }
}

TEST(HeldFiles, APassThatNeverComesEndsAfterTwentySeconds) {
  HeldWorld w(Json{{"*", Json::array({Json{{"status", 200}, {"body", "{}"}, {"hold", true}}})}});
  auto on_clock = std::make_shared<infra::device_core::HttpClient>(w.clock);
  on_clock->request_limit = 120s;
  HeldOptions options = w.options();
  options.client = on_clock;
  auto served = std::async(std::launch::async, [&] {
    return run(serve_held_file(w.session, w.held, HeldRequest{address_of(w.hub->storage_port, "/media/a.bin"), {}},
                               options));
  });
  ASSERT_TRUE(is_pass_request(w.next().value_or(Json())));
  w.clock.advance(20s);
  ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
  expect_plain(served.get(), 503, "The pass to your files couldn't be fetched");
  ASSERT_EQ(w.logs.size(), 1u);
  EXPECT_TRUE(w.logs[0].starts_with("vorn: files pass: network: ")) << w.logs[0];
  std::lock_guard lock(w.held.mutex);
  EXPECT_FALSE(w.held.entry);
}

// The storage request the stand-in kept next, skipping pass requests.
Json next_storage(HeldWorld& w) {
  for (int i = 0; i < 4; ++i) {
    auto kept = w.next();
    if (!kept) break;
    if (is_storage_request(*kept)) return (*kept)["storage"];
  }
  return Json();  // none came: null, which its reader asserts against
}

// The storage request's headers other than host and connection.
HeaderList sent_headers(const Json& storage) {
  HeaderList list;
  for (const auto& pair : storage["headers"]) {
    const std::string name = pair[0];
    if (name != "host" && name != "connection") list.emplace_back(name, pair[1].get<std::string>());
  }
  return list;
}

TEST(HeldFiles, TheStorageOriginAndTheAddressUnderIt) {
  const Json folders = Storage().folders;
  struct Case {
    std::string base;
    bool served;
  };
  const std::vector<Case> cases = {
      {"https://127.0.0.1:{{storagePort}}/", true},
      {"https://127.0.0.1:{{storagePort}}///", true},
      {"https://127.0.0.1:{{storagePort}}", true},
      {"///", false},
      {"", false},
      {"http://127.0.0.1:{{storagePort}}/", false},
      {"HTTPS://127.0.0.1:{{storagePort}}/", false},
  };
  Json scripts = Json::object();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    scripts["b" + std::to_string(i)] = Json::array({pass_answer(pass_record(kNow + 7200, folders, cases[i].base))});
  }
  HeldWorld w(scripts);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    w.session.ring = Ring{{"b" + std::to_string(i)}, 0};
    const HeldAnswer answer = w.get("/media/a.bin");
    if (cases[i].served) {
      EXPECT_EQ(answer.status, 200) << cases[i].base << ": " << answer.body;
      EXPECT_EQ(answer.body, w.storage.bytes);
    } else {
      expect_plain(answer, 403, "Not Vorn's files");
    }
  }
  // Under the origin: the host alone, the host and more of a name, the host
  // and something other than "/", another host.
  w.session.ring = Ring{{"b0"}, 0};
  const std::string host = "127.0.0.1:" + std::to_string(w.hub->storage_port);
  for (const std::string& address : {host, host + "x", host + "x/media/a.bin", host + "?/media/a.bin",
                                    "127.0.0.2:" + std::to_string(w.hub->storage_port) + "/media/a.bin",
                                    "x" + host + "/media/a.bin", std::string("")}) {
    std::string encoded = "/";
    for (const unsigned char c : address) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      encoded += buffer;
    }
    expect_plain(w.get_raw(encoded), 403, "Not Vorn's files");
  }
  // "." and ".." segments (also as %2e) would leave the pass's folder once
  // the storage resolves them, between separators written as "/", a
  // backslash, %2f or %5c.
  for (const char* path : {"/media/../other/x.txt", "/media/./a.bin", "/media/%2e%2E/other/x.txt",
                           "/media/%2E/a.bin", "/media/.%2e/other/x.txt", "/..", "/media/deep/..?x",
                           "/media/..\\other/x.txt", "/media\\..\\other/x.txt", "/media/..%5cother/x.txt",
                           "/media/..%5Cother/x.txt", "/media/%2e%2e%5cother/x.txt", "/media/..%2fother/x.txt",
                           "/media/a%2F..%2Fb", "/media/deep\\..", "/media/.\\a.bin"}) {
    expect_plain(w.get(path), 403, "Not Vorn's files");
  }
  // Dots inside a name are no segment; nor is a query.
  EXPECT_EQ(w.get("/media/a.bin?up=/../other").status, 200);
}

TEST(HeldFiles, ABaseWithAPath) {
  Json folders = Json::array({folder("/", "one")});
  // The storage's own "/media/" folder checks the cookie named "one".
  HeldWorld w(one_pass(pass_record(kNow + 7200, folders, "https://127.0.0.1:{{storagePort}}/media/")));
  const std::string host = "127.0.0.1:" + std::to_string(w.hub->storage_port);
  const HeldAnswer deep = w.get("/media/deep/b.txt");
  EXPECT_EQ(deep.status, 200) << deep.body;
  EXPECT_EQ(deep.body, "deep file");
  expect_plain(w.get("/other/x.txt"), 403, "Not Vorn's files");
  expect_plain(w.get("/media/../other/x.txt"), 403, "Not Vorn's files");
  expect_plain(w.get("/mediax/a.bin"), 403, "Not Vorn's files");
}

TEST(HeldFiles, TheFirstMatchingFolderGivesTheCookie) {
  const Json first = folder("/media/", "one");
  const Json second = folder("/media/deep/", "two");
  const Json query = folder("/media/a.bin?v", "q");
  HeldWorld w(one_pass(pass_record(kNow + 7200, Json::array({query, first, second}))));
  const HeldAnswer deep = w.get("/media/deep/b.txt");
  EXPECT_EQ(deep.status, 200) << deep.body;
  Json kept = next_storage(w);
  ASSERT_TRUE(kept.is_object()) << "no storage request";
  EXPECT_EQ(kept["url"], "/media/deep/b.txt");
  EXPECT_EQ(sent_headers(kept), (HeaderList{{"cookie", cookie_of(first)}}));

  // The "?" part goes to the storage but is not matched against the folders.
  EXPECT_EQ(w.get("/media/a.bin?v=1").status, 200);
  kept = next_storage(w);
  ASSERT_TRUE(kept.is_object()) << "no storage request";
  EXPECT_EQ(kept["url"], "/media/a.bin?v=1");
  EXPECT_EQ(sent_headers(kept), (HeaderList{{"cookie", cookie_of(first)}}));

  // Outside every folder: no cookie, and the storage's refusal comes back.
  const HeldAnswer outside = w.get("/other/x.txt");
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.body, "<Error><Code>AccessDenied</Code></Error>");
  EXPECT_EQ(header(outside, "content-type"), "text/xml");
  kept = next_storage(w);
  ASSERT_TRUE(kept.is_object()) << "no storage request";
  EXPECT_EQ(sent_headers(kept), HeaderList{});
  expect_no_marker(deep);
  expect_no_marker(outside);
  EXPECT_TRUE(w.logs.empty());
}

TEST(HeldFiles, RangesAndConditionsGoToTheStorageAndComeBack) {
  HeldWorld w(one_pass(pass_record(kNow + 7200, Storage().folders)));
  // The four, in their order with their first values; nothing else of the
  // page's request.
  const HeldAnswer full = w.get("/media/a.bin", {{"If-Range", "\"no-such-etag\""},
                                                  {"cookie", "vorn_1=page-token"},
                                                  {"Range", "bytes=0-9"},
                                                  {"range", "bytes=5-9"},
                                                  {"authorization", "Bearer page"},
                                                  {"origin", "http://127.0.0.1:1"},
                                                  {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"},
                                                  {"accept", "*/*"},
                                                  {"if-none-match", "\"other\""},
                                                  {"If-None-Match", "\"second\""}});
  // A stale If-Range: the whole file.
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, w.storage.bytes);
  const Json kept = next_storage(w);
  ASSERT_TRUE(kept.is_object()) << "no storage request";
  EXPECT_EQ(sent_headers(kept), (HeaderList{{"cookie", cookie_of(Storage().folders[0])},
                                            {"range", "bytes=0-9"},
                                            {"if-none-match", "\"other\""},
                                            {"if-modified-since", "Thu, 01 Jan 1970 00:00:00 GMT"},
                                            {"if-range", "\"no-such-etag\""}}));
  EXPECT_EQ(kept["method"], "GET");

  // The eight headers only, in the list's order: the storage's set-cookie
  // and access-control-allow-origin stay behind.
  std::vector<std::string> names;
  for (const auto& [name, value] : full.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "content-length", "accept-ranges", "cache-control", "etag",
                                             "last-modified"}));
  EXPECT_EQ(header(full, "content-length"), "5000");

  const HeldAnswer first100 = w.get("/media/a.bin", {{"range", "bytes=0-99"}});
  EXPECT_EQ(first100.status, 206);
  EXPECT_EQ(first100.body, w.storage.bytes.substr(0, 100));
  EXPECT_EQ(header(first100, "content-range"), "bytes 0-99/5000");
  EXPECT_EQ(header(first100, "content-length"), "100");
  names.clear();
  for (const auto& [name, value] : first100.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "content-length", "content-range", "accept-ranges",
                                             "cache-control", "etag", "last-modified"}));

  const HeldAnswer same = w.get("/media/a.bin", {{"if-none-match", header(full, "etag")}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(header(same, "etag"), header(full, "etag"));

  const HeldAnswer past = w.get("/media/a.bin", {{"range", "bytes=6000-7000"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "content-range"), "bytes */5000");
}

TEST(HeldFiles, AStorageThatCannotBeReachedOrBreaksOff) {
  Json scripts = Json::object();
  scripts["closed"] = Json::array({pass_answer(pass_record(kNow + 7200, Storage().folders, "https://127.0.0.1:1/"))});
  scripts["open"] = Json::array({pass_answer(pass_record(kNow + 7200, Storage().folders))});
  HeldWorld w(scripts);
  w.session.ring = Ring{{"closed"}, 0};
  const HeldAnswer closed = w.get_raw(address_of(1, "/media/a.bin"));
  EXPECT_EQ(closed.status, 502);
  EXPECT_TRUE(closed.body.starts_with("The file couldn't be reached: ")) << closed.body;
  expect_no_marker(closed);
  w.session.ring = Ring{{"open"}, 0};
  const HeldAnswer cut = w.get("/media/cut.bin");
  EXPECT_EQ(cut.status, 502);
  EXPECT_TRUE(cut.body.starts_with("The file didn't finish: ")) << cut.body;
  EXPECT_EQ(cut.headers, (HeaderList{{"content-type", "text/plain; charset=utf-8"}}));
}

TEST(HeldFiles, TwentyAtOnceWithAnEmptyCache) {
  HeldWorld w(one_pass(pass_record(kNow + 7200, Storage().folders)));
  asio::thread_pool pool(4);
  std::vector<std::future<HeldAnswer>> answers;
  const std::string address = address_of(w.hub->storage_port, "/media/a.bin");
  const HeldOptions options = w.options();
  for (int i = 0; i < 20; ++i) {
    answers.push_back(asio::co_spawn(pool, serve_held_file(w.session, w.held, HeldRequest{address, {}}, options),
                                     asio::use_future));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const HeldAnswer got = answer.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, w.storage.bytes);
  }
  pool.join();
  std::lock_guard lock(w.held.mutex);
  ASSERT_TRUE(w.held.entry && w.held.entry->pass);
  EXPECT_EQ(w.held.entry->account_key, session_account_key(kToken));
}

}  // namespace
}  // namespace zor::app::files
