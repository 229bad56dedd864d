#pragma once

// Which of the shell's plug-in commands each window's page may call. The
// application's own commands (names not beginning "plugin:") are open to
// every window and are not checked here. Built once from the compiled-in
// capability file, read-only afterwards.

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zor::app::shell::web {

class Capabilities {
 public:
  // The application's capability file, compiled into the program.
  static const Capabilities& builtin();
  // From a capability file's text; the error names what is wrong.
  static std::expected<Capabilities, std::string> parse(std::string_view text);

  // The check on one call. An application command passes; a plug-in command
  // passes only when a grant's window patterns match `label`. The error is
  // the text the page's call rejects with.
  std::expected<void, std::string> check(std::string_view command, std::string_view label) const;

  // The allowed-command table: full name to the window patterns of each of
  // its grants.
  const std::map<std::string, std::vector<std::vector<std::string>>, std::less<>>& allowed() const {
    return allowed_;
  }

 private:
  std::map<std::string, std::vector<std::vector<std::string>>, std::less<>> allowed_;
  std::set<std::string, std::less<>> known_;
};

}  // namespace zor::app::shell::web
