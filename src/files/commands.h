#pragma once

// The bodies of the page commands `save_download`, `upload_file` and
// `file_facts`, for the command table, which reads their arguments first.
// The answer is the body's value, or its sentence for the person.

#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "src/files/transfers.h"
#include "src/shell/web/page_host.h"
#include "src/vault/command_answer.h"

namespace zor::app::files {

// The saved file's path as a JSON text.
boost::asio::awaitable<CommandAnswer> save_download_command(std::string url, std::string name);
// The storage's status as a JSON number.
boost::asio::awaitable<CommandAnswer> upload_file_command(Send send);
// The records as a JSON array; runs on the calling thread.
CommandAnswer file_facts_command(const std::vector<std::string>& paths);

// The table's rows, with the arguments the table read ({"url", "name"},
// {"send"}, {"paths"}): each answers `reply` once. The transfers run as one
// task on `runtime`; `send` is read here (an object or a two- or
// three-element array), its failure worded as the table words its own
// ("invalid args `send` for command `upload_file`: …").
void save_download_row(boost::asio::any_io_executor runtime, const Json& args, shell::web::Reply reply);
void upload_file_row(boost::asio::any_io_executor runtime, const Json& args, shell::web::Reply reply);
void file_facts_row(const Json& args, shell::web::Reply reply);

}  // namespace zor::app::files
