#include "infra/device-agent/shared/driver_bridge/fill.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "infra/device-agent/shared/driver_bridge/tools.h"
#include "infra/vault-crypto/item.h"
#include "infra/vault-crypto/secret.h"

namespace zor::infra::device_agent::shared {
namespace {

// Whole seconds since the Unix epoch, fractions dropped; 0 before it.
std::uint64_t fill_unix_seconds(const Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

constexpr std::string_view kNothingToFillWith =
    "nothing of the item is here to fill it with now: its five minutes are up, or it was filled three times; use "
    "the vault again";

const VaultHeldItem* held_item_of(const VaultState& state, std::string_view item) {
  for (const auto& [id, held] : state.held) {
    if (held.item == item) {
      return &held;
    }
  }
  return nullptr;
}

Json pair_json(std::string_view field, std::string_view into) {
  Json entry = Json::object();
  entry["field"] = field;
  entry["into"] = into;
  return entry;
}

Json missed_json(std::string_view field, std::string_view into, std::string_view why) {
  Json entry = pair_json(field, into);
  entry["why"] = why;
  return entry;
}

Json fields_json(const FillHost& host, std::string_view item) {
  const auto now = vault_instant(host.clock.now());
  std::lock_guard lock(host.vault.lock);
  return Json(vault_item_field_names(host.vault.state, VaultItemSelector::item, item, now));
}

Json fill_answer(Json filled, Json missed, Json fields) {
  Json answer = Json::object();
  answer["filled"] = std::move(filled);
  answer["missed"] = std::move(missed);
  answer["fields"] = std::move(fields);
  answer["held"] = true;
  return answer;
}

// A non-negative JSON integer at `pointer`.
std::optional<std::uint64_t> window_number(const Json& fill, const char* outer, const char* inner) {
  const Json* window = find_member(fill, outer);
  const Json* value = window != nullptr ? find_member(*window, inner) : nullptr;
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Steps 1 to 6: the window the fill goes into and its pairs.
std::expected<std::pair<platform::WindowRecord, std::vector<std::pair<std::string, std::string>>>, AgentError>
fill_target(const FillHost& host, const Json& fill, std::shared_ptr<DriverBridge>& bridge) {
  auto got = host.bridge();
  if (!got) {
    return std::unexpected(std::move(got.error()));
  }
  bridge = std::move(*got);
  if (auto usable = host.platform.secure_desktop_refusal(); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  const auto pid = window_number(fill, "window", "pid");
  const auto window_id = window_number(fill, "window", "windowId");
  if (!pid || !window_id) {
    return std::unexpected(
        AgentError::bad_request("a fill names its window: window {pid, windowId}, as list_windows gives them"));
  }
  Json target = Json::object();
  target["pid"] = *pid;
  target["window_id"] = *window_id;
  auto window = resolve_window_by_pid(host.platform, target);
  if (!window) {
    return std::unexpected(std::move(window.error()));
  }
  if (!*window) {
    return std::unexpected(AgentError::bad_request("a fill names its window: window {pid, windowId}"));
  }
  if (auto allowed = limits_apps_refusal(host.limits, (*window)->app); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto pairs = collect_fill_fields(fill);
  if (pairs.empty()) {
    return std::unexpected(AgentError::bad_request(
        "a fill names its fields: fields [{field: <the item's field>, into: <the element_token of the field it goes "
        "in, from your get_window_state read of the window>}]"));
  }
  return std::pair{std::move(**window), std::move(pairs)};
}

}  // namespace

void fill_value_wipe(std::string& text) {
  vault_crypto::secure_wipe(text.data(), text.size());
  vault_crypto::secure_wipe(text.data(), text.capacity());
}

FillValue::FillValue(std::string_view text, std::vector<std::string> names) : names_(std::move(names)) {
  text_.reserve(text.size());
  text_.append(text);
}

std::function<void(std::span<const char>)>& FillValue::release_hook() {
  static std::function<void(std::span<const char>)> hook;
  return hook;
}

FillValue::~FillValue() {
  fill_value_wipe(text_);
  if (const auto& hook = release_hook()) {
    hook(std::span<const char>(text_.data(), text_.capacity()));
  }
}

std::vector<std::pair<std::string, std::string>> collect_fill_fields(const Json& fill) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const Json* fields = find_member(fill, "fields");
  if (fields == nullptr || !fields->is_array()) {
    return pairs;
  }
  for (const Json& entry : *fields) {
    const Json* field = find_member(entry, "field");
    const Json* into = find_member(entry, "into");
    if (field != nullptr && into != nullptr && field->is_string() && into->is_string()) {
      pairs.emplace_back(field->get<std::string>(), into->get<std::string>());
    }
  }
  return pairs;
}

Json set_value_arguments(const platform::WindowRecord& window, std::string_view element_token, std::string_view value,
                         std::optional<std::string_view> delivery_mode) {
  std::uint64_t window_id = 0;
  std::string_view digits = window.id;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  bool ok = !digits.empty();
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || number > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(c - '0')) / 10) {
      ok = false;
      break;
    }
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (ok) {
    window_id = number;
  }
  Json arguments = Json::object();
  arguments["pid"] = window.pid;
  arguments["window_id"] = window_id;
  arguments["element_token"] = element_token;
  arguments["value"] = value;
  if (delivery_mode) {
    arguments["delivery_mode"] = *delivery_mode;
  }
  return arguments;
}

bool field_took_value(const Json& result) {
  const Json* error = find_member(result, "isError");
  if (error != nullptr && error->is_boolean() && error->get<bool>()) {
    return false;
  }
  const Json* structured = find_member(result, "structuredContent");
  const Json* effect = structured != nullptr ? find_member(*structured, "effect") : nullptr;
  if (effect == nullptr || !effect->is_string()) {
    return false;
  }
  const std::string& text = effect->get_ref<const std::string&>();
  return text == "confirmed" || text == "unverifiable" || text == "suspected_noop";
}

std::expected<FillOutcome, AgentError> fill_field_with_placeholder(const FillHost& host, DriverBridge& bridge,
                                                                   const platform::WindowRecord& window,
                                                                   std::string_view element_token,
                                                                   std::string_view placeholder_text) {
  const auto spans = vault_find_placeholders(placeholder_text);
  if (spans.empty()) {
    return FillOutcome::no_placeholder;
  }
  std::optional<FillValue> value;
  {
    const auto now = vault_instant(host.clock.now());
    std::lock_guard lock(host.vault.lock);
    vault_prune_expired(host.vault.state, now);
    for (const page::PlaceholderSpan& span : spans) {
      if (vault_find_placeholder(host.vault.state, span.name) == nullptr) {
        return std::unexpected(
            AgentError::bad_request("there is no {{" + span.name + "}} here; the person has not given one"));
      }
    }
    auto resolved = vault_resolve_fill(host.vault.state, placeholder_text, now, fill_unix_seconds(host.clock));
    if (!resolved) {
      return std::unexpected(std::move(resolved.error()));
    }
    value.emplace(resolved->text.view(), resolved->names);
  }
  // From here the placeholders end noted after a landed fill or, on every
  // other way out, let go.
  VaultTypingGuard guard(host.vault.lock, host.vault.state, value->names());
  if (!vault_crypto::is_utf8(value->text())) {
    return std::unexpected(AgentError::py("RuntimeError", "the text isn't text"));
  }
  // The arguments and their text carry the secret: both are the fill's
  // own and overwritten once the driver answered.
  Json arguments = set_value_arguments(window, element_token, value->text());
  std::string text;
  if (auto behind = driver_call_tool_with_secret(bridge, "set_value", arguments, text);
      !behind || !field_took_value(*behind)) {
    if (host.take_front) {
      host.take_front();
    }
    arguments = set_value_arguments(window, element_token, value->text(), "foreground");
    auto in_front = driver_call_tool_with_secret(bridge, "set_value", arguments, text);
    if (!in_front) {
      return std::unexpected(std::move(in_front.error()));
    }
    if (!field_took_value(*in_front)) {
      return std::unexpected(AgentError::bad_request("the field didn't take it, from behind or in front"));
    }
  }
  {
    const auto now = vault_instant(host.clock.now());
    std::lock_guard lock(host.vault.lock);
    guard.noted(now);
  }
  return FillOutcome::filled;
}

Json driver_fill_from_vault(const FillHost& host, std::string_view item, const Json& fill) {
  std::shared_ptr<DriverBridge> bridge;
  auto target = fill_target(host, fill, bridge);
  if (!target) {
    return fill_answer(Json::array(), Json::array({missed_json("", "", agent_error_text(target.error()))}),
                       fields_json(host, item));
  }
  const platform::WindowRecord& window = target->first;
  Json filled = Json::array();
  Json missed = Json::array();
  for (const auto& [field, into] : target->second) {
    std::string placeholder;
    {
      const auto now = vault_instant(host.clock.now());
      std::unique_lock lock(host.vault.lock);
      vault_prune_expired(host.vault.state, now);
      const VaultHeldItem* held = held_item_of(host.vault.state, item);
      const std::string name = held != nullptr ? held->name + "_" + field : std::string();
      const VaultPlaceholderEntry* entry = held != nullptr ? vault_find_placeholder(host.vault.state, name) : nullptr;
      if (entry != nullptr && entry->item_id != held->id) {
        entry = nullptr;
      }
      if (held == nullptr || (entry != nullptr && entry->typed > 2)) {
        missed.push_back(missed_json(field, into, kNothingToFillWith));
        continue;
      }
      if (entry == nullptr) {
        const auto names = vault_item_field_names(host.vault.state, VaultItemSelector::item, item, now);
        std::string joined;
        for (const std::string& one : names) {
          joined += joined.empty() ? one : ", " + one;
        }
        missed.push_back(missed_json(field, into, "that item has no " + field + ": its fields are " + joined));
        continue;
      }
      vault_note_typed_surface(host.vault.state, window.id);
      placeholder = "{{" + name + "}}";
    }
    const auto outcome = fill_field_with_placeholder(host, *bridge, window, into, placeholder);
    if (!outcome) {
      missed.push_back(missed_json(field, into, agent_error_text(outcome.error())));
    } else if (*outcome == FillOutcome::no_placeholder) {
      missed.push_back(missed_json(field, into, "that has no placeholder"));
    } else {
      filled.push_back(pair_json(field, into));
    }
  }
  return fill_answer(std::move(filled), std::move(missed), fields_json(host, item));
}

}  // namespace zor::infra::device_agent::shared
