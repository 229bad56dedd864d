#pragma once

// Runs one of the JavaScript peers of tests/peers with a JSON request on
// its standard input and answers its JSON output, for the vault's tests.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/json.h"
#include "tests/support/build_paths.h"

namespace zor::infra::vault_crypto::testing {

inline Json run_vault_peer(const std::string& script, const Json& request) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("zor-vault-peer-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(input, std::ios::binary);
    out << request.dump();
  }
  const std::string command = "node '" + std::string(zor::build_paths::peers_dir) + "/" + script + "' < '" + input.string() + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    std::filesystem::remove(input);
    if (status != 0) return Json();
  }
  return Json::parse(output, nullptr, false);
}

}  // namespace zor::infra::vault_crypto::testing
