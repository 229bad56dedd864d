#include "driver/core/browser/cdp/reader.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/json_text.h"

namespace zor::driver::core::browser {

std::size_t json_nesting_depth(std::string_view text) {
  // Outside strings each byte is looked up in a table; inside a string the
  // next quote is found with memchr, and it ends the string unless an odd
  // run of backslashes stands right before it.
  enum : unsigned char { other = 0, open = 1, close = 2, quote = 3 };
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> table{};
    table['['] = open;
    table['{'] = open;
    table[']'] = close;
    table['}'] = close;
    table['"'] = quote;
    return table;
  }();
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0;
  std::size_t deepest = 0;
  while (p != end) {
    const unsigned char kind = kClass[static_cast<unsigned char>(*p++)];
    if (kind != quote) {
      // Without branches: a flood of brackets costs about a cycle a byte.
      depth += kind == open ? 1 : 0;
      depth -= (kind == close && depth > 0) ? 1 : 0;
      deepest = depth > deepest ? depth : deepest;
      continue;
    }
    for (;;) {
      const auto* found = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
      if (found == nullptr) {
        return deepest;  // the string runs to the end
      }
      std::size_t backslashes = 0;
      for (const char* b = found; b != p && *(b - 1) == '\\'; --b) {
        ++backslashes;
      }
      p = found + 1;
      if (backslashes % 2 == 0) {
        break;
      }
    }
  }
  return deepest;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) {
    ++at;
  }
  return at;
}

const Json* member(const Json& object, std::string_view key) { return find_member(object, key); }

// A JSON integer from 0 to 2^64 - 1 (written without fraction or exponent).
std::optional<std::uint64_t> reply_id(const Json* id) {
  if (id == nullptr || !id->is_number_unsigned()) {
    return std::nullopt;
  }
  return id->get<std::uint64_t>();
}

CdpReply build_reply(Json& message) {
  if (const Json* error = member(message, "error"); error != nullptr) {
    CdpReply::ProtocolError out;
    out.message = "unknown CDP error";
    if (error->is_object()) {
      if (const Json* code = member(*error, "code"); code != nullptr) {
        if (code->is_number_unsigned()) {
          const std::uint64_t value = code->get<std::uint64_t>();
          if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out.code = static_cast<std::int64_t>(value);
          }
        } else if (code->is_number_integer()) {
          out.code = code->get<std::int64_t>();
        }
      }
      if (const Json* text = member(*error, "message"); text != nullptr && text->is_string()) {
        out.message = text->get<std::string>();
      }
    }
    return CdpReply{std::move(out)};
  }
  auto result = message.find("result");
  return CdpReply{CdpReply::Result{result != message.end() ? std::move(*result) : Json(nullptr)}};
}

std::string dialog_kind(const Json* params) {
  if (params != nullptr && params->is_object()) {
    if (const Json* type = member(*params, "type"); type != nullptr && type->is_string()) {
      const std::string& t = type->get_ref<const std::string&>();
      if (t == "alert" || t == "confirm" || t == "prompt" || t == "beforeunload") {
        return t;
      }
    }
  }
  return "other";
}

std::shared_ptr<CdpReplySlot> take_pending(CdpSharedState& shared, std::uint64_t id) {
  std::lock_guard lock(shared.pending.mutex);
  auto found = shared.pending.map.find(id);
  if (found == shared.pending.map.end()) {
    return nullptr;
  }
  auto slot = std::move(found->second);
  shared.pending.map.erase(found);
  return slot;
}

void salvage(CdpSharedState& shared, std::string_view text, std::string reason) {
  const auto id = salvage_reply_id(text);
  if (!id) {
    return;
  }
  if (auto slot = take_pending(shared, *id)) {
    slot->fill(CdpReply{CdpReply::Undecodable{std::move(reason)}});
  }
}

