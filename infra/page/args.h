#pragma once

// The page tool's arguments and the steps of a locator, read with the
// contract's reading kit: the object form (unknown members skipped) and the
// array form (the fields by position), null as absent, and the kit's own
// failure texts ("missing field `by`", "invalid type: ...", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::infra::page {

// One step of a locator. The kind (`by`) is free text: a kind the page does
// not know fails only when the page resolves it.
struct LocatorStep {
  std::string by;
  std::optional<std::string> value;
  std::optional<std::string> name;
  std::optional<bool> exact;
  std::optional<bool> regex;
  std::optional<std::string> flags;
  std::optional<std::int32_t> n;

  friend bool operator==(const LocatorStep&, const LocatorStep&) = default;
};

// The page tool's arguments ("browser" and "session" are taken out before
// these are read).
struct GwWebPage {
  std::string action;
  std::optional<std::string> tab;
  std::optional<std::string> url;
  std::optional<std::vector<LocatorStep>> locator;
  std::optional<std::string> value;
  std::optional<std::string> state;
  std::optional<std::uint32_t> timeout;
  std::optional<Json> arg;  // JSON null counts as absent
  std::optional<bool> full_page;
  std::optional<std::uint32_t> max_chars;

  friend bool operator==(const GwWebPage&, const GwWebPage&) = default;
};

const driver::contract::Record<LocatorStep>& locator_step_record();
const driver::contract::Record<GwWebPage>& web_page_record();

// The `locator` argument: null gives no locator, an array its steps in
// order; the first failing step ends the reading.
driver::contract::Read<std::optional<std::vector<LocatorStep>>> locator_steps_read(const Json& value);

// The arguments from an already parsed value.
driver::contract::Read<GwWebPage> read_web_page(const Json& value);

// The arguments from JSON text, an object that names a member twice (at any
// depth) refused with the kit's duplicate-field text.
driver::contract::Read<GwWebPage> read_web_page_text(std::string_view text);

}  // namespace zor::infra::page
