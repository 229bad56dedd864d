#pragma once

// What the agent's audio work shares with its screen capture on Windows:
// the OSError of a failed Windows call, joining COM once per thread,
// opening an endpoint's audio client, checking its mix format, the stream
// event, and reading (and freeing) the COM strings the calls hand out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/shared/error.h"
#include "platform/audio.h"
#include "platform/errors.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::audio {

// The OSError of a failed Windows call: `what`, ": " and the system's text,
// never the numeric code. With an error object the text is its restricted
// description (IRestrictedErrorInfo), else its plain details, else
// IErrorInfo's description (empty descriptions give an empty text; the
// message table is not asked then). Without one, the system's message for
// the code, or for an NT status (bit 28 set) "ntdll.dll"'s message for the
// status with that bit cleared; no entry gives an empty text. Trailing white
// space is cut. A call that succeeded without an object is code 0 here.
shared::AgentError py_os_error_from_windows(const zor::platform::Errors& errors, std::string_view what,
                                            zor::platform::HResult code,
                                            const std::optional<zor::platform::ErrorObject>& object);

// The same for a call that just failed on this thread: its error object is
// taken now (GetErrorInfo).
shared::AgentError py_os_error_after(zor::platform::Platform& platform, std::string_view what,
                                     zor::platform::HResult code);

// Joins COM's multithreaded apartment once per thread; the result is not
// looked at, and the apartment is never left.
void ensure_com_initialized(zor::platform::Platform& platform);

// The audio client of the endpoint with this id. OSError "the audio devices"
// when the enumerator can't be made, `what` + " isn't there now" when the
// endpoint is gone, `what` when the client can't be activated.
std::expected<zor::platform::AudioClientRef, shared::AgentError> open_endpoint_client(
    zor::platform::Platform& platform, std::string_view device_id, std::string_view what);

// A shared-mode mix format the agent can stream: 32-bit floats or 16-bit
// integers, interleaved.
struct DeviceSampleFormat {
  bool is_float = false;
  std::uint16_t bits = 16;
  std::uint32_t rate = 0;
  std::uint16_t channels = 1;  // at least 1
  friend bool operator==(const DeviceSampleFormat&, const DeviceSampleFormat&) = default;
};

// Reads the mix-format block and frees it, in every case. OSError "the
// device's mix is N-bit, which Vorn can't use" for any other format.
std::expected<DeviceSampleFormat, shared::AgentError> check_mix_format(zor::platform::Platform& platform,
                                                                       zor::platform::CoTaskMem format);

// CreateEventW for an event-driven stream; the failure's code as an
// HRESULT (a last error of 0 is a success without a handle: code 0).
std::expected<zor::platform::EventHandle, zor::platform::HResult> create_stream_event(zor::platform::Platform& platform);

// The text of a COM string, which is freed: "" for null or invalid UTF-16.
std::string take_co_wide_string(zor::platform::Platform& platform, zor::platform::CoTaskMem text);

// One of the texts is the number in decimal (no sign, no leading zeros).
bool ids_contain_number(const std::vector<std::string>& ids, std::uint32_t number);

// UTF-8 as a NUL-terminated UTF-16 id for the wide-string calls.
std::u16string wide_id(std::string_view id);

}  // namespace zor::infra::device_agent::audio
