#include "infra/device-agent/shared/py_args.h"

#include <charconv>
#include <vector>

#include "common/utf8.h"

namespace zor::infra::device_agent::shared {

namespace {

AgentError not_a_path_text(const Json& value) {
  return AgentError::py("TypeError",
                        "expected str, bytes or os.PathLike object, not " + std::string(python_type_name(value)));
}

// The member of the body, else the member of the body's "target" object.
const Json* member_or_target_member(const Json& body, std::string_view name) {
  if (!body.is_object()) {
    return nullptr;
  }
  if (const auto it = body.find(name); it != body.end()) {
    return &*it;
  }
  const auto target = body.find("target");
  if (target == body.end() || !target->is_object()) {
    return nullptr;
  }
  const auto it = target->find(name);
  return it == target->end() ? nullptr : &*it;
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// One code point of well-formed UTF-8 at `at` (the texts come from parsed
// JSON); a stray byte reads as itself, which is never white space.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const Utf8Step step = decode_utf8_step(text, at);
  if (!step.valid) {
    length = 1;
    return static_cast<unsigned char>(text[at]);
  }
  length = step.length;
  return step.code_point;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t cp = code_point_at(text, at, length);
    if (!is_unicode_white_space(cp)) {
      if (first == text.size()) {
        first = at;
      }
      last = at + length;
    }
    at += length;
  }
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

std::optional<std::uint64_t> window_id_of(const Json& value) {
  if (const auto number = non_negative_integer(value)) {
    return number;
  }
  if (!value.is_string()) {
    return std::nullopt;
  }
  const std::string_view digits = trim_unicode_white_space(value.get_ref<const std::string&>());
  if (digits.empty()) {
    return std::nullopt;
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::string_view python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::binary:
      return "bytes";
    default:
      return "NoneType";
  }
}

bool python_falsy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::binary:
      return value.get_binary().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return true;
  }
}

std::expected<const Json*, AgentError> py_args_get(const Json& body, std::string_view name) {
  if (!body.is_object()) {
    return std::unexpected(AgentError::py(
        "AttributeError", "'" + std::string(python_type_name(body)) + "' object has no attribute 'get'"));
  }
  const auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

std::expected<std::string, AgentError> py_value_as_str(const Json& body, std::string_view name,
                                                       std::string_view fallback) {
  const auto member = py_args_get(body, name);
  if (!member) {
    return std::unexpected(member.error());
  }
  const Json* value = *member;
  if (value == nullptr || python_falsy(*value)) {
    return std::string(fallback);
  }
  if (value->is_string()) {
    return value->get<std::string>();
  }
  return std::unexpected(not_a_path_text(*value));
}

std::expected<std::optional<std::string>, AgentError> py_value_as_path(const Json& body, std::string_view name) {
  const auto member = py_args_get(body, name);
  if (!member) {
    return std::unexpected(member.error());
  }
  const Json* value = *member;
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>();
  }
  if (value->is_string()) {
    return std::optional<std::string>(value->get<std::string>());
  }
  return std::unexpected(not_a_path_text(*value));
}

TargetIds read_target_ids(const Json& body) {
  TargetIds ids;
  if (const Json* pid = member_or_target_member(body, "pid")) {
    if (const auto number = non_negative_integer(*pid); number && *number <= 0xFFFFFFFFu) {
      ids.pid = static_cast<std::uint32_t>(*number);
    }
  }
  if (const Json* window = member_or_target_member(body, "window_id")) {
    ids.window_id = window_id_of(*window);
  }
  ids.foreground = has_foreground_delivery(body);
  return ids;
}

bool has_foreground_delivery(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (it.key() == "delivery_mode" && it->is_string() && it->get_ref<const std::string&>() == "foreground") {
          return true;
        }
        if (it->is_structured()) {
          pending.push_back(&*it);
        }
      }
    } else if (node->is_array()) {
      for (const Json& item : *node) {
        if (item.is_structured()) {
          pending.push_back(&item);
        }
      }
    }
  }
  return false;
}

}  // namespace zor::infra::device_agent::shared
