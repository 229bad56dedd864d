#pragma once

// The bodies of the page commands `save_download`, `upload_file` and
// `file_facts`, for the command table, which reads their arguments first.
// The answer is the body's value, or its sentence for the person.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/files/transfers.h"
#include "src/vault/command_answer.h"

namespace zor::app::files {

// The saved file's path as a JSON text.
boost::asio::awaitable<CommandAnswer> save_download_command(std::string url, std::string name);
// The storage's status as a JSON number.
boost::asio::awaitable<CommandAnswer> upload_file_command(Send send);
// The records as a JSON array; runs on the calling thread.
CommandAnswer file_facts_command(const std::vector<std::string>& paths);

}  // namespace zor::app::files
