#include "platform/sim/internal/versions.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "platform/path.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/internal/processes.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;
using reading::error;

// At most this many string tables and translations per resource.
constexpr std::size_t kMaxVersionEntries = 64;
// Units of one FileDescription (the resource's lengths are 16-bit).
constexpr std::size_t kMaxDescriptionUnits = 4096;

std::optional<std::uint16_t> hex16(std::string_view digits) {
  std::uint16_t n = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    n = static_cast<std::uint16_t>(n * 16 + d);
  }
  return n;
}

// Appends a little-endian 16-bit value.
void put16(std::vector<std::byte>& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

void pad4(std::vector<std::byte>& out) {
  while (out.size() % 4 != 0) out.push_back(std::byte{0});
}

std::uint16_t get16(std::span<const std::byte> block, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(block[at]) |
                                    (std::to_integer<unsigned>(block[at + 1]) << 8));
}

// One node of a version block: header (wLength, wValueLength, wType), its
// key with a terminator, padding, the value, padding, then its children.
// `value_length` counts units for text values, bytes otherwise.
void put_node(std::vector<std::byte>& out, std::u16string_view key, std::span<const std::byte> value,
              std::uint16_t value_length, bool text, const std::function<void(std::vector<std::byte>&)>& children) {
  const std::size_t start = out.size();
  put16(out, 0);
  put16(out, value_length);
  put16(out, text ? 1 : 0);
  for (char16_t unit : key) put16(out, static_cast<std::uint16_t>(unit));
  put16(out, 0);
  pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  pad4(out);
  if (children) children(out);
  const std::size_t length = out.size() - start;
  out[start] = static_cast<std::byte>(length & 0xFF);
  out[start + 1] = static_cast<std::byte>((length >> 8) & 0xFF);
}

std::vector<std::byte> text_bytes(std::u16string_view text) {
  std::vector<std::byte> out;
  for (char16_t unit : text) put16(out, static_cast<std::uint16_t>(unit));
  put16(out, 0);
  return out;
}

// A parsed node: where its value lies and where its children are.
struct VersionNode {
  std::u16string key;
  std::size_t value_at = 0;
  std::size_t value_bytes = 0;
  std::uint16_t value_length = 0;
  bool text = false;
  std::size_t children_at = 0;
  std::size_t end = 0;
};

// Reads the node at `at`, inside [at, limit); nothing when its lengths do
// not fit.
std::optional<VersionNode> read_node(std::span<const std::byte> block, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::size_t length = get16(block, at);
  if (length < 6 || at + length > limit) return std::nullopt;
  VersionNode node;
  node.end = at + length;
  node.value_length = get16(block, at + 2);
  node.text = get16(block, at + 4) == 1;
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > node.end) return std::nullopt;
    const std::uint16_t unit = get16(block, p);
    p += 2;
    if (unit == 0) break;
    node.key.push_back(static_cast<char16_t>(unit));
  }
  p = (p + 3) & ~std::size_t{3};
  node.value_at = std::min(p, node.end);
  node.value_bytes = node.text ? std::size_t{node.value_length} * 2 : node.value_length;
  if (node.value_at + node.value_bytes > node.end) return std::nullopt;
  node.children_at = std::min((node.value_at + node.value_bytes + 3) & ~std::size_t{3}, node.end);
  return node;
}

bool same_key(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return upcase_unit(x) == upcase_unit(y);
         });
}

}  // namespace

std::expected<void, std::string> read_version_resource(World& world, const Json& field, const std::u16string& image,
                                                       const std::string& path) {
  if (auto ok = reading::check_fields(field, path, {"translations", "file_description"}); !ok) return ok;
  VersionResource resource;
  if (const Json* list = reading::find(field, "translations")) {
    const std::string at = reading::member(path, "translations");
    if (!list->is_array() || list->size() > kMaxVersionEntries) {
      return error(at, "expected an array of at most " + std::to_string(kMaxVersionEntries) + " texts");
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& entry = (*list)[i];
      const std::string text = entry.is_string() ? entry.get<std::string>() : std::string();
      const auto language = text.size() == 8 ? hex16(std::string_view(text).substr(0, 4)) : std::nullopt;
      const auto code_page = text.size() == 8 ? hex16(std::string_view(text).substr(4)) : std::nullopt;
      if (!language || !code_page) {
        return error(reading::item(at, i), "expected eight hexadecimal digits (language, code page)");
      }
      resource.translations.emplace_back(*language, *code_page);
    }
  }
  if (const Json* tables = reading::find(field, "file_description")) {
    const std::string at = reading::member(path, "file_description");
    if (!tables->is_object() || tables->size() > kMaxVersionEntries) {
      return error(at, "expected an object of at most " + std::to_string(kMaxVersionEntries) + " members");
    }
    for (const auto& [key, value] : tables->items()) {
      if (!value.is_string()) {
        return error(reading::member(at, key), "expected a string, found " + reading::type_name(value));
      }
      std::u16string description = utf8_to_utf16(value.get<std::string>());
      if (key.empty() || key.size() > 64 || description.size() > kMaxDescriptionUnits) {
        return error(reading::member(at, key), "key or description too long");
      }
      resource.descriptions.emplace_back(utf8_to_utf16(key), std::move(description));
    }
  }
  world.version_resources[upcase_name(image)] = std::move(resource);
  return {};
}

