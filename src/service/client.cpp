#include "src/service/client.h"

#include <cstdlib>

#include "common/utf8.h"

#ifndef ZOR_SERVICE_ORIGIN
#error "ZOR_SERVICE_ORIGIN names the built-in service origin (src/CMakeLists.txt)"
#endif

namespace zor::app::service {

namespace core = infra::device_core;

std::string built_in_origin() { return ZOR_SERVICE_ORIGIN; }

std::string app_base_url() {
  const char* value = std::getenv("VORN_APP_URL");
  if (value != nullptr && is_valid_utf8(value)) return value;
  return built_in_origin();
}

boost::asio::awaitable<std::expected<void, std::string>> trpc_post(std::string token, std::string procedure,
                                                                   Json input, const Clock& clock) {
  core::HttpClient client(clock);
  core::HttpRequest request;
  request.method = "POST";
  request.url = app_base_url() + "/api/trpc/" + procedure;
  request.headers.push_back({"authorization", "Bearer " + token, true});
  request.headers.push_back({"content-type", "application/json", false});
  request.body = compact(Json{{"json", std::move(input)}});
  request.limit = kTrpcLimit;
  auto answer = co_await client.open(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const unsigned status = answer->head().status;
  if (status >= 200 && status <= 299) co_return std::expected<void, std::string>{};
  std::string code = std::to_string(status);
  if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
  co_return std::unexpected(procedure + ": " + code + " " + std::string(core::reason_phrase(status)));
}

namespace {

std::shared_ptr<const core::HttpClient> client_with_limit(std::chrono::seconds limit) {
  auto client = std::make_shared<core::HttpClient>();
  client->request_limit = limit;
  return client;
}

}  // namespace

std::shared_ptr<const core::HttpClient> shared_http_client() {
  static const auto client = client_with_limit(kSharedClientLimit);
  return client;
}

std::shared_ptr<const core::HttpClient> files_http_client() {
  static const auto client = client_with_limit(kFilesClientLimit);
  return client;
}

}  // namespace zor::app::service
