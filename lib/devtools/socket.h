#pragma once

// What the page layer and the browser engine share of a DevTools websocket:
// the loop that drives the sockets (one Asio context, one named thread) and
// the opening of the socket itself. Each layer makes its own address checks
// and words its own failures; this unit opens what it is given.
//
// Asio stays out of this header (see socket_asio.h).

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zor::devtools {

// The largest DevTools message read, the same bound as for any JSON text
// from outside (a full-page screenshot's base64 fits). A larger message
// fails the read, which ends the connection; it is never read in part.
// This is the one bound: frames are not limited on their own.
inline constexpr std::size_t kMaxDevToolsMessageBytes = 64u * 1024u * 1024u;

// One Asio context and the one thread that runs it. The thread only drives
// sockets, timers and the handlers that complete them; callers post work to
// it and wait on their own threads.
class PageLoop {
 public:
  // Starts the thread under `thread_name` (at most 15 bytes are kept); a
  // failure to start it is its text.
  static std::expected<std::unique_ptr<PageLoop>, std::string> start(std::string_view thread_name = "web-page");
  // Lets the loop run out of work (close the sockets first) and joins the
  // thread.
  ~PageLoop();
  PageLoop(const PageLoop&) = delete;
  PageLoop& operator=(const PageLoop&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit PageLoop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The request target of the websocket handshake: the endpoint's path and
// query as the URL standard serialises them ("/" for a text that is no
// special URL).
std::string endpoint_request_target(std::string_view endpoint);

}  // namespace zor::devtools