void session_event(CdpSharedState& shared, const CdpEvent& event) {
  std::optional<std::string> target;
  {
    std::lock_guard lock(shared.sessions.mutex);
    if (auto found = shared.sessions.map.find(*event.session_id); found != shared.sessions.map.end()) {
      target = found->second;
    }
  }
  if (event.method == "Page.javascriptDialogClosed") {
    if (target) {
      std::lock_guard lock(shared.dialogs.mutex);
      shared.dialogs.map.erase(*target);
    }
  } else if (event.method == "Page.javascriptDialogOpening") {
    DialogRecord record{dialog_kind(&event.params), *event.session_id,
                        shared.dialog_seq.fetch_add(1, std::memory_order_relaxed), false};
    if (target) {
      std::lock_guard lock(shared.dialogs.mutex);
      shared.dialogs.map.insert_or_assign(*target, std::move(record));
    }
  }
}

void browser_event(CdpSharedState& shared, const CdpEvent& event) {
  if (event.method != "Target.detachedFromTarget" || !event.params.is_object()) {
    return;
  }
  const Json* session = member(event.params, "sessionId");
  if (session == nullptr || !session->is_string()) {
    return;
  }
  const std::string& detached = session->get_ref<const std::string&>();
  {
    std::lock_guard lock(shared.sessions.mutex);
    shared.sessions.map.erase(detached);
  }
  {
    std::lock_guard lock(shared.motion_sessions.mutex);
    std::erase_if(shared.motion_sessions.map, [&](const auto& entry) { return entry.second == detached; });
  }
  std::lock_guard lock(shared.dialogs.mutex);
  for (auto& [target, record] : shared.dialogs.map) {
    if (record.session_id == detached) {
      record.detached = true;
    }
  }
}

void broadcast(CdpSharedState& shared, const CdpEvent& event) {
  std::lock_guard lock(shared.subscribers.mutex);
  std::erase_if(shared.subscribers.map, [&](const std::shared_ptr<CdpEventQueue>& queue) { return !queue->push(event); });
}

}  // namespace

std::optional<std::uint64_t> salvage_reply_id(std::string_view text) {
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') {
    return std::nullopt;
  }
  at = skip_space(text, at + 1);
  if (text.substr(at, 4) != "\"id\"") {
    return std::nullopt;
  }
  at = skip_space(text, at + 4);
  if (at >= text.size() || text[at] != ':') {
    return std::nullopt;
  }
  at = skip_space(text, at + 1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  if (digits == 0) {
    return std::nullopt;
  }
  return value;
}

void cdp_route_message(CdpSharedState& shared, std::string_view text) {
  // The reader refuses nesting past the bound as it reads, before the tree
  // grows; only a refused text is scanned for its depth, which names the
  // reason (a reply of a few megabytes is not walked twice).
  JsonTextOptions options;
  options.max_depth = kMaxCdpNesting;
  auto parsed = read_json_text(text, options);
  if (!parsed) {
    if (const std::size_t depth = json_nesting_depth(text); depth > kMaxCdpNesting) {
      salvage(shared, text,
              "it nests " + std::to_string(depth) + " levels deep, above the " + std::to_string(kMaxCdpNesting) +
                  "-level limit");
      return;
    }
    salvage(shared, text, parsed.error().text());
    return;
  }
  Json& message = *parsed;
  if (!message.is_object()) {
    return;
  }
  if (const auto id = reply_id(member(message, "id"))) {
    if (auto slot = take_pending(shared, *id)) {
      slot->fill(build_reply(message));
    }
    return;
  }
  Json* method = nullptr;
  if (auto found = message.find("method"); found != message.end() && found->is_string()) {
    method = &*found;
  }
  if (method == nullptr) {
    return;
  }
  CdpEvent event;
  event.method = std::move(method->get_ref<std::string&>());
  if (auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.session_id = std::move(session->get_ref<std::string&>());
  }
  if (auto params = message.find("params"); params != message.end()) {
    event.params = std::move(*params);
  }
  if (event.session_id) {
    session_event(shared, event);
  } else {
    browser_event(shared, event);
  }
  broadcast(shared, event);
}

}  // namespace zor::driver::core::browser
