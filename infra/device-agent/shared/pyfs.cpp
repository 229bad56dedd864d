#include "infra/device-agent/shared/pyfs.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zor::infra::device_agent::shared {

namespace {

// The folder above and the last name; a trailing "/" splits once more.
std::pair<std::string, std::string> makedirs_split(std::string_view path) {
  auto parts = pathx_split_name(path);
  if (parts.second.empty()) parts = pathx_split_name(parts.first);
  return parts;
}

bool existing_folder(const PathHost& host, std::string_view path) {
  const auto data = host.metadata(path, false);
  return data && data->is_folder && !data->is_link;
}

}  // namespace

std::expected<void, AgentError> files_makedirs(const PathHost& host, std::string_view path) {
  // The chain of missing folders, from `path` up to the first that exists.
  struct Level {
    std::string path;
    // Its name is "." and the folder above it had to be made.
    bool skip = false;
  };
  std::vector<Level> chain{{std::string(path), false}};
  while (true) {
    auto [head, tail] = makedirs_split(chain.back().path);
    if (head.empty() || tail.empty() || head == chain.back().path || host.exists(head)) break;
    chain.back().skip = tail == ".";
    chain.push_back({std::move(head), false});
  }
  for (std::size_t i = chain.size(); i-- > 0;) {
    const Level& level = chain[i];
    if (level.skip) continue;
    const auto made = host.make_folder(level.path);
    if (made || existing_folder(host, level.path)) continue;
    // A folder above that something else already holds is left to the
    // levels below to fail on, as os.makedirs leaves it.
    if (i > 0 && made.error() == std::errc::file_exists) continue;
    return std::unexpected(py_error_from_io(made.error(), level.path));
  }
  return {};
}

}  // namespace zor::infra::device_agent::shared
