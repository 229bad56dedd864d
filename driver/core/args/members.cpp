#include "driver/core/args/members.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace zor::driver::core::args {

std::optional<Json> take_member(Json& object, std::string_view key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto& members = object.get_ref<Json::object_t&>();
  const auto found =
      std::find_if(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
  if (found == members.end()) {
    return std::nullopt;
  }
  Json value = std::move(found->second);
  if (std::next(found) != members.end()) {
    // The container's keys are const, so the slot is rebuilt from the last
    // member. The key is copied before anything is destroyed: the copy is
    // the only step that can throw, and what follows only moves.
    auto& last = members.back();
    std::string last_key = last.first;
    std::destroy_at(std::addressof(*found));
    std::construct_at(std::addressof(*found), std::move(last_key), std::move(last.second));
  }
  members.pop_back();
  return value;
}

bool has_private_arguments(const Json& arguments) {
  if (!arguments.is_object()) {
    return false;
  }
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (it.key().starts_with('_')) {
      return true;
    }
  }
  return false;
}

void drop_private_arguments(Json& arguments) {
  if (!arguments.is_object()) {
    return;
  }
  if (!has_private_arguments(arguments)) {
    return;
  }
  // One pass into a new list: the map's names are const, and erasing in
  // place would shift the later members once per removed one.
  auto& members = arguments.get_ref<Json::object_t&>();
  Json::object_t kept;
  kept.reserve(members.size());
  for (auto& member : members) {
    if (!member.first.starts_with('_')) {
      kept.emplace_back(member.first, std::move(member.second));
    }
  }
  members = std::move(kept);
}

}  // namespace zor::driver::core::args
