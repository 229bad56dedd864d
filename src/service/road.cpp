#include "src/service/road.h"

#include <cstdio>
#include <string>

#include "src/service/client.h"

namespace zor::app::service {

const infra::device_core::HttpClient& ServiceRoad::http() const {
  if (client) return *client;
  return *shared_http_client();
}

void ServiceRoad::note(std::string_view line) const {
  if (log) {
    log(line);
    return;
  }
  const std::string text = std::string(line) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace zor::app::service
