// The peak memory of downloading an update: a 100 MB installer signed with
// the test key (minisign's default, prehashed form), served over loopback by
// a plain socket server from bytes made before the measurement starts, then
// fetched and verified by the updater. Every allocation of the process is
// counted (operator new and delete are replaced in this program), so
// `peak_over_body_MB` is what the download holds beyond the body itself:
// the target is a small constant.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "src/update/updater.h"
#include "tests/support/build_paths.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_new(void* p) {
  if (p == nullptr) return;
  const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_delete(void* p) {
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_new(p);
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  note_new(p);
  return p;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  note_new(p);
  return p;
}
void operator delete(void* p) noexcept {
  note_delete(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  note_delete(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  note_delete(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  note_delete(p);
  std::free(p);
}

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Signed {
  std::vector<std::uint8_t> bytes;
  std::string signature;
  std::string key;
};

Signed signed_installer() {
  Signed out;
  out.bytes.resize(100'000'000);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (auto& byte : out.bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  const fs::path folder = fs::temp_directory_path() / ("zor-download-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "installer.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.bytes.size()));
  const std::string data = zor::build_paths::update_test_data;
  const std::string command = "minisign -S -s '" + data + "/test.sec' -m '" + (folder / "installer.exe").string() +
                              "' -x '" + (folder / "installer.exe.minisig").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::abort();
  out.signature = zor::base64_encode(slurp(folder / "installer.exe.minisig"));
  out.key = zor::base64_encode(slurp(data + "/test.pub"));
  fs::remove_all(folder);
  return out;
}

// Answers each connection with the installer (a declared length, or none:
// the end of the connection ends the body), from memory, allocating nothing.
class Server {
 public:
  Server(const std::vector<std::uint8_t>& body, bool declared) : body_(body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    head_ += declared ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string("Connection: close\r\n");
    head_ += "\r\n";
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    char request[4096];
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::size_t got = 0;
      while (got < sizeof request) {
        const ssize_t n = ::read(client, request + got, sizeof request - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::string_view(request, got).find("\r\n\r\n") != std::string_view::npos) break;
      }
      send_all(client, head_.data(), head_.size());
      send_all(client, body_.data(), body_.size());
      ::shutdown(client, SHUT_WR);
      while (::read(client, request, sizeof request) > 0) {
      }
      ::close(client);
    }
  }
  static void send_all(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::send(fd, at, std::min<std::size_t>(size, 1 << 20), MSG_NOSIGNAL);
      if (n <= 0) return;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  const std::vector<std::uint8_t>& body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string head_;
  std::thread thread_;
};

void BM_DownloadPeakMemory(benchmark::State& state) {
  static const Signed input = signed_installer();
  const bool declared = state.range(0) != 0;
  Server server(input.bytes, declared);
  auto updater = zor::app::update::Updater::build(
      {.endpoint = "https://127.0.0.1/latest.json", .public_key = input.key, .version = "0.1.72"});
  if (!updater) {
    state.SkipWithError(updater.error().c_str());
    return;
  }
  const zor::app::update::Release release{.version = "0.1.73",
                                          .url = "http://127.0.0.1:" + std::to_string(server.port()) + "/installer.exe",
                                          .signature = input.signature};
  std::int64_t worst = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    auto bytes = updater->download(release);
    if (!bytes || bytes->size() != input.bytes.size()) {
      state.SkipWithError(bytes ? "a short download" : bytes.error().c_str());
      return;
    }
    worst = std::max(worst, g_peak.load() - before);
  }
  const double body = static_cast<double>(input.bytes.size());
  state.counters["body_MB"] = body / 1e6;
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["peak_over_body_MB"] = (static_cast<double>(worst) - body) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
}
// 1: the length declared (the body reserved at once); 0: none (kept in a
// temporary file until it ends, then read back whole).
BENCHMARK(BM_DownloadPeakMemory)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
