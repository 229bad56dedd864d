#include "driver/sdk/session_keys.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace zor::driver::sdk {

namespace {

// Removes the first member named "session"; false when there is none. The
// object's map refuses to reorder its const keys in place, so an object
// that loses a member before its end is rebuilt once, keys copied and
// values moved, the last member taking the freed place.
bool remove_session_member(Json::object_t& members) {
  std::size_t at = 0;
  while (at < members.size() && members.begin()[static_cast<std::ptrdiff_t>(at)].first != "session") {
    ++at;
  }
  if (at == members.size()) {
    return false;
  }
  const std::size_t last = members.size() - 1;
  if (at == last) {
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  Json::object_t rebuilt;
  rebuilt.reserve(last);
  for (std::size_t i = 0; i < last; ++i) {
    // (The map's own [] takes a key, not a place.)
    auto& source = members.begin()[static_cast<std::ptrdiff_t>(i == at ? last : i)];
    // The vector's own append: the map's emplace would search for the key.
    rebuilt.Container::emplace_back(source.first, std::move(source.second));
  }
  members.swap(rebuilt);
  return true;
}

}  // namespace

void strip_session_keys(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_array()) {
      for (Json& element : *node) {
        if (element.is_structured()) {
          pending.push_back(&element);
        }
      }
    } else if (node->is_object()) {
      Json::object_t& members = *node->get_ptr<Json::object_t*>();
      // A map built by hand might hold the name twice; parsed ones never do.
      while (remove_session_member(members)) {
      }
      for (auto& member : members) {
        if (member.second.is_structured()) {
          pending.push_back(&member.second);
        }
      }
    }
  }
}

}  // namespace zor::driver::sdk
