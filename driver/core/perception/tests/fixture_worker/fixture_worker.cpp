// A perception worker for tests: speaks "zor-perception/1" on its standard
// input (requests) and standard output (replies), answering for the
// deterministic fixture backend, or misbehaving as its mode says.
//
//   fixture_worker [--regions ABS_PATH] [--mode MODE] [--version V]
//                  [--error-code CODE] [--length N] [--exit-code N]
//                  [--exit-after N] [--capture PATH] [--exit-at-end N]
//                  [--ignore-end]
//
// --regions      a JSON file holding the regions array; its SHA-256 is the
//                identity's fixture_sha256
// --mode         see `reply_for` (default "ok"); "silent" reads on without
//                answering, "silent-parse" the same after the first answer;
//                "production" answers as the production backend
// --version      the extension version the identity states (default 1.0.0)
// --error-code   the worker error code of mode "worker-error"
// --length       the payload length of modes "length" and "padded"
// --exit-code    exit with this code after the first answer
// --exit-after   exit (code 0) after answering this many requests
// --capture      append every request payload, as one line, to this file
// --exit-at-end  exit with this code when the request pipe ends (default 0)
// --ignore-end   keep running when the request pipe ends
//
// Diagnostics a test may read in a health answer's `diagnostics`: the
// arguments, the environment, the open descriptors, what standard error
// leads to, the CPU-time and address-space lines of /proc/self/limits, and
// the errno of a write to standard input (which should fail: it is
// read-only).

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kProtocol = "zor-perception/1";

struct Options {
  std::string regions_path;
  std::string mode = "ok";
  int exit_at_end = 0;
  bool ignore_end = false;
  std::string version = "1.0.0";
  std::string error_code = "timeout";
  std::uint64_t length = 0;
  std::optional<int> exit_code;
  std::optional<std::uint64_t> exit_after;
  std::string capture;
  std::vector<std::string> arguments;
};

bool read_exact(void* into, std::size_t size) {
  auto* p = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(0, p + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(const void* bytes, std::size_t size, bool one_byte = false) {
  const auto* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::write(1, p + done, one_byte ? 1 : size - done);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(sent);
  }
}

void write_frame(const std::string& payload, bool one_byte = false, std::optional<std::uint32_t> announced = {}) {
  const std::uint32_t n = announced ? *announced : static_cast<std::uint32_t>(payload.size());
  const unsigned char header[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  write_all(header, 4, one_byte);
  write_all(payload.data(), payload.size(), one_byte);
}

std::optional<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Mode "production" states the production backend's identity (a model and
// its runtime) instead of the fixture's.
Json identity(const Options& options, const std::string& fixture_sha) {
  if (options.mode == "production") {
    return Json{{"extension", {{"id", "zor-perception"}, {"version", options.version}}},
                {"backend", "onnx_runtime_cpu"},
                {"model",
                 {{"name", "regions-net"},
                  {"version", "2.1.0"},
                  {"source_revision", "r1234"},
                  {"manifest_sha256", std::string(64, 'a')}}},
                {"onnx_runtime", {{"version", "1.17.1"}, {"library_sha256", std::string(64, 'b')}, {"intra_threads", 4}}}};
  }
  return Json{{"extension", {{"id", "zor-perception"}, {"version", options.version}}},
              {"backend", "deterministic_fixture"},
              {"fixture_sha256", fixture_sha}};
}

Json diagnostics(const Options& options) {
  Json out;
  out["arguments"] = options.arguments;
  Json environment = Json::array();
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  out["environment"] = environment;
  Json descriptors = Json::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) descriptors.push_back(fd);
    }
    ::closedir(dir);
  }
  out["descriptors"] = descriptors;
  char target[4096] = {};
  const ssize_t length = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
  out["stderr"] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
  // The kernel's view of the limits the job put on this process.
  Json limits = Json::array();
  std::ifstream limits_file("/proc/self/limits");
  for (std::string line; std::getline(limits_file, line);) {
    if (line.starts_with("Max cpu time") || line.starts_with("Max address space")) limits.push_back(line);
  }
  out["limits"] = limits;
  const char byte = 'x';
  const ssize_t wrote = ::write(0, &byte, 1);
  out["stdin_write_errno"] = wrote < 0 ? errno : 0;
  return out;
}

