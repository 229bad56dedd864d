#pragma once

// The `vornfile` protocol of the page host's files origin: the handler the
// program registers. It keeps no state: each request looks the accounts and
// the held pass up, runs `serve_held_file` as one task on the runtime, and
// hands its answer to the responder once.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "src/files/held_files.h"
#include "src/shell/web/page_host.h"

namespace zor::app::files {

inline constexpr char kHeldFilesProtocol[] = "vornfile";

struct HeldStates {
  std::shared_ptr<Session> session;
  std::shared_ptr<Held> held;
};

shell::web::ProtocolHandler held_files_protocol(boost::asio::any_io_executor runtime,
                                                std::function<HeldStates()> states, HeldOptions options = {});

// Registers the handler for "vornfile", taking the raw paths.
void register_held_files(shell::web::PageHost& host, boost::asio::any_io_executor runtime,
                         std::function<HeldStates()> states, HeldOptions options = {});

}  // namespace zor::app::files
