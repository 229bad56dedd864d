// The loop the page layer and the browser engine drive their DevTools
// sockets on, and the request target of the socket's handshake.

#include "lib/devtools/socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zor::devtools {
namespace {

TEST(PageLoop, RunsOneThreadNamedWebPage) {
  auto count_named = [] {
    int named = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      named += name == "web-page" ? 1 : 0;
    }
    return named;
  };
  const int before = count_named();
  {
    auto loop = PageLoop::start();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    EXPECT_EQ(count_named(), before + 1);
  }
  EXPECT_EQ(count_named(), before);
}

TEST(EndpointRequestTarget, KeepsPathAndQueryAndEncodesWhatTheStandardEncodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ws://127.0.0.1:9222/devtools/browser/abc", "/devtools/browser/abc"},
      {"ws://127.0.0.1:9222", "/"},
      {"ws://127.0.0.1:9222?x=1", "/?x=1"},
      {"ws://127.0.0.1:9222/a b/\"c\"?q='1'#frag", "/a%20b/%22c%22?q=%271%27"},
      {"ws://127.0.0.1:9222\\a\\b", "/a/b"},
      {" ws://127.0.0.1:9222/a\tb\n ", "/ab"},
      {"ws://127.0.0.1:9222/\xC3\xA9", "/%C3%A9"},
      {"ws://127.0.0.1:9222/a/./b/../%2e%2E/c", "/c"},
  };
  for (const auto& [endpoint, target] : cases) {
    EXPECT_EQ(endpoint_request_target(endpoint), target) << endpoint;
  }
}

}  // namespace
}  // namespace zor::devtools
