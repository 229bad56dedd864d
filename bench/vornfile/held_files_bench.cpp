// The held files server against the stand-in storage (HTTPS, the npm
// package `send`): one 100 MB file, and 50 pictures asked for at once, each
// next to curl fetching the same straight from the storage. The server
// holds a whole body in memory before it answers, so the peak resident set
// grows with the file; the counters report it (the process's peak, and
// curl's, in MB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "common/json.h"
#include "infra/vault-crypto/tests/tls_test_ca.h"
#include "src/files/held_files.h"
#include "src/tests/hub_peer.h"

namespace {

namespace fs = std::filesystem;
namespace files = zor::app::files;
using zor::Json;

constexpr std::size_t kBig = 100u * 1000u * 1000u;
constexpr int kPictures = 50;
constexpr std::size_t kPicture = 200u * 1000u;

double peak_mb(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct World {
  fs::path folder;
  std::unique_ptr<zor::app::testing_support::HubPeer> hub;
  zor::app::Session session;
  files::Held held;
  std::shared_ptr<zor::infra::device_core::HttpClient> client;
  Json cookie_folder = {{"path", "/media/"}, {"policy", "p"}, {"signature", "s"}, {"keyPairId", "k"}};

  World() {
    const auto certificates = zor::infra::vault_crypto::testing::make_test_certificates();
    zor::infra::vault_crypto::testing::trust_through_environment(certificates);
    std::string name = (fs::temp_directory_path() / "zor-vornfile-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    folder = name;
    fs::create_directories(folder / "storage" / "media");
    std::ofstream(folder / "cert.pem") << certificates.leaf_pem;
    std::ofstream(folder / "key.pem") << certificates.leaf_key_pem;
    {
      std::ofstream big(folder / "storage" / "media" / "big.bin", std::ios::binary);
      std::string chunk(1 << 20, 'x');
      for (std::size_t written = 0; written < kBig; written += chunk.size()) {
        big.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), kBig - written)));
      }
    }
    for (int i = 0; i < kPictures; ++i) {
      std::ofstream(folder / "storage" / "media" / ("p" + std::to_string(i) + ".png"), std::ios::binary)
          << std::string(kPicture, static_cast<char>(i));
    }
    const Json pass = {{"base", "https://127.0.0.1:{{storagePort}}/"}, {"expires", 4102444800},
                       {"folders", Json::array({cookie_folder})}};
    hub = std::make_unique<zor::app::testing_support::HubPeer>(Json{
        {"storage",
         {{"root", (folder / "storage").string()},
          {"tls", {{"cert", (folder / "cert.pem").string()}, {"key", (folder / "key.pem").string()}}},
          {"folders", Json::array({cookie_folder})}}},
        {"scripts",
         {{"vorn.files.pass",
           {{"*", Json::array({{{"status", 200},
                                {"body", zor::compact(Json{{"result", {{"data", {{"json", pass}}}}}})}}})}}}}}});
    ::setenv("VORN_APP_URL", hub->base().c_str(), 1);
    session.ring = zor::app::Ring{{"bench"}, 0};
    client = std::make_shared<zor::infra::device_core::HttpClient>();
    client->request_limit = std::chrono::seconds(120);
  }
  ~World() {
    hub.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string address(const std::string& path) const {
    std::string link = "127.0.0.1:" + std::to_string(hub->storage_port) + path;
    std::string out = "/";
    for (const char c : link) out += c == '/' ? std::string("%2F") : c == ':' ? std::string("%3A") : std::string(1, c);
    return out;
  }
  std::string storage_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(hub->storage_port) + path;
  }
  files::HeldOptions options() const {
    files::HeldOptions o;
    o.client = client;
    o.log = [](std::string_view) {};
    return o;
  }
  // Drains what the stand-in kept, so its pipe never fills.
  void drain() {
    while (hub->next_request(std::chrono::milliseconds(1))) {
    }
  }
};

World& world() {
  static World made;
  return made;
}

// curl straight to the storage with the signed cookie, `count` at once.
void curl(const World& w, const std::vector<std::string>& paths) {
  std::vector<pid_t> children;
  const std::string cookie = "cookie: CloudFront-Policy=p; CloudFront-Signature=s; CloudFront-Key-Pair-Id=k";
  const std::string ca = std::getenv("SSL_CERT_FILE");
  for (const std::string& path : paths) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("curl", "curl", "-s", "-o", "/dev/null", "--cacert", ca.c_str(), "-H", cookie.c_str(),
               w.storage_url(path).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

void BM_HeldFileOf100MB(benchmark::State& state) {
  World& w = world();
  boost::asio::thread_pool pool(1);
  std::size_t size = 0;
  for (auto _ : state) {
    auto answer = boost::asio::co_spawn(
        pool, files::serve_held_file(w.session, w.held, files::HeldRequest{w.address("/media/big.bin"), {}}, w.options()),
        boost::asio::use_future);
    const files::HeldAnswer got = answer.get();
    size = got.body.size();
    if (got.status != 200) state.SkipWithError(("status " + std::to_string(got.status) + ": " + got.body.substr(0, 200)).c_str());
    w.drain();
  }
  pool.join();
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["peak_rss_mb"] = peak_mb(RUSAGE_SELF);
}
BENCHMARK(BM_HeldFileOf100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlStraightTo100MB(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) curl(w, {"/media/big.bin"});
  w.drain();
  state.counters["curl_peak_rss_mb"] = peak_mb(RUSAGE_CHILDREN);
}
BENCHMARK(BM_CurlStraightTo100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Held50PicturesAtOnce(benchmark::State& state) {
  World& w = world();
  boost::asio::thread_pool pool(4);
  for (auto _ : state) {
    std::vector<std::future<files::HeldAnswer>> answers;
    for (int i = 0; i < kPictures; ++i) {
      answers.push_back(boost::asio::co_spawn(
          pool,
          files::serve_held_file(w.session, w.held, files::HeldRequest{w.address("/media/p" + std::to_string(i) + ".png"), {}},
                                 w.options()),
          boost::asio::use_future));
    }
    for (auto& answer : answers) {
      if (answer.get().status != 200) state.SkipWithError("a picture was not served");
    }
    w.drain();
  }
  pool.join();
  state.counters["peak_rss_mb"] = peak_mb(RUSAGE_SELF);
}
BENCHMARK(BM_Held50PicturesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Curl50PicturesAtOnce(benchmark::State& state) {
  World& w = world();
  std::vector<std::string> paths;
  for (int i = 0; i < kPictures; ++i) paths.push_back("/media/p" + std::to_string(i) + ".png");
  for (auto _ : state) curl(w, paths);
  w.drain();
}
BENCHMARK(BM_Curl50PicturesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
