#include "infra/device-core/connect.h"

#include <chrono>

#include "common/base64.h"
#include "common/sha256.h"
#include "infra/vault-crypto/os_random.h"

namespace zor::infra::device_core {

namespace {

ConnectError failed(std::string message) { return {ConnectError::Kind::failed, std::move(message)}; }

std::string service_error(unsigned status, const std::optional<Json>& answer) {
  if (answer) {
    if (const Json* error = find_member(*answer, "error"); error != nullptr && error->is_string()) {
      return error->get<std::string>();
    }
  }
  return "status " + std::to_string(status);
}

std::expected<Connection, std::string> decode_connection(const std::optional<Json>& answer) {
  if (!answer || !answer->is_object()) return std::unexpected(std::string("expected an object"));
  Connection connection;
  const Json* host = find_member(*answer, "hostUrl");
  if (host == nullptr) return std::unexpected(std::string("missing field `hostUrl`"));
  if (!host->is_string()) return std::unexpected(std::string("`hostUrl` is not a string"));
  const Json* grant = find_member(*answer, "grant");
  if (grant == nullptr) return std::unexpected(std::string("missing field `grant`"));
  if (!grant->is_string()) return std::unexpected(std::string("`grant` is not a string"));
  connection.host_url = host->get<std::string>();
  connection.grant = grant->get<std::string>();
  if (const Json* storage = find_member(*answer, "storageHost"); storage != nullptr && !storage->is_null()) {
    if (!storage->is_string()) return std::unexpected(std::string("`storageHost` is neither a string nor null"));
    connection.storage_host = storage->get<std::string>();
  }
  return connection;
}

}  // namespace

std::expected<ConnectRequest, ConnectError> build_connect_request(std::string_view base_address,
                                                                  const DeviceSigner& signer,
                                                                  std::string_view computer_id,
                                                                  const Json& extra_identity, const Clock& clock,
                                                                  platform::Random& random) {
  ConnectRequest request;
  request.body = compact(extra_identity);
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return std::unexpected(failed(kClockBefore1970));
  const auto ts = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  auto nonce_bytes = vault_crypto::os_random_bytes(random, 16);
  if (!nonce_bytes) return std::unexpected(failed(nonce_bytes.error()));
  const std::string nonce = base64_encode(*nonce_bytes, Base64Alphabet::url, false);
  const std::string signed_text =
      std::string(computer_id) + "\n" + ts + "\n" + nonce + "\n" + sha256_hex(request.body);
  const auto signature =
      signer.sign({reinterpret_cast<const std::uint8_t*>(signed_text.data()), signed_text.size()});
  request.authorization = "VornDevice " + std::string(computer_id) + "." + ts + "." + nonce + "." +
                          base64_encode(signature, Base64Alphabet::url, false);
  request.url = std::string(base_address) + "/api/devices/connect";
  return request;
}

std::expected<Connection, ConnectError> read_connect_answer(unsigned status, std::string_view body) {
  std::optional<Json> answer;
  if (auto parsed = parse_json(body, JsonLimits{1u << 20, 64})) answer = std::move(*parsed);
  if (status == 200) {
    auto connection = decode_connection(answer);
    if (!connection) return std::unexpected(failed("Vorn's answer: " + connection.error()));
    return std::move(*connection);
  }
  std::string text = service_error(status, answer);
  if (status == 403 && text.find("isn't paired") != std::string::npos) {
    return std::unexpected(ConnectError{ConnectError::Kind::not_paired, {}});
  }
  return std::unexpected(failed(std::move(text)));
}

boost::asio::awaitable<std::expected<Connection, ConnectError>> device_connect(
    std::string base_address, std::shared_ptr<const DeviceSigner> signer, std::shared_ptr<const HttpClient> http,
    std::string computer_id, Json extra_identity, const Clock& clock, platform::Random& random) {
  auto request = build_connect_request(base_address, *signer, computer_id, extra_identity, clock, random);
  if (!request) co_return std::unexpected(std::move(request.error()));
  HttpRequest sent;
  sent.method = "POST";
  sent.url = request->url;
  sent.headers = {{"content-type", "application/json", false}, {"authorization", request->authorization, true}};
  sent.body = request->body;
  auto answer = co_await http->send(std::move(sent));
  if (!answer) co_return std::unexpected(ConnectError{ConnectError::Kind::failed, kUnreachable});
  co_return read_connect_answer(answer->status, answer->body);
}

}  // namespace zor::infra::device_core
