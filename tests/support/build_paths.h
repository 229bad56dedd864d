#pragma once

// The paths of the checkout's and the build tree's files that test and
// benchmark programs read or run. A program declares those it reads with
// zor_build_paths(<target> <name> <path> ...) in its CMakeLists.txt, which
// links it to the tree's one generated unit that defines them (library
// zor_build_paths, cmake/ZorTargets.cmake); no compile command names the
// checkout's folder, so a fresh clone elsewhere hits the compiler cache.
// Each is a constant-initialised array: safe to read from another unit's
// static initialisation.
namespace zor::build_paths {

extern const char peers_dir[];                  // tests/peers
extern const char update_test_data[];           // src/update/tests/data
extern const char fixture_web_dist[];           // tests/fixtures/web-dist
extern const char source_dir[];                 // the checkout's root
extern const char browser_golden_dir[];         // driver/core/browser/tools/tests/golden
extern const char command_line_reader[];        // driver/platform-windows/perception/containment/tests/command_line_reader.py
extern const char perception_peer_check[];      // driver/core/perception/tests/request_peer_check.py
extern const char vault_page_sealed_file[];     // infra/vault-crypto/tests/page_sealed.json
extern const char jsonschema_bench_dir[];       // bench/jsonschema
extern const char bench_default_program[];      // build/app/src/zor
extern const char shell_probe[];                // program zor_shell_instance_probe
extern const char perception_fixture_worker[];  // program zor_perception_fixture_worker
extern const char script_engine[];              // program zor-script-engine

}  // namespace zor::build_paths
