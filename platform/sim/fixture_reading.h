#pragma once

// The pieces every fixture reader of the simulated desktop is made of: typed
// reads of JSON members whose errors name the member at fault
// ("windows[1].rect[3]: integer 2147483648 out of range …"). Internal to the
// simulated backend.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/handles.h"

namespace zor::platform::sim {
struct World;
}  // namespace zor::platform::sim

namespace zor::platform::sim::reading {

template <class T>
using Result = std::expected<T, std::string>;

// "null", "a boolean", "an integer", "a string", …
std::string type_name(const Json& value);
// `path`: `what`.
std::unexpected<std::string> error(const std::string& path, const std::string& what);
// "path.key" ("key" at the top).
std::string member(const std::string& path, std::string_view key);
// "path[index]".
std::string item(const std::string& path, std::size_t index);

// The names of `entries` in backquotes, comma separated: "`a`, `b`".
template <class Entries, class Name>
std::string quoted_names(const Entries& entries, Name name) {
  std::string out;
  for (const auto& entry : entries) {
    out += out.empty() ? "`" : ", `";
    out += name(entry);
    out += "`";
  }
  return out;
}

// An object whose members are all among `allowed`.
Result<void> check_fields(const Json& object, const std::string& path, std::initializer_list<std::string_view> allowed);
// The member `key` of an object, null when absent.
const Json* find(const Json& object, std::string_view key);

// An integer in min..max.
Result<std::int64_t> read_int(const Json& value, const std::string& path, std::int64_t min, std::int64_t max);
// An integer, or a string holding one in decimal or as "0x" and hexadecimal
// digits.
Result<std::int64_t> read_number(const Json& value, const std::string& path, std::int64_t min, std::int64_t max);
Result<std::uint32_t> read_u32(const Json& value, const std::string& path);
// A 32-bit code: a last-error code or an HRESULT, written unsigned, negative
// or as "0x" and hexadecimal digits.
Result<std::uint32_t> read_code(const Json& value, const std::string& path);
Result<WindowId> read_hwnd_value(const Json& value, const std::string& path);
Result<bool> read_bool(const Json& value, const std::string& path);
// A window named by its fixture id or by its handle value; `must_live`: it
// must be a live window.
Result<WindowId> resolve_window(const World& world, const Json& ref, const std::string& path, bool must_live);
// [left, top, right, bottom], 32-bit each.
Result<Rect> read_rect(const Json& value, const std::string& path);
// A text given either as a UTF-8 string (`key`, which may hold "\u0000") or
// as UTF-16 code units (`units_key`, for unpaired surrogates); nothing when
// neither is there.
Result<std::optional<std::u16string>> read_text(const Json& object, std::string_view key, std::string_view units_key,
                                                const std::string& path);

// A 32-bit number, or a name `lookup` knows (it answers an optional id);
// another name fails as "unknown `what` `name`".
template <class Lookup>
Result<std::int32_t> read_named(const Json& value, const std::string& path, Lookup lookup, std::string_view what) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto id = lookup(name)) return *id;
    return error(path, "unknown " + std::string(what) + " `" + name + "`");
  }
  auto n = read_int(value, path, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!n) return std::unexpected(n.error());
  return static_cast<std::int32_t>(*n);
}

}  // namespace zor::platform::sim::reading
