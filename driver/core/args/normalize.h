#pragma once

// Argument normalisation: the forms close to a tool's declared input that
// agents send (a zoom region as origin and size, a hot key as one "ctrl+c"
// string, a key with its modifiers folded in, a menu path as one string, a
// scroll as the deltas `dx` and `dy`, a configuration change as `key` and
// `value`) are rewritten, in place, into the one form the tool declares, so
// that the schema check and the tools' typed inputs see a single form.
//
// Every call runs it after the arguments were found to be an object, string
// values were coerced to the schema's types and `delivery_mode` was settled,
// and before the schema check. Members are edited as `members.h` describes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::args {

// Rewrites the arguments of a tool whose record names an argument form
// (`tool_name` is the canonical name): a region, a key chord, a key press, a
// menu path, a scroll, a configuration entry. Every other tool's arguments,
// and anything that is not an object, pass untouched. Only the scroll and
// configuration-entry rules refuse, with a message the caller
// turns into the call's "invalid_arguments" failure; the arguments are then
// half rewritten and are discarded with the call.
std::expected<void, std::string> normalize_tool_arguments(std::string_view tool_name, Json& arguments);

// The canonical name of a navigation key ("pagedown", "pageup", "up",
// "down", "left", "right", "delete") for its spellings: spaces, hyphens and
// underscores are dropped and the rest lower-cased before the lookup, so
// "Page Down", "page_down", "PgDn" and "ArrowLeft" are known. Nothing for
// any other text ("Up", "Esc" and "Ctrl" included).
std::optional<std::string_view> normalize_key_name(std::string_view text);

}  // namespace zor::driver::core::args
