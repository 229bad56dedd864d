#pragma once

// A fresh folder of a test's own in the temporary folder ("<stem>-XXXXXX"),
// removed with what it holds when the value goes. A process-wide one is a
// function-local static: removed at exit.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zor::testing_support {

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& stem = "zor-test") {
    std::string name = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp: no folder for " + stem);
    path = name;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace zor::testing_support