std::vector<std::byte> version_block(const VersionResource& resource) {
  std::vector<std::byte> out;
  // VS_FIXEDFILEINFO: the signature and structure version, the rest zero.
  std::vector<std::byte> fixed(52, std::byte{0});
  const std::uint32_t signature = 0xFEEF04BDu;
  const std::uint32_t structure = 0x00010000u;
  std::memcpy(fixed.data(), &signature, 4);
  std::memcpy(fixed.data() + 4, &structure, 4);
  put_node(out, u"VS_VERSION_INFO", fixed, 52, false, [&](std::vector<std::byte>& body) {
    put_node(body, u"StringFileInfo", {}, 0, true, [&](std::vector<std::byte>& tables) {
      for (const auto& [key, description] : resource.descriptions) {
        put_node(tables, key, {}, 0, true, [&](std::vector<std::byte>& strings) {
          const auto value = text_bytes(description);
          put_node(strings, u"FileDescription", value, static_cast<std::uint16_t>(description.size() + 1), true, {});
        });
      }
    });
    if (!resource.translations.empty()) {
      put_node(body, u"VarFileInfo", {}, 0, true, [&](std::vector<std::byte>& vars) {
        std::vector<std::byte> value;
        for (const auto& [language, code_page] : resource.translations) {
          put16(value, language);
          put16(value, code_page);
        }
        put_node(vars, u"Translation", value, static_cast<std::uint16_t>(value.size()), false, {});
      });
    }
  });
  return out;
}

OsResult<std::uint32_t> SimProcesses::file_version_info_size(std::u16string_view path) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::file_version_info_size, FaultTarget::path(path));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return fail_os(os_error::success);
  std::shared_lock lock(world_.mutex);
  const auto it = world_.version_resources.find(upcase_name(path));
  if (it == world_.version_resources.end()) {
    bool image = false;
    const std::u16string key = upcase_name(path);
    for (const auto& [pid, process] : world_.processes) image = image || upcase_name(process.image) == key;
    lock.unlock();
    return fail_os(image ? os_error::resource_type_not_found : os_error::file_not_found);
  }
  return static_cast<std::uint32_t>(version_block(it->second).size());
}

OsResult<void> SimProcesses::file_version_info(std::u16string_view path, std::span<std::byte> block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::file_version_info, FaultTarget::path(path));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::shared_lock lock(world_.mutex);
  const auto it = world_.version_resources.find(upcase_name(path));
  if (it == world_.version_resources.end()) {
    lock.unlock();
    return fail_os(os_error::resource_type_not_found);
  }
  const auto bytes = version_block(it->second);
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return {};
}

std::optional<VersionValue> SimProcesses::query_version_value(std::span<const std::byte> block,
                                                              std::u16string_view sub_block) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::ver_query_value, std::nullopt);
  if (gate.kind != Kind::proceed) return std::nullopt;
  // The root's own length may claim less than the buffer holds.
  auto node = read_node(block, 0, block.size());
  if (!node) return std::nullopt;
  std::size_t at = 0;
  while (at < sub_block.size()) {
    while (at < sub_block.size() && sub_block[at] == u'\\') ++at;
    if (at == sub_block.size()) break;
    const std::size_t next = std::min(sub_block.find(u'\\', at), sub_block.size());
    const std::u16string_view name = sub_block.substr(at, next - at);
    at = next;
    // The children follow one another, each at a 4-byte boundary; every
    // step moves forward, so the walk ends within the block.
    std::optional<VersionNode> found;
    for (std::size_t child = node->children_at; child < node->end;) {
      auto c = read_node(block, child, node->end);
      if (!c) break;
      if (same_key(c->key, name)) {
        found = std::move(c);
        break;
      }
      child = (c->end + 3) & ~std::size_t{3};
    }
    if (!found) return std::nullopt;
    node = std::move(found);
  }
  // A name without a value of its own (a table, a group) is no value.
  const bool root = sub_block.find_first_not_of(u'\\') == std::u16string_view::npos;
  if (node->value_bytes == 0 && node->value_length == 0 && !root) return std::nullopt;
  return VersionValue{block.subspan(node->value_at, node->value_bytes), node->value_length, node->text};
}

}  // namespace zor::platform::sim
