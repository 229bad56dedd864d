#pragma once

// Accessibility of the simulated desktop: the calling thread's COM apartment,
// UI Automation over the windows' element trees and MSAA over their client
// objects, all held in the shared `World`.
//
// What it models:
//  * COM state per OS thread, shared by every simulated desktop of the
//    process as the system's is (like the last error);
//  * every window has a UI Automation element and an MSAA client object:
//    its fixture's "uia" and "msaa" trees, or, without them, an element
//    (type Window for a top-level window, Pane otherwise) whose children are
//    the elements of its visible child windows, and a client object (role
//    10) without children, both answering the window's title, rectangle,
//    enabled and off-screen state and process;
//  * the desktop window's element is the root: its children are the visible
//    top-level windows' elements in z-order;
//  * cache builds copy what the request asks for, in its scope and through
//    its filter (the control view leaves out raw-only elements and lifts
//    their children into their place); cached reads answer from that copy
//    for good, current reads from the tree now;
//  * elements the application removes (or whose window goes) answer
//    UIA_E_ELEMENTNOTAVAILABLE on every call that asks the application, MSAA
//    objects E_FAIL.
// Objects are counted per desktop (`live_element_references`) and hold the
// desktop only through its `WorldLink`, so they outlive it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/accessibility.h"

namespace zor::platform::sim {

struct World;
struct WindowState;
struct ElementNode;
struct MsaaNode;

// Nesting of elements (and of MSAA objects) a fixture may describe below a
// window's own element, and how many one window's tree may hold.
inline constexpr int kMaxElementDepth = 256;
inline constexpr std::size_t kMaxTreeElements = 100000;

class SimAccessibility final : public Accessibility {
 public:
  explicit SimAccessibility(World& world) : world_(world) {}

  HResult initialize_com(Apartment apartment) override;
  void uninitialize_com() override;
  HrResult<std::int32_t> apartment_type() override;
  HrResult<AutomationRef> create_automation() override;
  HrResult<AccessibleRef> accessible_object_from_window(WindowId window, std::int32_t object_id) override;
  std::optional<std::u16string> take_error_info() override;
  // The object left by `leave_thread_error_object`, else the description a
  // provider left (as `take_error_info`).
  std::optional<ErrorObject> take_error_object() override;

 private:
  World& world_;
};

// Leaves `object` as the calling thread's error object, as a failed call's
// provider would (for tests of the audio calls' error texts); the next
// GetErrorInfo takes it.
void leave_thread_error_object(ErrorObject object);

// The calling thread's COM state.
struct ComState {
  std::optional<Apartment> apartment;  // none outside every apartment
  int initializations = 0;             // successful initialisations not yet balanced
  int unbalanced_uninitializations = 0;  // uninitialisations with nothing to balance

  friend bool operator==(const ComState&, const ComState&) = default;
};
ComState thread_com_state();

// Names of the properties and patterns the desktop knows, as fixtures and
// fault rules write them ("Name", "Value.Value"; "Invoke", "SelectionItem").
std::optional<PropertyId> property_from_name(std::string_view name);
std::optional<PatternId> pattern_from_name(std::string_view name);
bool is_known_property(PropertyId id);
bool is_known_pattern(PatternId id);
// The pattern names, for messages.
const std::vector<std::string_view>& pattern_names();

// The changes below are made by the fixture reader and the desktop side; the
// caller holds the world's lock for writing (or has not shared the world
// yet).

// The nodes of a window without trees of its own.
std::shared_ptr<ElementNode> window_element(const WindowState& window);
std::shared_ptr<MsaaNode> window_client_object(const WindowState& window);

// An element of a window's tree written {"window": id}: it stands for the
// own element of one of the window's descendant windows, put in its place
// once every window is read.
struct ElementPlacement {
  std::shared_ptr<ElementNode> placeholder;
  WindowId tree_window;
  const Json* window = nullptr;  // the member naming the window
  std::string path;
};

// Reads a window's "uia" tree (its own element and what lies below it) or
// its "msaa" tree (its client object), and enters their ids; the errors name
// the member at fault below `path`. The tree's placements are added to
// `placements`.
std::expected<std::shared_ptr<ElementNode>, std::string> read_uia_tree(World& world, const Json& tree,
                                                                      const std::string& path,
                                                                      const WindowState& window,
                                                                      std::vector<ElementPlacement>& placements);
// Puts each placed window's own element where its placement stands: a
// descendant window of the tree's window, each placed once.
std::expected<void, std::string> place_window_elements(World& world, const std::vector<ElementPlacement>& placements);
std::expected<std::shared_ptr<MsaaNode>, std::string> read_msaa_tree(World& world, const Json& tree,
                                                                    const std::string& path,
                                                                    const WindowState& window);

// Sets the fields `fields` gives (as in a fixture, without `id` and
// `children`) on the live element or MSAA object with that id.
std::expected<void, std::string> change_element(World& world, std::uint64_t id, const Json& fields);
// Adds `tree` (an element as in a fixture's "uia" tree, with what lies below
// it, none standing for a window's own element) as the last child of the
// live element `parent`, and enters its ids.
std::expected<void, std::string> add_element(World& world, std::uint64_t parent, const Json& tree);
// Removes the live element or MSAA object with that id and everything below
// it; false when there is none, or when it is a window's own (which goes
// with its window).
bool remove_element(World& world, std::uint64_t id);

}  // namespace zor::platform::sim
