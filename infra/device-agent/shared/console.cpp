#include "infra/device-agent/shared/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace zor::infra::device_agent::shared {

void agent_console_line(std::string_view text) {
  static std::mutex mutex;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zor::infra::device_agent::shared
