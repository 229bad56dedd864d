// Process-wide set-up of the JavaScript engine, shared by the helper and
// the build step that writes the self-hosted code cache.
#include <js/BuildId.h>
#include <js/Initialization.h>
#include <jsapi.h>

#include "driver/core/script/engine/engine.h"

#define ZOR_MOZJS_TEXT_(x) #x
#define ZOR_MOZJS_TEXT(x) ZOR_MOZJS_TEXT_(x)

namespace zor::driver::core::script::engine {

namespace {
// The build id both the cache writer and the helper report, so that the
// cache decodes only in the engine version that wrote it.
bool build_id(JS::BuildIdCharVector* id) {
  static constexpr char kId[] = "zor-script-engine/mozjs-" ZOR_MOZJS_TEXT(MOZJS_MAJOR_VERSION) "." ZOR_MOZJS_TEXT(
      MOZJS_MINOR_VERSION);
  return id->append(kId, sizeof kId - 1);
}
}  // namespace

bool initialise_engine_once() {
  static bool const ok = [] {
    JS::SetProcessBuildIdOp(build_id);
    // No JIT of any kind, no WebAssembly: the interpreter alone.
    JS::DisableJitBackend();
    return JS_Init();
  }();
  return ok;
}

}  // namespace zor::driver::core::script::engine
