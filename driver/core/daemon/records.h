#pragma once

// The records exchanged with a driver daemon: one request line out, one
// reply line back (see `exchange.h` for the exchange itself).
//
// A request is written as compact JSON with its members in declaration
// order, absent ones left out (never null). A reply is read strictly: one
// JSON value on the line, white space around it allowed, anything else after
// it refused, a member named twice refused anywhere in the line; keys the
// record does not name are skipped whatever their values, and null reads as
// absent for the optional members. Both replies also come as arrays of their
// values in declaration order.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/reading.h"

namespace zor::driver::core::daemon {

// Who a request comes from. Not the client kind a session output reports.
enum class ClientKind : std::uint8_t { cli = 0, python_sdk = 1, typescript_sdk = 2, unknown = 3 };

inline constexpr std::array<std::string_view, 4> kClientKindNames{"cli", "python_sdk", "typescript_sdk", "unknown"};

constexpr std::string_view client_kind_name(ClientKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kClientKindNames.size() ? kClientKindNames[index] : kClientKindNames[3];
}

enum class ObservationOrigin : std::uint8_t { mcp_proxy = 0, direct = 1 };

// "mcp_proxy", "direct".
std::string_view observation_origin_name(ObservationOrigin origin);

struct DaemonRequest {
  std::string method;
  std::optional<std::string> name;  // the tool of a tool call
  std::optional<Json> args;
  std::optional<std::string> session_id;
  std::optional<ObservationOrigin> observation_origin;
  std::optional<ClientKind> client_kind;
};

// The request as one line of compact JSON, without the line feed (the
// exchange adds it). A text that is not UTF-8 fails the writing ("daemon
// request is not valid UTF-8") instead of being altered on the way out.
std::expected<std::string, std::string> daemon_request_text(const DaemonRequest& request);

struct DaemonResponse {
  bool ok = false;
  std::optional<Json> result;
  std::optional<std::string> error;
  std::optional<std::int32_t> exit_code;
};

// Reads a reply line (without its line feed); a failure is the reader's text,
// which ends with the line and column of the fault (a fault of the record,
// such as a missing or mistyped member, is placed at the end of the value).
std::expected<DaemonResponse, std::string> read_daemon_response(std::string_view line);
// The same from a value already parsed.
contract::Read<DaemonResponse> read_daemon_response_value(const Json& value);

// Who a daemon is: its build, the contract versions it speaks, its process,
// whether it runs inside a host application and whether its permission gate
// is still open.
struct DaemonMetadata {
  std::string driver_version;
  std::string contract_version;
  std::string tools_list_schema_version;
  std::string capability_version;
  std::string mcp_protocol_version;
  std::uint32_t pid = 0;
  bool embedded = false;
  std::optional<std::string> host_bundle_id;
  bool permissions_pending = false;
};

// Reads a metadata record: an object (the first required field not given is
// named) or an array of the first eight values, `permissions_pending` may
// be left off.
contract::Read<DaemonMetadata> read_daemon_metadata(const Json& value);

}  // namespace zor::driver::core::daemon
