#pragma once

// Resource entries of a capability manifest as the author wrote them: what
// the YAML reader hands to the resource validation. They hold text exactly
// as read; nothing here is checked or trimmed.

#include <optional>
#include <string>
#include <variant>

namespace zor::driver::core::manifest {

// One entry of `apps`: an application named by a bundle identifier or by
// its executable file.
struct RawApplicationResource {
  std::optional<std::string> bundle_id;
  std::optional<std::string> executable;
  bool launch = false;
  std::optional<std::string> windows;
  std::optional<std::string> terminate;

  friend bool operator==(const RawApplicationResource&, const RawApplicationResource&) = default;
};

// One entry of `files`.`read` or `files`.`write`: a plain path, or a folder
// granted with or without what lies below it.
struct RawPathResource {
  struct Directory {
    std::string dir;
    bool recursive = false;

    friend bool operator==(const Directory&, const Directory&) = default;
  };

  std::variant<std::string, Directory> form;

  friend bool operator==(const RawPathResource&, const RawPathResource&) = default;
};

}  // namespace zor::driver::core::manifest
