#pragma once

// Stand-in for the held files ("vornfile" addresses of the main window),
// until the held files server replaces it: an empty `Held` under the
// shell's management, and a protocol handler that refuses every request.

#include <mutex>

#include "src/shell/web/page_host.h"

namespace zor::app::files {

inline constexpr char kHeldFilesProtocol[] = "vornfile";
inline constexpr char kHeldFilesNotBuilt[] = "the held files are not built yet";

// What the agent holds for the person: nothing yet.
struct Held {
  std::mutex mutex;
};

// Answers 403 with "the held files are not built yet" as text.
void serve_held_file(shell::web::ProtocolRequest request, shell::web::ProtocolResponder responder);

}  // namespace zor::app::files
