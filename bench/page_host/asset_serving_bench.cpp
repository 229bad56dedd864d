// Serving the main window's script (about 1.2 MB of JavaScript) through the
// page host: the stored brotli stream passed through as it is, against
// decoding the stream for every request, and against the host's decoded-once
// copy for a client that does not accept brotli. The stream is made once, at
// quality 11, as the build makes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "src/app/assets.h"
#include "src/shell/web/page_host.h"

namespace {

using namespace zor::app::shell::web;

// Script-like text: identifiers, keywords and numbers from a fixed seed,
// about as compressible as a bundled application script.
std::string main_script() {
  static const char* kWords[] = {"function", "return", "const", "let", "if", "else", "useState", "props",
                                 "children", "className", "=>", "{", "}", "(", ")", ";", "null", "await",
                                 "async", "export", "import", "from", "\"react\"", "createElement"};
  std::mt19937 random(7);
  std::string text;
  while (text.size() < 1'263'819) {
    text += kWords[random() % std::size(kWords)];
    text += random() % 5 == 0 ? "\n" : " ";
    if (random() % 7 == 0) text += "v" + std::to_string(random() % 5000) + " ";
  }
  text.resize(1'263'819);
  return text;
}

struct Fixture {
  std::string script = main_script();
  std::vector<std::uint8_t> stream;
  std::vector<zor::app::AssetRow> rows;
  zor::app::AssetTable table;
  std::unique_ptr<PageHost> host;
  std::string cookie;

  Fixture() {
    std::size_t size = BrotliEncoderMaxCompressedSize(script.size());
    stream.resize(size);
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, script.size(),
                          reinterpret_cast<const std::uint8_t*>(script.data()), &size, stream.data());
    stream.resize(size);
    rows.push_back({"/assets/main.js", stream, script.size()});
    table.rows = rows;
    PageHostOptions options;
    options.assets = &table;
    host = std::move(*PageHost::start(std::move(options)));
    cookie = host->cookie_name() + "=" + host->cookie_value();
  }

  // One keep-alive connection's GET of the script; the bytes of the answer.
  std::size_t get(int fd, bool brotli) {
    std::string request = "GET /assets/main.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) +
                          "\r\nCookie: " + cookie + "\r\n" + (brotli ? "Accept-Encoding: br\r\n" : "") + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (::recv(fd, &c, 1, 0) != 1) return 0;
      head += c;
    }
    auto at = head.find("Content-Length: ");
    std::size_t length = std::stoul(head.substr(at + 16));
    std::vector<char> body(64 * 1024);
    std::size_t got = 0;
    while (got < length) {
      ssize_t n = ::recv(fd, body.data(), std::min(body.size(), length - got), 0);
      if (n <= 0) return 0;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  int connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(host->port());
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return fd;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ServeBrotliPassthrough(benchmark::State& state) {
  auto& f = fixture();
  int fd = f.connect();
  for (auto _ : state) benchmark::DoNotOptimize(f.get(fd, true));
  ::close(fd);
  state.counters["stored_bytes"] = static_cast<double>(f.stream.size());
}
BENCHMARK(BM_ServeBrotliPassthrough)->Unit(benchmark::kMicrosecond);

void BM_ServeDecodedOnce(benchmark::State& state) {
  auto& f = fixture();
  int fd = f.connect();
  for (auto _ : state) benchmark::DoNotOptimize(f.get(fd, false));
  ::close(fd);
}
BENCHMARK(BM_ServeDecodedOnce)->Unit(benchmark::kMicrosecond);

// What serving would cost if every request decoded the stream.
void BM_DecodePerRequest(benchmark::State& state) {
  auto& f = fixture();
  std::string out(f.script.size(), '\0');
  for (auto _ : state) {
    std::size_t size = out.size();
    BrotliDecoderDecompress(f.stream.size(), f.stream.data(), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DecodePerRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
