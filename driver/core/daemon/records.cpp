#include "driver/core/daemon/records.h"

#include <fmt/format.h>

#include "common/json_text.h"

namespace zor::driver::core::daemon {
namespace {

using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

const Record<DaemonResponse>& daemon_response_record() {
  static const Record<DaemonResponse> record(
      "DaemonResponse",
      {fields::required("ok", &DaemonResponse::ok, contract::read_bool),
       fields::optional("result", &DaemonResponse::result, contract::read_any),
       fields::optional("error", &DaemonResponse::error, contract::read_string),
       fields::optional("exit_code", &DaemonResponse::exit_code, contract::read_i32)},
      {.unknown = Unknown::skip});
  return record;
}

const Record<DaemonMetadata>& daemon_metadata_record() {
  static const Record<DaemonMetadata> record(
      "DaemonMetadata",
      {fields::required("driver_version", &DaemonMetadata::driver_version, contract::read_string),
       fields::required("contract_version", &DaemonMetadata::contract_version, contract::read_string),
       fields::required("tools_list_schema_version", &DaemonMetadata::tools_list_schema_version,
                        contract::read_string),
       fields::required("capability_version", &DaemonMetadata::capability_version, contract::read_string),
       fields::required("mcp_protocol_version", &DaemonMetadata::mcp_protocol_version, contract::read_string),
       fields::required("pid", &DaemonMetadata::pid, contract::read_u32),
       fields::required("embedded", &DaemonMetadata::embedded, contract::read_bool),
       fields::optional("host_bundle_id", &DaemonMetadata::host_bundle_id, contract::read_string),
       fields::defaulted("permissions_pending", &DaemonMetadata::permissions_pending, contract::read_bool, true)},
      {.unknown = Unknown::skip});
  return record;
}

}  // namespace

std::string_view observation_origin_name(ObservationOrigin origin) {
  return origin == ObservationOrigin::mcp_proxy ? "mcp_proxy" : "direct";
}

std::expected<std::string, std::string> daemon_request_text(const DaemonRequest& request) {
  Json out = Json::object();
  out["method"] = request.method;
  if (request.name) out["name"] = *request.name;
  if (request.args) out["args"] = *request.args;
  if (request.session_id) out["session_id"] = *request.session_id;
  if (request.observation_origin) out["observation_origin"] = observation_origin_name(*request.observation_origin);
  if (request.client_kind) out["client_kind"] = client_kind_name(*request.client_kind);
  try {
    return out.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    return std::unexpected(std::string("daemon request is not valid UTF-8"));
  }
}

contract::Read<DaemonResponse> read_daemon_response_value(const Json& value) {
  return daemon_response_record().read(value);
}

std::expected<DaemonResponse, std::string> read_daemon_response(std::string_view line) {
  JsonTextOptions options;
  options.refuse_duplicate_members = true;
  options.max_bytes = std::max(options.max_bytes, line.size());  // the connection bounded the line already
  auto parsed = read_json_text(line, options);
  if (!parsed) {
    return std::unexpected(parsed.error().text());
  }
  auto read = read_daemon_response_value(*parsed);
  if (!read) {
    // A fault of the record is placed where a reader of the line finds it
    // at the latest: the end of the value.
    const std::size_t end = line.find_last_not_of(" \t\r\n");
    return std::unexpected(fmt::format("{} at line 1 column {}", read.error(), end == std::string_view::npos ? 0 : end + 1));
  }
  return read;
}

contract::Read<DaemonMetadata> read_daemon_metadata(const Json& value) { return daemon_metadata_record().read(value); }

}  // namespace zor::driver::core::daemon
