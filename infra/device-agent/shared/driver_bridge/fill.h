#pragma once

// The vault fill through the driver: /vault/fill (and /vault/put with
// "fill") puts the fields of a held vault item into the fields of one
// window with the driver's `set_value`, first from behind, then, when the
// field did not take it, in front. The agent names the item, the window
// ({"pid", "windowId"} as list_windows gives them) and per field the item's
// field and the element token it goes into; it learns only which pairs were
// filled and which were missed, and why. Every failure is inside the answer.
//
// The vault lock is held for the look-ups, the resolve and the bookkeeping,
// never across a driver call. The window's id joins the vault's on-screen
// set before the first `set_value`, so pictures of it are covered for the
// rest of the hold.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/limits.h"
#include "infra/device-agent/shared/vault_state.h"
#include "infra/device-agent/shared/driver_bridge/bridge.h"

namespace zor::infra::device_agent::shared {

// What one fill works with.
struct FillHost {
  platform::DesktopPlatform& platform;
  // A snapshot of the owner's limits.
  OwnerLimits limits;
  AgentVault& vault;
  const Clock& clock;
  std::function<std::expected<std::shared_ptr<DriverBridge>, AgentError>()> bridge = driver_bridge_get;
  // Takes the computer for foreground work (the person's input held).
  std::function<void()> take_front;
};

// A placeholder text resolved: the text and the placeholder names it used.
// Its bytes are overwritten with zeros (its length, then its whole
// capacity) before they are freed.
class FillValue {
 public:
  FillValue(std::string_view text, std::vector<std::string> names);
  ~FillValue();
  FillValue(const FillValue&) = delete;
  FillValue& operator=(const FillValue&) = delete;

  std::string_view text() const { return text_; }
  const std::vector<std::string>& names() const { return names_; }

  // For tests: sees the whole buffer (capacity) just before it is freed.
  static std::function<void(std::span<const char>)>& release_hook();

 private:
  std::string text_;
  std::vector<std::string> names_;
};

// Zeros over the text's length, then over its whole capacity.
void fill_value_wipe(std::string& text);

// The (field, into) pairs of fill["fields"], in order: the objects with a
// text "field" and a text "into"; other elements are skipped.
std::vector<std::pair<std::string, std::string>> collect_fill_fields(const Json& fill);

// `set_value`'s arguments: "pid", "window_id" (the record's id as an
// unsigned decimal number with an optional "+", else 0), "element_token",
// "value" and, with a mode, "delivery_mode".
Json set_value_arguments(const platform::WindowRecord& window, std::string_view element_token, std::string_view value,
                         std::optional<std::string_view> delivery_mode = std::nullopt);

// Whether the field took the value: not an error, and the effect is
// "confirmed", "unverifiable" or "suspected_noop".
bool field_took_value(const Json& result);

enum class FillOutcome { filled, no_placeholder };

// Fills one field with a placeholder text: resolved under the vault lock,
// typed from behind, then in front; the vault notes a landed fill, or only
// lets go of the placeholders.
std::expected<FillOutcome, AgentError> fill_field_with_placeholder(const FillHost& host, DriverBridge& bridge,
                                                                   const platform::WindowRecord& window,
                                                                   std::string_view element_token,
                                                                   std::string_view placeholder_text);

// /vault/fill for the held item whose item text is `item`: {"filled",
// "missed", "fields", "held": true}.
Json driver_fill_from_vault(const FillHost& host, std::string_view item, const Json& fill);

}  // namespace zor::infra::device_agent::shared
