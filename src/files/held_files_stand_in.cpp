#include "src/files/held_files_stand_in.h"

namespace zor::app::files {

void serve_held_file(shell::web::ProtocolRequest, shell::web::ProtocolResponder responder) {
  responder.respond(shell::web::ProtocolAnswer{
      .status = 403, .content_type = "text/plain; charset=utf-8", .body = kHeldFilesNotBuilt});
}

}  // namespace zor::app::files
