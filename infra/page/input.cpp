#include "infra/page/internal/input.h"

#include <array>
#include <span>
#include <vector>

#include "common/utf8.h"
#include "infra/page/internal/settle.h"
#include "infra/page/internal/text.h"

namespace zor::infra::page {
namespace {

struct NamedKey {
  std::string_view name;
  int virtual_key;
  std::optional<std::string_view> text;
};

constexpr std::array<NamedKey, 14> kNamedKeys = {{
    {"Enter", 13, "\r"},
    {"Escape", 27, std::nullopt},
    {"Tab", 9, std::nullopt},
    {"Backspace", 8, std::nullopt},
    {"Delete", 46, std::nullopt},
    {"Space", 32, " "},
    {"ArrowUp", 38, std::nullopt},
    {"ArrowDown", 40, std::nullopt},
    {"ArrowLeft", 37, std::nullopt},
    {"ArrowRight", 39, std::nullopt},
    {"PageUp", 33, std::nullopt},
    {"PageDown", 34, std::nullopt},
    {"Home", 36, std::nullopt},
    {"End", 35, std::nullopt},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string no_key_message() {
  std::string out = "press takes a key (";
  for (const NamedKey& key : kNamedKeys) {
    out += key.name;
    out += ", ";
  }
  out += "or one character) with any of Alt+, Control+, Meta+, Shift+";
  return out;
}

// Whether the text is exactly one character (one well-formed UTF-8
// sequence).
bool one_character(std::string_view text) {
  if (text.empty()) return false;
  const Utf8Step step = decode_utf8_step(text, 0);
  return step.valid && step.length == text.size() && utf16_length(text) <= 2 && utf16_prefix(text, 2) == text;
}

// Each event waits for its reply before the next goes; the first that
// fails ends the sequence.
std::expected<void, std::string> send_all(CdpSession& session, std::span<const CdpCommand> events,
                                          const PageWait& wait) {
  for (const CdpCommand& event : events) {
    auto sent = cdp_call(session, event.method, event.params, true, wait);
    if (!sent) return std::unexpected(browser_failure_text(cdp_error_text(sent.error())));
  }
  return {};
}

}  // namespace

std::expected<KeyChord, std::string> parse_key_chord(std::string_view chord) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = chord.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(chord.substr(start));
      break;
    }
    parts.push_back(chord.substr(start, plus - start));
    start = plus + 1;
  }
  std::string_view key;
  std::size_t modifier_count = 0;
  if (!parts.back().empty()) {
    key = parts.back();
    modifier_count = parts.size() - 1;
  } else {
    key = "+";
    modifier_count = parts.size() >= 2 ? parts.size() - 2 : 0;
  }
  KeyChord out;
  for (std::size_t i = 0; i < modifier_count; ++i) {
    const std::string word = ascii_lower(parts[i]);
    if (word == "alt") {
      out.modifiers |= 1;
    } else if (word == "ctrl" || word == "control" || word == "controlormeta") {
      out.modifiers |= 2;
    } else if (word == "meta" || word == "cmd" || word == "command") {
      out.modifiers |= 4;
    } else if (word == "shift") {
      out.modifiers |= 8;
    } else {
      return std::unexpected(word + " isn't a modifier: Alt, Control, Meta or Shift");
    }
  }
  const std::string lowered = ascii_lower(key);
  bool named = false;
  for (const NamedKey& entry : kNamedKeys) {
    if (ascii_lower(entry.name) == lowered) {
      out.key = entry.name;
      out.code = entry.name;
      out.virtual_key = entry.virtual_key;
      if (entry.text) out.text = std::string(*entry.text);
      named = true;
      break;
    }
  }
  if (!named) {
    if (!one_character(key)) {
      return std::unexpected(no_key_message());
    }
    out.key = std::string(key);
    out.text = std::string(key);
    const char c = key.size() == 1 ? key[0] : '\0';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char upper = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
      out.code = std::string("Key") + upper;
      out.virtual_key = upper;
    } else if (c >= '0' && c <= '9') {
      out.code = std::string("Digit") + c;
      out.virtual_key = c;
    }
  }
  if ((out.modifiers & (2 | 4)) != 0) {
    out.text.reset();
  }
  return out;
}

std::expected<void, std::string> click_at(CdpSession& session, const Json& x, const Json& y, int clicks,
                                          const PageWait& wait) {
  session.started_loading = false;
  session.loaded = false;
  // The move, then each press and release, one after another.
  std::vector<CdpCommand> events;
  Json move = Json::object();
  move["type"] = "mouseMoved";
  move["x"] = x;
  move["y"] = y;
  events.push_back({"Input.dispatchMouseEvent", std::move(move)});
  for (int i = 1; i <= clicks; ++i) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      Json press = Json::object();
      press["type"] = type;
      press["x"] = x;
      press["y"] = y;
      press["button"] = "left";
      press["clickCount"] = i;
      events.push_back({"Input.dispatchMouseEvent", std::move(press)});
    }
  }
  const Clock::Steady input_sent = wait.clock->now();
  if (auto sent = send_all(session, events, wait); !sent) {
    return sent;
  }
  after_input(session, wait, input_sent);
  return {};
}

std::expected<void, std::string> press_key_chord(CdpSession& session, std::string_view chord, const PageWait& wait) {
  auto parsed = parse_key_chord(chord);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  session.started_loading = false;
  session.loaded = false;
  Json down = Json::object();
  down["type"] = parsed->text ? "keyDown" : "rawKeyDown";
  down["modifiers"] = parsed->modifiers;
  down["key"] = parsed->key;
  down["code"] = parsed->code;
  down["windowsVirtualKeyCode"] = parsed->virtual_key;
  if (parsed->text) {
    down["text"] = *parsed->text;
  }
  Json up = Json::object();
  up["type"] = "keyUp";
  up["modifiers"] = parsed->modifiers;
  up["key"] = parsed->key;
  up["code"] = parsed->code;
  up["windowsVirtualKeyCode"] = parsed->virtual_key;
  const CdpCommand events[] = {{"Input.dispatchKeyEvent", std::move(down)}, {"Input.dispatchKeyEvent", std::move(up)}};
  return send_all(session, events, wait);
}

void after_input(CdpSession& session, const PageWait& wait, Clock::Steady input_sent) {
  const auto watched = wait.clock->now() - input_sent;
  (void)take_messages(session, kNavigationWatch - watched, wait, [&] { return session.started_loading; });
  if (session.started_loading) {
    wait_page_loaded(session, kInputLoad, wait);
  }
  // The input is always the action's last step.
  settle_page(session, kInputSettle, wait, true);
}

}  // namespace zor::infra::page
