#pragma once

// One row of a recorded window read: the accessibility object the read
// handed over for that element, with its cached geometry.
//
// A row is empty or holds a shared, immutable payload. The payload owns the
// one reference to the accessibility object; copying a row copies a pointer
// to the payload, so a target handed out stays usable after its record is
// replaced, and no accessibility call (no reference count of the desktop) is
// made to hand it out. Whoever drops the last copy releases the object, which
// is a call into the desktop: it must not happen under a lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/accessibility.h"

namespace zor::driver::core::snapshot {

// A UI Automation element from the read's cache, or the MSAA object of a
// window read through MSAA.
using ElementHandle = std::variant<platform::ElementRef, platform::AccessibleRef>;

// Screen coordinates; the centre is the mid-point of the edges, rounded
// toward zero.
struct ElementBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;

  friend bool operator==(const ElementBounds&, const ElementBounds&) = default;
};

struct SnapshotRowPayload {
  ElementHandle element;
  // Absent when the read had no usable rectangle for the element.
  std::optional<ElementBounds> bounds;
  // The MSAA role number of a row read through MSAA, when the role was an
  // integer; absent for UI Automation rows.
  std::optional<std::int32_t> msaa_role;
  // The row's geometry was read while its window was minimized.
  bool read_while_minimized = false;
  // The window read found the element inside web content (a proper
  // ancestor with the role Document); never for MSAA rows.
  bool in_web_content = false;
};

class SnapshotRow {
 public:
  SnapshotRow() = default;
  explicit SnapshotRow(SnapshotRowPayload payload)
      : payload_(std::make_shared<const SnapshotRowPayload>(std::move(payload))) {}

  bool empty() const { return payload_ == nullptr; }
  // Null for an empty row.
  const SnapshotRowPayload* get() const { return payload_.get(); }
  const SnapshotRowPayload* operator->() const { return payload_.get(); }
  // Whether both rows share one payload.
  friend bool operator==(const SnapshotRow& a, const SnapshotRow& b) { return a.payload_ == b.payload_; }

 private:
  std::shared_ptr<const SnapshotRowPayload> payload_;
};

}  // namespace zor::driver::core::snapshot
