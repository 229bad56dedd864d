#include "src/files/commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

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

namespace {

void answer(const shell::web::Reply& reply, CommandAnswer result) {
  if (result) {
    reply.ok(std::move(*result));
  } else {
    reply.error(std::move(result.error()));
  }
}

std::string text_at(const Json& args, const char* key) {
  const Json* value = find_member(args, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

void save_download_row(boost::asio::any_io_executor runtime, const Json& args, shell::web::Reply reply) {
  auto task = [](std::string url, std::string name, shell::web::Reply caller) -> boost::asio::awaitable<void> {
    answer(caller, co_await save_download_command(std::move(url), std::move(name)));
  };
  boost::asio::co_spawn(runtime, task(text_at(args, "url"), text_at(args, "name"), std::move(reply)),
                        boost::asio::detached);
}

void upload_file_row(boost::asio::any_io_executor runtime, const Json& args, shell::web::Reply reply) {
  const Json* given = find_member(args, "send");
  auto send = given != nullptr ? read_send(*given)
                               : std::expected<Send, std::string>(
                                     std::unexpected(std::string("command upload_file missing required key send")));
  if (!send) {
    reply.error(Json("invalid args `send` for command `upload_file`: " + send.error()));
    return;
  }
  auto task = [](Send sent, shell::web::Reply caller) -> boost::asio::awaitable<void> {
    answer(caller, co_await upload_file_command(std::move(sent)));
  };
  boost::asio::co_spawn(runtime, task(std::move(*send), std::move(reply)), boost::asio::detached);
}

void file_facts_row(const Json& args, shell::web::Reply reply) {
  std::vector<std::string> paths;
  if (const Json* given = find_member(args, "paths"); given != nullptr && given->is_array()) {
    for (const Json& path : *given) {
      if (path.is_string()) paths.push_back(path.get<std::string>());
    }
  }
  answer(reply, file_facts_command(paths));
}

}  // namespace zor::app::files
