#include "src/activity/stop_commands.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "src/app/app.h"

namespace zor::app::activity {

namespace {

constexpr std::array<const char*, 4> kKeys = {"x", "y", "width", "height"};

std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + compact(value) + "`";
    case Json::value_t::string: return "string " + compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<double, std::string> number(const Json& value) {
  if (!value.is_number()) return std::unexpected("invalid type: " + found(value) + ", expected a number");
  return value.get<double>();
}

}  // namespace

std::expected<AuraRect, std::string> read_stop_rect(const Json& at) {
  std::array<double, 4> values{};
  if (at.is_array()) {
    if (at.size() != 4) {
      return std::unexpected("invalid length " + std::to_string(at.size()) + ", expected an array of 4 numbers");
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto got = number(at[i]);
      if (!got) return std::unexpected(got.error());
      values[i] = *got;
    }
  } else if (at.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      const Json* member = find_member(at, kKeys[i]);
      if (member == nullptr) return std::unexpected(std::string("missing field `") + kKeys[i] + "`");
      auto got = number(*member);
      if (!got) return std::unexpected(got.error());
      values[i] = *got;
    }
  } else {
    return std::unexpected("invalid type: " + found(at) + ", expected a map or a sequence of 4 numbers");
  }
  return AuraRect{values[0], values[1], values[2], values[3]};
}

commands::Body card_stop_body() {
  return [](commands::CommandContext& context, const shell::web::PageCall& call, const Json& args,
            shell::web::Reply reply) {
    const Json* at = find_member(args, "at");
    // A member of `at` named twice: which of its values was meant is not known.
    const bool twice = std::ranges::any_of(call.repeated, [](const std::string& path) {
      return path == "/at" || path.starts_with("/at/");
    });
    auto rect = twice ? std::unexpected(std::string("a member is given twice"))
                : at  ? read_stop_rect(*at)
                      : std::unexpected(std::string("missing field `at`"));
    if (!rect) {
      reply.error(Json("invalid args `at` for command `card_stop`: " + rect.error()));
      return;
    }
    auto app = context.shell->try_state<App>();
    {
      std::lock_guard lock(app->activity_mutex);
      app->activity.card_stop_rect = *rect;
    }
    reply.ok(Json(nullptr));
  };
}

commands::Body overlay_drawn_body() {
  return [](commands::CommandContext& context, const shell::web::PageCall& call, const Json&,
            shell::web::Reply reply) {
    if (!context.shell->window_id(call.label)) {
      std::string text = kNotAWindowCaller;
      text.replace(text.find("{}"), 2, "overlay_drawn");
      reply.error(Json(text));
      return;
    }
    reply.ok(Json(true));
  };
}

}  // namespace zor::app::activity
