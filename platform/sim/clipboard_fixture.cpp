// The "clipboard" section of a fixture: format names registered before the
// test starts, names that get no id, whether another application holds the
// clipboard, and what other applications placed on it.

#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/fixture_reading.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using namespace reading;

// The largest byte list one item may give (fixtures are written by hand).
constexpr std::size_t kMaxClipboardFixtureBytes = 1u << 20;

Result<std::u16string> read_clipboard_format_name(const Json& value, const std::string& path) {
  if (!value.is_string()) return error(path, "expected a string, found " + type_name(value));
  std::u16string name = utf8_to_utf16(value.get_ref<const std::string&>());
  if (name.empty() || name.size() > 255) return error(path, "a format name has 1 to 255 UTF-16 units");
  return name;
}

Result<void> read_clipboard_refusal(World& world, const Json& value, const std::string& path) {
  std::uint32_t code = os_error::not_enough_memory;
  const Json* name = &value;
  if (value.is_object()) {
    if (auto ok = check_fields(value, path, {"name", "error"}); !ok) return ok;
    name = find(value, "name");
    if (name == nullptr) return error(path, "missing field `name`");
    if (const Json* given = find(value, "error")) {
      auto n = read_code(*given, member(path, "error"));
      if (!n) return std::unexpected(n.error());
      code = *n;
    }
  }
  auto text = read_clipboard_format_name(*name, value.is_object() ? member(path, "name") : path);
  if (!text) return std::unexpected(text.error());
  std::u16string key = *text;
  for (auto& unit : key) unit = upcase_unit(unit);
  world.clipboard.refused[key] = code;
  return {};
}

Result<void> read_clipboard_item(World& world, const Json& entry, const std::string& path) {
  if (auto ok = check_fields(entry, path, {"format", "text", "text_units", "bytes"}); !ok) return ok;
  const Json* format = find(entry, "format");
  if (format == nullptr) return error(path, "missing field `format`");
  std::uint32_t id = 0;
  if (format->is_string()) {
    auto name = read_clipboard_format_name(*format, member(path, "format"));
    if (!name) return std::unexpected(name.error());
    auto registered = register_clipboard_name(world, *name);
    if (!registered) return error(member(path, "format"), registered.error());
    id = *registered;
  } else {
    auto n = read_int(*format, member(path, "format"), 1, 0xFFFF);
    if (!n) return std::unexpected(n.error());
    id = static_cast<std::uint32_t>(*n);
  }
  if (id == clipboard_format::bitmap) {
    return error(member(path, "format"), "a bitmap is placed from the desktop side, not from a fixture");
  }
  std::vector<std::byte> bytes;
  int given = 0;
  if (const Json* text = find(entry, "text")) {
    ++given;
    if (!text->is_string()) return error(member(path, "text"), "expected a string, found " + type_name(*text));
    const auto& utf8 = text->get_ref<const std::string&>();
    if (id == clipboard_format::unicode_text) {
      // UTF-16 with its terminator, as applications place text.
      for (char16_t unit : utf8_to_utf16(utf8)) {
        bytes.push_back(std::byte(unit & 0xFF));
        bytes.push_back(std::byte(unit >> 8));
      }
      bytes.insert(bytes.end(), 2, std::byte{0});
    } else {
      for (char c : utf8) bytes.push_back(std::byte(static_cast<unsigned char>(c)));
      bytes.push_back(std::byte{0});
    }
  }
  if (const Json* units = find(entry, "text_units")) {
    ++given;
    auto text = read_text(entry, "", "text_units", path);
    if (!text) return std::unexpected(text.error());
    (void)units;
    for (char16_t unit : **text) {
      bytes.push_back(std::byte(unit & 0xFF));
      bytes.push_back(std::byte(unit >> 8));
    }
  }
  if (const Json* list = find(entry, "bytes")) {
    ++given;
    const std::string at = member(path, "bytes");
    if (!list->is_array()) return error(at, "expected an array of bytes, found " + type_name(*list));
    if (list->size() > kMaxClipboardFixtureBytes) return error(at, "more than 1 MiB of bytes");
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto n = read_int((*list)[i], item(at, i), 0, 255);
      if (!n) return std::unexpected(n.error());
      bytes.push_back(std::byte(static_cast<unsigned char>(*n)));
    }
  }
  if (given != 1) return error(path, "give exactly one of `text`, `text_units` and `bytes`");
  put_clipboard_bytes(world, id, bytes);
  return {};
}

}  // namespace

std::expected<void, std::string> read_clipboard_fixture(World& world, const Json& section) {
  if (auto ok = check_fields(section, "clipboard", {"registered", "refused", "held", "contents"}); !ok) return ok;
  if (const Json* names = find(section, "registered")) {
    if (!names->is_array()) return error("clipboard.registered", "expected an array, found " + type_name(*names));
    for (std::size_t i = 0; i < names->size(); ++i) {
      const std::string at = item("clipboard.registered", i);
      auto name = read_clipboard_format_name((*names)[i], at);
      if (!name) return std::unexpected(name.error());
      if (auto id = register_clipboard_name(world, *name); !id) return error(at, id.error());
    }
  }
  if (const Json* refused = find(section, "refused")) {
    if (!refused->is_array()) return error("clipboard.refused", "expected an array, found " + type_name(*refused));
    for (std::size_t i = 0; i < refused->size(); ++i) {
      if (auto ok = read_clipboard_refusal(world, (*refused)[i], item("clipboard.refused", i)); !ok) return ok;
    }
  }
  if (const Json* held = find(section, "held")) {
    auto b = read_bool(*held, "clipboard.held");
    if (!b) return std::unexpected(b.error());
    world.clipboard.held_elsewhere = *b;
  }
  if (const Json* contents = find(section, "contents")) {
    if (!contents->is_array()) return error("clipboard.contents", "expected an array, found " + type_name(*contents));
    for (std::size_t i = 0; i < contents->size(); ++i) {
      if (auto ok = read_clipboard_item(world, (*contents)[i], item("clipboard.contents", i)); !ok) return ok;
    }
  }
  return {};
}

}  // namespace zor::platform::sim
