#include "src/files/commands.h"

#include "src/files/file_facts.h"

namespace zor::app::files {

boost::asio::awaitable<CommandAnswer> save_download_command(std::string url, std::string name) {
  auto saved = co_await save_download(std::move(url), std::move(name));
  if (!saved) co_return std::unexpected(Json(saved.error()));
  co_return Json(*saved);
}

boost::asio::awaitable<CommandAnswer> upload_file_command(Send send) {
  auto status = co_await upload_file(std::move(send));
  if (!status) co_return std::unexpected(Json(status.error()));
  co_return Json(*status);
}

CommandAnswer file_facts_command(const std::vector<std::string>& paths) {
  return file_facts_json(collect_file_facts(paths));
}

}  // namespace zor::app::files
