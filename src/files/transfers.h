#pragma once

// Files the pages move between the person's computer and the web:
// `save_download` fetches a link into the Downloads folder under `HOME`,
// `upload_file` sends a local file to a storage link with the headers the
// service handed out. Paths are this host's; each call makes a client of its
// own with no time limit, keeps nothing and takes no lock. Every failure is
// one sentence for the person, beginning with the file's name where there
// is one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"

namespace zor::app::files {

// The upload's record: the local file, the storage link and the headers to
// send with it (in the order given).
struct Send {
  std::string path;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// `send` as the page gives it: an object with "path", "url" and optional
// "headers" (an object of texts; other keys ignored), or an array of two or
// three elements in that order. The reason when it cannot be read.
std::expected<Send, std::string> read_send(const Json& value);

// The last component of `path`, "/" and "\" both separating and a drive
// prefix ("C:") dropped; none when the path ends in no name (empty, ".",
// "..", a bare drive or root, or ending in "..").
std::optional<std::string> last_name_component(std::string_view path);
// The download's file name: the last component of `name`, else "download".
std::string download_file_name(std::string_view name);
// The n-th candidate (n >= 2) for a taken name: the stem, a blank, the
// number and the extension ("report 2.pdf", "archive.tar 2.gz", ".env 2").
std::string numbered_name(std::string_view file_name, std::uint64_t n);

// `HOME` when it is set and valid UTF-8.
std::optional<std::string> home_from_environment();

// The saved file's full path, or the failure's sentence.
boost::asio::awaitable<std::expected<std::string, std::string>> save_download(std::string url, std::string name);
// The same with the home folder given (none: no home folder) and a clock.
boost::asio::awaitable<std::expected<std::string, std::string>> save_download_to(std::string url, std::string name,
                                                                                 std::optional<std::string> home,
                                                                                 const Clock& clock = system_clock());

// The storage's status, whatever it is, or the failure's sentence.
boost::asio::awaitable<std::expected<std::uint16_t, std::string>> upload_file(Send send,
                                                                              const Clock& clock = system_clock());

}  // namespace zor::app::files
