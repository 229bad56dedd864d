#pragma once

// The device connect request: POST <base>/api/devices/connect with the body
// {"machine": ...} and the header
//   authorization: VornDevice <id>.<ts>.<nonce>.<signature>
// where ts is the wall clock's whole seconds, the nonce 16 fresh random
// bytes and the signature the device key's Ed25519 signature of
// "<id>\n<ts>\n<nonce>\n<sha256 of the body>", both in base64url without
// padding; and the reading of the service's answer.
//
// A request that cannot be built, sent or answered fails with kUnreachable
// (the transport's own text is not shown).

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-core/device_services.h"
#include "infra/device-core/http_client.h"
#include "infra/device-core/signer.h"
#include "platform/random.h"

namespace zor::infra::device_core {

inline constexpr char kUnreachable[] = "Couldn't reach Vorn. Check the internet connection and try again.";
inline constexpr char kClockBefore1970[] = "second time provided was later than self";

struct ConnectError {
  enum class Kind { not_paired, failed };
  Kind kind = Kind::failed;
  std::string message;  // for `failed`
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};

struct ConnectRequest {
  std::string url;            // base address + "/api/devices/connect"
  std::string authorization;  // the header's value
  std::string body;           // compact JSON, sent as it is
};

// One request's parts, with a fresh nonce and the clock read anew.
std::expected<ConnectRequest, ConnectError> build_connect_request(std::string_view base_address,
                                                                  const DeviceSigner& signer,
                                                                  std::string_view computer_id,
                                                                  const Json& extra_identity, const Clock& clock,
                                                                  platform::Random& random);

// The answer: 200 decodes a `Connection` ("Vorn's answer: " and the
// problem when it does not); 403 whose error text holds "isn't paired" is
// not paired; every other answer fails with the service's error text (its
// "error" string, else "status <code>").
std::expected<Connection, ConnectError> read_connect_answer(unsigned status, std::string_view body);

// One request, never retried: build, send, read.
boost::asio::awaitable<std::expected<Connection, ConnectError>> device_connect(
    std::string base_address, std::shared_ptr<const DeviceSigner> signer, std::shared_ptr<const HttpClient> http,
    std::string computer_id, Json extra_identity, const Clock& clock, platform::Random& random);

}  // namespace zor::infra::device_core
