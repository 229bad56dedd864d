#pragma once

// What the files tests share: a fresh folder under the system's temporary
// folder (removed with what it holds at the end of the scope), a file's
// bytes, and one coroutine run to its end on a loop of its own.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zor::app::files::testing {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "zor-files-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = name;
    ::chmod(path.c_str(), 0755);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto outcome = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return outcome.get();
}

}  // namespace zor::app::files::testing
