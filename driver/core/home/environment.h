#pragma once

// Read access to environment variables, injectable so that code which reads
// the environment can be tested without touching the process's own.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zor::driver::core::home {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value exactly as stored (bytes; an empty value is a value), or
  // nothing when the variable is unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment, read at each call.
const Environment& process_environment();

// A fixed set of variables, for tests and for callers that resolve from a
// snapshot.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  void unset(std::string_view name) { values_.erase(std::string(name)); }

  std::optional<std::string> get(std::string_view name) const override {
    auto found = values_.find(std::string(name));
    return found == values_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace zor::driver::core::home