// The reply payload to a request, as the mode shapes it.
std::string reply_for(const Options& options, const Json& request, const std::string& fixture_sha,
                      const Json& regions) {
  const std::string& mode = options.mode;
  const Json id = request.contains("request_id") ? request["request_id"] : Json();
  const std::string method = request.value("method", "");
  Json result;
  if (method == "health") {
    result = {{"ready", true}, {"protocol", kProtocol}, {"identity", identity(options, fixture_sha)}};
    if (mode == "health-ready-string") result["ready"] = "true";
    if (mode == "health-no-protocol") result.erase("protocol");
    result["diagnostics"] = diagnostics(options);
  } else if (method == "parse") {
    const Json& params = request["params"];
    const Json& image = params["image"];
    auto png = base64_decode(image.value("data_base64", std::string()));
    if (!png || !image.contains("byte_length") || image["byte_length"] != png->size()) {
      Json error = {{"protocol", kProtocol},
                    {"request_id", id},
                    {"status", "error"},
                    {"error", {{"code", "invalid_request"}, {"message", "byte_length does not match the image data"}}}};
      return error.dump();
    }
    result = {{"capture_id", params["capture_id"]},
              {"image", {{"sha256", zor::sha256_hex(*png)}, {"width", image["width"]}, {"height", image["height"]}}},
              {"coordinate_space", "image_pixels"},
              {"identity", identity(options, fixture_sha)},
              {"runtime", options.mode == "production" ? "onnx_runtime_cpu" : "fixture_only"},
              {"regions", regions}};
  } else {
    Json error = {{"protocol", kProtocol},
                  {"request_id", id},
                  {"status", "error"},
                  {"error", {{"code", "invalid_request"}, {"message", "unknown method"}}}};
    return error.dump();
  }
  Json reply = {{"protocol", kProtocol}, {"request_id", id}, {"status", "ok"}, {"result", result}};
  if (mode == "wrong-protocol") reply["protocol"] = "zor-perception/2";
  if (mode == "no-request-id") reply.erase("request_id");
  if (mode == "null-request-id") reply["request_id"] = nullptr;
  if (mode == "other-request-id") reply["request_id"] = "parse-00000000-0000-4000-8000-000000000000";
  if (mode == "status-OK") reply["status"] = "OK";
  if (mode == "ok-null-result") reply["result"] = nullptr;
  if (mode == "extra-members") reply["extra"] = {{"anything", 1}};
  if (mode == "worker-error") {
    reply["status"] = "error";
    reply["error"] = {{"code", options.error_code}, {"message", "the worker failed"}, {"details", "x"}};
  }
  if (mode == "no-payload") return Json::array({kProtocol, id, "error"}).dump();
  if (mode == "array-ok") return Json::array({kProtocol, id, "ok", result}).dump();
  if (mode == "invalid-json") return "{\"protocol\":";
  std::string text = reply.dump();
  if (mode == "trailing-space") return text + "\r\n ";
  if (mode == "trailing-x") return text + "x";
  if (mode == "repeated-key") return text.substr(0, text.size() - 1) + ",\"status\":\"ok\"}";
  if (mode == "repeated-error-key") {
    Json error = {{"protocol", kProtocol}, {"request_id", id}, {"status", "error"}};
    std::string head = error.dump();
    return head.substr(0, head.size() - 1) + ",\"error\":{\"code\":\"timeout\",\"message\":\"a\",\"code\":\"b\"}}";
  }
  if (mode == "repeated-in-result") {
    // {"result":{..., "ready":false, ..., "ready":true}}: the last value holds.
    Json early = reply;
    early["result"]["ready"] = false;
    std::string head = early.dump();
    // Closes the result object with a repeat of `ready`, then the record.
    return head.substr(0, head.size() - 2) + ",\"ready\":true}}";
  }
  if (mode == "padded" && options.length > text.size()) return text + std::string(options.length - text.size(), ' ');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    options.arguments.push_back(argv[i]);
    const std::string flag = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::_Exit(2);
      options.arguments.push_back(argv[i + 1]);
      return argv[++i];
    };
    if (flag == "--regions") options.regions_path = next();
    else if (flag == "--mode") options.mode = next();
    else if (flag == "--version") options.version = next();
    else if (flag == "--error-code") options.error_code = next();
    else if (flag == "--length") options.length = std::stoull(next());
    else if (flag == "--exit-code") options.exit_code = std::stoi(next());
    else if (flag == "--exit-after") options.exit_after = std::stoull(next());
    else if (flag == "--capture") options.capture = next();
    else if (flag == "--exit-at-end") options.exit_at_end = std::stoi(next());
    else if (flag == "--ignore-end") options.ignore_end = true;
  }
  std::string regions_text = "[]";
  if (!options.regions_path.empty()) {
    if (options.regions_path.front() != '/') return 2;
    regions_text = read_file(options.regions_path);
  }
  const std::string fixture_sha = zor::sha256_hex(std::span(
      reinterpret_cast<const std::uint8_t*>(regions_text.data()), regions_text.size()));
  const Json regions = Json::parse(regions_text, nullptr, false);
  if (regions.is_discarded()) return 2;

  std::uint64_t answered = 0;
  while (true) {
    unsigned char header[4];
    if (!read_exact(header, 4)) {  // the driver closed the request pipe
      while (options.ignore_end) ::pause();
      return options.exit_at_end;
    }
    const std::uint32_t n = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                            std::uint32_t{header[2]} << 8 | header[3];
    std::string payload(n, '\0');
    if (!read_exact(payload.data(), n)) return 0;
    if (!options.capture.empty()) {
      std::ofstream out(options.capture, std::ios::binary | std::ios::app);
      out << payload << '\n';
    }
    if (options.mode == "silent" || (options.mode == "silent-parse" && answered >= 1)) {
      while (read_exact(header, 1)) {
      }
      return 0;
    }
    if (options.mode == "half-length") {
      write_all(header, 2);
      return 0;
    }
    const Json request = Json::parse(payload, nullptr, false);
    if (options.mode == "length") {
      write_frame(std::string(), false, static_cast<std::uint32_t>(options.length));
    } else {
      write_frame(reply_for(options, request, fixture_sha, regions), options.mode == "one-byte-writes");
    }
    ++answered;
    if (options.exit_code) return *options.exit_code;
    if (options.exit_after && answered >= *options.exit_after) return 0;
  }
}
