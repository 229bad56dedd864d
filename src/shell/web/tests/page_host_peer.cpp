// The page host over the fixture pages, for the Chromium tests
// (tests/peers/check_page_host.mjs). Prints one JSON line: the ports, the
// asset cookie's name, each window's address, token and files key. Then
// reads JSON lines from
// standard input: {"emit": event, "to": label or null, "payload": value}
// sends a backend event; end of input stops the host.
//
// With the argument "built" it serves the program's own front end.
//
// Commands: "echo" answers {label, args}; "backend_events" answers the page
// events the backend heard, in order. The "vornfile" protocol serves a
// tiny PNG (".png"), a short WAV sound (".wav"), a stored script (".js",
// as text/javascript) or a stored HTML file with a script in it.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "common/json.h"
#include "src/shell/web/page_host.h"

const zor::app::AssetTable& fixture_web_assets();
const zor::app::AssetTable& zor_web_assets();

int main(int argc, char** argv) {
  // "built": the program's own front end instead of the fixture pages.
  const bool built = argc > 1 && std::string(argv[1]) == "built";
  const zor::app::AssetTable& assets = built ? zor_web_assets() : fixture_web_assets();
  using namespace zor::app::shell::web;
  using zor::Json;
  std::mutex mutex;
  Json heard = Json::array();
  PageHostOptions options;
  options.assets = &assets;
  options.commands = [&](PageCall call, Reply reply) {
    if (call.command == "echo") return reply.ok(Json{{"label", call.label}, {"args", call.args}});
    if (call.command == "backend_events") {
      std::lock_guard lock(mutex);
      return reply.ok(heard);
    }
    reply.error("Command " + call.command + " not found");
  };
  options.events = [&](const std::string& from, const std::optional<std::string>& target, const std::string& event,
                       const Json& payload) {
    std::lock_guard lock(mutex);
    heard.push_back(Json{{"from", from}, {"to", target ? Json(*target) : Json(nullptr)}, {"event", event},
                         {"payload", payload}});
  };
  options.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  auto started = PageHost::start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "page_host_peer: %s\n", started.error().c_str());
    return 1;
  }
  auto& host = **started;
  host.register_async_protocol("vornfile", [](ProtocolRequest request, ProtocolResponder responder) {
    if (request.path.ends_with(".png")) {
      static const unsigned char kPng[] = {
          0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
          0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
          0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
          0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
      return responder.respond({200, "image/png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)});
    }
    if (request.path.ends_with(".wav")) {
      // 0.1 s of silence, 8 kHz, 8-bit mono.
      const std::uint32_t samples = 800;
      std::string wav = "RIFF";
      auto u32 = [&wav](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
      };
      auto u16 = [&wav](std::uint16_t v) {
        wav += static_cast<char>(v & 0xff);
        wav += static_cast<char>(v >> 8);
      };
      u32(36 + samples);
      wav += "WAVEfmt ";
      u32(16);
      u16(1);
      u16(1);
      u32(8000);
      u32(8000);
      u16(1);
      u16(8);
      wav += "data";
      u32(samples);
      wav += std::string(samples, static_cast<char>(0x80));
      return responder.respond({200, "audio/wav", wav});
    }
    if (request.path.ends_with(".js")) {
      return responder.respond({200, "text/javascript", "globalThis.storedScriptRan = true;"});
    }
    responder.respond({200, "text/html; charset=utf-8",
                       "<!doctype html><p id=\"out\">stored</p><script>document.getElementById('out').textContent="
                       "'ran';try{parent.postMessage('stored file ran','*')}catch(e){}</script>"});
  });
  Json windows = Json::object();
  const char* pages[][2] = {{"main", "index.html"}, {"card", "card.html"}, {"ring", "ring.html"},
                            {"aura", "aura.html"}, {"tray", "tray.html"}};
  for (auto& [label, page] : pages) windows[label] = host.window_address(label, page);
  Json tokens = Json::object();
  for (auto& [label, page] : pages) tokens[label] = host.token_of(label);
  Json files_keys = Json::object();
  for (auto& [label, page] : pages) files_keys[label] = host.files_key_of(label);
  Json rows = Json::array();
  for (const auto& row : assets.rows) rows.push_back(std::string(row.path));
  std::cout << zor::compact(Json{{"port", host.port()}, {"files_port", host.files_port()}, {"rows", rows},
                                 {"cookie", host.cookie_name()}, {"cookie_value", host.cookie_value()},
                                 {"windows", windows}, {"tokens", tokens}, {"files_keys", files_keys}})
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = zor::parse_json(line);
    if (!command || !command->is_object()) continue;
    const Json* event = zor::find_member(*command, "emit");
    const Json* to = zor::find_member(*command, "to");
    const Json* payload = zor::find_member(*command, "payload");
    if (!event || !event->is_string()) continue;
    Json value = payload ? *payload : Json(nullptr);
    if (to && to->is_string()) host.emit_to_page(to->get<std::string>(), event->get<std::string>(), value);
    else host.emit_to_all(event->get<std::string>(), value);
    std::cout << "{\"sent\":true}" << std::endl;
  }
  host.stop();
  return 0;
}
