#pragma once

// The records of a perception worker's answer, read from the already parsed
// `result` of a successful reply: the worker's statement of who it is
// (`WorkerIdentity` and its parts) and the regions it found (`WorkerRegion`),
// each in the object or the array form, with the reading kit's texts.
//
// The answer's text is parsed with `read_json_text`, which keeps a repeated
// member once (its first place, its last value), so these readers never meet
// a repeated member. Reading only gives the answer types; what the driver
// accepts of it is the result validation's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/visual/parse.h"
#include "driver/contract/visual/regions.h"
#include "driver/core/perception/client.h"

namespace zor::driver::core::perception {

struct WorkerExtensionIdentity {
  std::string id;
  std::string version;
  bool operator==(const WorkerExtensionIdentity&) const = default;
};

struct WorkerModelIdentity {
  std::string name;
  std::string version;
  std::string source_revision;
  std::string manifest_sha256;
  bool operator==(const WorkerModelIdentity&) const = default;
};

struct WorkerRuntimeIdentity {
  std::string version;
  std::string library_sha256;
  std::uint64_t intra_threads = 0;
  bool operator==(const WorkerRuntimeIdentity&) const = default;
};

struct WorkerIdentity {
  WorkerExtensionIdentity extension;
  std::string backend;
  std::optional<WorkerModelIdentity> model;
  std::optional<WorkerRuntimeIdentity> onnx_runtime;
  std::optional<std::string> fixture_sha256;
  bool operator==(const WorkerIdentity&) const = default;
};

// One region as the worker states it: the contract's region but for
// `interactive`, which may be left out (false).
struct WorkerRegion {
  std::string id;
  contract::visual::VisualRegionKind kind = contract::visual::VisualRegionKind::text;
  contract::visual::VisualRegionBounds bounds;
  std::optional<std::string> text;
  std::optional<std::string> label;
  double confidence = 0;
  bool interactive = false;
  std::optional<std::string> parent_id;
  std::optional<std::string> group_id;
  std::optional<std::uint32_t> reading_order;
  bool operator==(const WorkerRegion&) const = default;
};

// `WorkerIdentity` skips members it does not know; its three parts refuse
// them, wherever they stand.
contract::Read<WorkerIdentity> read_worker_identity(const Json& value);
contract::Read<WorkerExtensionIdentity> read_worker_extension_identity(const Json& value);
contract::Read<WorkerModelIdentity> read_worker_model_identity(const Json& value);
contract::Read<WorkerRuntimeIdentity> read_worker_runtime_identity(const Json& value);

contract::Read<WorkerRegion> read_worker_region(const Json& value);
// A JSON array of regions; the first that does not read refuses the whole.
contract::Read<std::vector<WorkerRegion>> read_worker_regions(const Json& value);

// Member for member, nothing changed.
contract::visual::VisualRegion to_visual_region(WorkerRegion region);

// The worker's stated extension against the verified manifest's: none
// passes without looking; otherwise `identity` → `extension` must be
// objects whose `id` and `version` are strings equal byte for byte.
std::optional<contract::visual::VisualParseError> check_worker_extension_identity(
    const Json& result, const std::optional<VerifiedExtensionIdentity>& verified);

}  // namespace zor::driver::core::perception
