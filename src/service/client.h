#pragma once

// The service's base address and the calls the program makes to it by
// itself: `trpc_post` calls one procedure with an account's token, and the
// two process-wide HTTP clients (the account list, sign-out and the pages'
// API proxy share the first; file transfers use the second).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-core/http_client.h"

namespace zor::app::service {

// The origin the program talks to when VORN_APP_URL names none: an https
// origin without a trailing "/", a setting of the build (ZOR_SERVICE_ORIGIN).
std::string built_in_origin();

// VORN_APP_URL when it is set and valid UTF-8, verbatim (even empty, a
// trailing "/" kept); else the built-in origin. Read on every call.
std::string app_base_url();

inline constexpr std::chrono::seconds kTrpcLimit{10};
inline constexpr std::chrono::seconds kSharedClientLimit{90};
inline constexpr std::chrono::seconds kFilesClientLimit{120};

// POST base + "/api/trpc/" + procedure (neither escaped nor resolved) with
// `authorization: Bearer <token>` (sensitive) and {"json": input}, the
// whole request within 10 s on `clock`, on a client of its own. Success for
// a 2xx status (the body is not read); else "<procedure>: <status>
// <reason phrase>"; a failure before a status is the client's own text.
boost::asio::awaitable<std::expected<void, std::string>> trpc_post(std::string token, std::string procedure,
                                                                   Json input, const Clock& clock = system_clock());

// The process-wide clients, made by the first caller (concurrent first
// callers get the one made): a 90 s request limit for the shared one, 120 s
// for the file transfers'. A request's own limit wins over either.
std::shared_ptr<const infra::device_core::HttpClient> shared_http_client();
std::shared_ptr<const infra::device_core::HttpClient> files_http_client();

}  // namespace zor::app::service
