#include "driver/core/perception/records.h"

#include "driver/core/perception/errors.h"

namespace zor::driver::core::perception {

namespace {

using contract::Field;
using contract::Read;
using contract::Record;
using contract::Unknown;
namespace fields = contract::fields;

const Record<WorkerExtensionIdentity>& extension_record() {
  using E = WorkerExtensionIdentity;
  static const Record<E> record("WorkerExtensionIdentity",
                                {fields::required("id", &E::id, contract::read_string),
                                 fields::required("version", &E::version, contract::read_string)},
                                {.unknown = Unknown::refuse});
  return record;
}

const Record<WorkerModelIdentity>& model_record() {
  using M = WorkerModelIdentity;
  static const Record<M> record("WorkerModelIdentity",
                                {fields::required("name", &M::name, contract::read_string),
                                 fields::required("version", &M::version, contract::read_string),
                                 fields::required("source_revision", &M::source_revision, contract::read_string),
                                 fields::required("manifest_sha256", &M::manifest_sha256, contract::read_string)},
                                {.unknown = Unknown::refuse});
  return record;
}

const Record<WorkerRuntimeIdentity>& runtime_record() {
  using T = WorkerRuntimeIdentity;
  static const Record<T> record("WorkerRuntimeIdentity",
                                {fields::required("version", &T::version, contract::read_string),
                                 fields::required("library_sha256", &T::library_sha256, contract::read_string),
                                 fields::required("intra_threads", &T::intra_threads, contract::read_u64)},
                                {.unknown = Unknown::refuse});
  return record;
}

const Record<WorkerIdentity>& identity_record() {
  using I = WorkerIdentity;
  static const Record<I> record(
      "WorkerIdentity",
      {fields::required("extension", &I::extension, read_worker_extension_identity),
       fields::required("backend", &I::backend, contract::read_string),
       fields::optional_record("model", &I::model, model_record(), true),
       fields::optional_record("onnx_runtime", &I::onnx_runtime, runtime_record(), true),
       fields::optional("fixture_sha256", &I::fixture_sha256, contract::read_string, true)});
  return record;
}

const Record<WorkerRegion>& region_record() {
  using R = WorkerRegion;
  // `text` and `label` stand before the required `confidence`: the array
  // form gives them (as null when there is none).
  static const Record<R> record(
      "WorkerRegion",
      {fields::required("id", &R::id, contract::read_string),
       fields::required("kind", &R::kind, contract::visual::deserialize_visual_region_kind),
       fields::required("bounds", &R::bounds, contract::visual::deserialize_visual_region_bounds),
       fields::optional("text", &R::text, contract::read_string),
       fields::optional("label", &R::label, contract::read_string),
       fields::required("confidence", &R::confidence, contract::read_f64),
       fields::defaulted("interactive", &R::interactive, contract::read_bool, true),
       fields::optional("parent_id", &R::parent_id, contract::read_string, true),
       fields::optional("group_id", &R::group_id, contract::read_string, true),
       fields::optional("reading_order", &R::reading_order, contract::read_u32, true)});
  return record;
}

}  // namespace

Read<WorkerIdentity> read_worker_identity(const Json& value) { return identity_record().read(value); }
Read<WorkerExtensionIdentity> read_worker_extension_identity(const Json& value) {
  return extension_record().read(value);
}
Read<WorkerModelIdentity> read_worker_model_identity(const Json& value) { return model_record().read(value); }
Read<WorkerRuntimeIdentity> read_worker_runtime_identity(const Json& value) { return runtime_record().read(value); }

Read<WorkerRegion> read_worker_region(const Json& value) { return region_record().read(value); }

Read<std::vector<WorkerRegion>> read_worker_regions(const Json& value) {
  return contract::read_sequence(value, read_worker_region);
}

contract::visual::VisualRegion to_visual_region(WorkerRegion region) {
  return contract::visual::VisualRegion{std::move(region.id),       region.kind,
                                        region.bounds,              std::move(region.text),
                                        std::move(region.label),    region.confidence,
                                        region.interactive,         std::move(region.parent_id),
                                        std::move(region.group_id), region.reading_order};
}

std::optional<contract::visual::VisualParseError> check_worker_extension_identity(
    const Json& result, const std::optional<VerifiedExtensionIdentity>& verified) {
  if (!verified) return std::nullopt;
  const Json* extension = find_member(find_member(&result, "identity"), "extension");
  const auto mismatch = perception_error(Failure::identity_mismatch);
  if (extension == nullptr || !extension->is_object()) return mismatch;
  const Json* id = find_member(extension, "id");
  const Json* version = find_member(extension, "version");
  if (id == nullptr || !id->is_string() || version == nullptr || !version->is_string()) return mismatch;
  if (id->get_ref<const std::string&>() != verified->id || version->get_ref<const std::string&>() != verified->version) {
    return mismatch;
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::perception
