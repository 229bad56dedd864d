#pragma once

// Accessibility interfaces of the desktop: the COM apartment of the calling
// thread, UI Automation (the automation object, conditions, cache requests,
// elements and element arrays) and Microsoft Active Accessibility objects.
//
// Objects come as `Ref<T>` handles, counted references to COM objects: a
// copy is one more reference, destroying a handle releases its reference, on
// any thread. Handles never point into the desktop's state: they may be kept
// after a walk, after the element is gone and after the desktop itself is
// gone (a call then fails as it would against a provider that went away).
// Every operation may be called from any thread, and each fails on its own,
// with the HRESULT the system would answer, because the tools' error texts
// and outcomes depend on which call failed and how. A call that succeeds
// without an object answers a null handle.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// UI Automation identifiers, as the system numbers them.
using PropertyId = std::int32_t;
using PatternId = std::int32_t;
using ControlTypeId = std::int32_t;

// Properties (UIA_*PropertyId).
namespace uia_property {
inline constexpr PropertyId bounding_rectangle = 30001;
inline constexpr PropertyId process_id = 30002;
inline constexpr PropertyId control_type = 30003;
inline constexpr PropertyId name = 30005;
inline constexpr PropertyId accelerator_key = 30006;
inline constexpr PropertyId has_keyboard_focus = 30008;
inline constexpr PropertyId is_keyboard_focusable = 30009;
inline constexpr PropertyId is_enabled = 30010;
inline constexpr PropertyId automation_id = 30011;
inline constexpr PropertyId class_name = 30012;
inline constexpr PropertyId help_text = 30013;
inline constexpr PropertyId is_password = 30019;
inline constexpr PropertyId native_window_handle = 30020;  // VT_I4: the handle's low 32 bits, 0 for none
inline constexpr PropertyId is_offscreen = 30022;
inline constexpr PropertyId framework_id = 30024;
inline constexpr PropertyId is_required_for_form = 30025;
inline constexpr PropertyId value_value = 30045;                 // Value.Value
inline constexpr PropertyId value_is_read_only = 30046;          // Value.IsReadOnly
inline constexpr PropertyId range_value_value = 30047;           // RangeValue.Value
inline constexpr PropertyId expand_collapse_state = 30070;       // ExpandCollapse.ExpandCollapseState
inline constexpr PropertyId window_is_modal = 30077;             // Window.IsModal
inline constexpr PropertyId selection_item_is_selected = 30079;  // SelectionItem.IsSelected
inline constexpr PropertyId toggle_toggle_state = 30086;         // Toggle.ToggleState
}  // namespace uia_property

// Control patterns (UIA_*PatternId).
namespace uia_pattern {
inline constexpr PatternId invoke = 10000;
inline constexpr PatternId value = 10002;
inline constexpr PatternId range_value = 10003;
inline constexpr PatternId scroll = 10004;
inline constexpr PatternId expand_collapse = 10005;
inline constexpr PatternId window = 10009;
inline constexpr PatternId selection_item = 10010;
inline constexpr PatternId text = 10014;
inline constexpr PatternId toggle = 10015;
inline constexpr PatternId scroll_item = 10017;
inline constexpr PatternId legacy_iaccessible = 10018;
}  // namespace uia_pattern

// Control types (UIA_*ControlTypeId): 50000 to 50040, named as published
// (`control_type_name`).
namespace uia_control_type {
inline constexpr ControlTypeId first = 50000;
inline constexpr ControlTypeId button = 50000;
inline constexpr ControlTypeId check_box = 50002;
inline constexpr ControlTypeId combo_box = 50003;
inline constexpr ControlTypeId edit = 50004;
inline constexpr ControlTypeId hyperlink = 50005;
inline constexpr ControlTypeId list_item = 50007;
inline constexpr ControlTypeId list = 50008;
inline constexpr ControlTypeId menu_bar = 50010;
inline constexpr ControlTypeId menu_item = 50011;
inline constexpr ControlTypeId slider = 50015;
inline constexpr ControlTypeId text = 50020;
inline constexpr ControlTypeId custom = 50025;
inline constexpr ControlTypeId group = 50026;
inline constexpr ControlTypeId document = 50030;
inline constexpr ControlTypeId split_button = 50031;
inline constexpr ControlTypeId window = 50032;
inline constexpr ControlTypeId pane = 50033;
inline constexpr ControlTypeId title_bar = 50037;
inline constexpr ControlTypeId last = 50040;
}  // namespace uia_control_type

// The published name of a control type ("Button", "CheckBox", …, "AppBar"),
// nothing outside 50000 to 50040.
std::optional<std::string_view> control_type_name(ControlTypeId id);
std::optional<ControlTypeId> control_type_from_name(std::string_view name);

// Toggle.ToggleState values.
namespace toggle_state {
inline constexpr std::int32_t off = 0;
inline constexpr std::int32_t on = 1;
inline constexpr std::int32_t indeterminate = 2;
}  // namespace toggle_state

// ExpandCollapse.ExpandCollapseState values.
namespace expand_collapse_state {
inline constexpr std::int32_t collapsed = 0;
inline constexpr std::int32_t expanded = 1;
inline constexpr std::int32_t partially_expanded = 2;
inline constexpr std::int32_t leaf_node = 3;
}  // namespace expand_collapse_state

// TreeScope bits; any non-empty combination of element, children and
// descendants.
using TreeScope = std::int32_t;
namespace tree_scope {
inline constexpr TreeScope element = 1;
inline constexpr TreeScope children = 2;
inline constexpr TreeScope descendants = 4;
inline constexpr TreeScope subtree = 7;
}  // namespace tree_scope

// Object ids of AccessibleObjectFromWindow.
namespace msaa_object_id {
inline constexpr std::int32_t window = 0;
inline constexpr std::int32_t client = -4;
}  // namespace msaa_object_id

// VARTYPE values of the variants below.
namespace vartype {
inline constexpr std::uint16_t empty = 0;
inline constexpr std::uint16_t i4 = 3;
inline constexpr std::uint16_t r8 = 5;
inline constexpr std::uint16_t bstr = 8;
inline constexpr std::uint16_t boolean = 11;
inline constexpr std::uint16_t unknown = 13;
inline constexpr std::uint16_t array = 0x2000;
}  // namespace vartype

// A VARIANT as an accessibility call hands it out. Strings (VT_BSTR) are
// told apart from every other type: a tool that wants text takes a string
// and nothing else. A double (VT_R8) is `real`. A rectangle is a BoundingRectangle (on the desktop four
// doubles, VT_ARRAY | VT_R8), given here as its edges. Any other type is
// `other` with its VARTYPE; UI Automation's marker for a property the
// element does not supply is such a value, of type VT_UNKNOWN.
class Variant {
 public:
  enum class Type : std::uint8_t { empty, boolean, int32, string, rect, other, real };

  Variant() = default;  // VT_EMPTY
  static Variant from_bool(bool value);
  static Variant from_int32(std::int32_t value);
  static Variant from_string(std::u16string value);
  static Variant from_rect(Rect value);
  static Variant from_double(double value);
  static Variant other(std::uint16_t vartype);

  Type type() const { return type_; }
  std::uint16_t vartype() const { return vartype_; }
  bool is_empty() const { return type_ == Type::empty; }
  std::optional<bool> as_bool() const;
  std::optional<std::int32_t> as_int32() const;
  // The text of a string, null for every other type.
  const std::u16string* as_string() const { return type_ == Type::string ? &string_ : nullptr; }
  std::optional<Rect> as_rect() const;
  std::optional<double> as_double() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  Type type_ = Type::empty;
  std::uint16_t vartype_ = vartype::empty;
  bool bool_ = false;
  std::int32_t int32_ = 0;
  double real_ = 0;
  std::u16string string_;
  Rect rect_;
};

// What an accessibility object shares with COM's IUnknown: its reference
// count. Used through `Ref`.
class AccessibilityObject {
 public:
  virtual void add_ref() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~AccessibilityObject() = default;
};

// One counted reference to an object, or null.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  static Ref adopt(T* object) noexcept {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) noexcept : object_(other.object_) {
    if (object_ != nullptr) object_->add_ref();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

 private:
  T* object_ = nullptr;
};

class UiaAutomation;
class UiaCondition;
class UiaTreeWalker;
class UiaCacheRequest;
class UiaElement;
class UiaElementArray;
class UiaPattern;
class UiaInvokePattern;
class UiaTogglePattern;
class UiaExpandCollapsePattern;
class UiaSelectionItemPattern;
class UiaScrollPattern;
class UiaScrollItemPattern;
class UiaValuePattern;
class UiaRangeValuePattern;
class UiaTextPattern;
class UiaTextRange;
class UiaTextRangeArray;
class MsaaAccessible;

using AutomationRef = Ref<UiaAutomation>;
using ConditionRef = Ref<UiaCondition>;
using TreeWalkerRef = Ref<UiaTreeWalker>;
using CacheRequestRef = Ref<UiaCacheRequest>;
using ElementRef = Ref<UiaElement>;
using ElementArrayRef = Ref<UiaElementArray>;
using PatternRef = Ref<UiaPattern>;
using InvokePatternRef = Ref<UiaInvokePattern>;
using TogglePatternRef = Ref<UiaTogglePattern>;
using ExpandCollapsePatternRef = Ref<UiaExpandCollapsePattern>;
using SelectionItemPatternRef = Ref<UiaSelectionItemPattern>;
using ScrollPatternRef = Ref<UiaScrollPattern>;
using ScrollItemPatternRef = Ref<UiaScrollItemPattern>;
using ValuePatternRef = Ref<UiaValuePattern>;
using RangeValuePatternRef = Ref<UiaRangeValuePattern>;
using TextPatternRef = Ref<UiaTextPattern>;
using TextRangeRef = Ref<UiaTextRange>;
using TextRangeArrayRef = Ref<UiaTextRangeArray>;
using AccessibleRef = Ref<MsaaAccessible>;

// IUIAutomationCondition: which elements a search or a cache build takes.
class UiaCondition : public AccessibilityObject {};

// IUIAutomationTreeWalker, in the raw view (every element) or the control
// view (the elements the control-view condition keeps).
class UiaTreeWalker : public AccessibilityObject {
 public:
  // GetParentElement: the nearest ancestor in the walker's view, as an
  // element without a cache; null above the desktop's element. E_POINTER
  // for a null element, UIA_E_ELEMENTNOTAVAILABLE for a gone one.
  virtual HrResult<ElementRef> parent_element(const ElementRef& element) = 0;
  // GetParentElementBuildCache: the same ancestor, carrying the cache of
  // `request` (E_POINTER for a null request).
  virtual HrResult<ElementRef> parent_element_build_cache(const ElementRef& element,
                                                          const CacheRequestRef& request) = 0;
  // GetFirstChildElement: the first child in the walker's view, as an
  // element without a cache; null when it has none.
  virtual HrResult<ElementRef> first_child_element(const ElementRef& element) = 0;
};

// The patterns' own interfaces, reached from a pattern object by
// QueryInterface (`UiaPattern::query_*`). Calls that change the application
// (Invoke, Toggle, Expand, SetValue, Select) ask its provider, which may fail
// or never answer.

// IUIAutomationInvokePattern.
class UiaInvokePattern : public AccessibilityObject {
 public:
  virtual HrResult<void> invoke() = 0;  // Invoke
};

// IUIAutomationTogglePattern.
class UiaTogglePattern : public AccessibilityObject {
 public:
  virtual HrResult<void> toggle() = 0;  // Toggle
};

// IUIAutomationExpandCollapsePattern.
class UiaExpandCollapsePattern : public AccessibilityObject {
 public:
  virtual HrResult<void> expand() = 0;    // Expand
  virtual HrResult<void> collapse() = 0;  // Collapse
};

// IUIAutomationSelectionItemPattern.
class UiaSelectionItemPattern : public AccessibilityObject {
 public:
  virtual HrResult<void> select() = 0;  // Select
};

// ScrollAmount: how far one Scroll call moves a scroll bar.
enum class ScrollAmount : std::int32_t {
  large_decrement = 0,
  small_decrement = 1,
  no_amount = 2,
  large_increment = 3,
  small_increment = 4,
};

// IUIAutomationScrollPattern.
class UiaScrollPattern : public AccessibilityObject {
 public:
  // Scroll: moves the content by the horizontal and vertical amounts (a
  // step past the end stops at the end).
  virtual HrResult<void> scroll(ScrollAmount horizontal, ScrollAmount vertical) = 0;
  // get_CurrentVerticallyScrollable.
  virtual HrResult<bool> current_vertically_scrollable() = 0;
};

// IUIAutomationScrollItemPattern.
class UiaScrollItemPattern : public AccessibilityObject {
 public:
  // ScrollIntoView: asks the element's scroll container to show it.
  virtual HrResult<void> scroll_into_view() = 0;
};

// IUIAutomationValuePattern.
class UiaValuePattern : public AccessibilityObject {
 public:
  virtual HrResult<bool> current_is_read_only() = 0;        // get_CurrentIsReadOnly
  virtual HrResult<std::u16string> current_value() = 0;     // get_CurrentValue (a null string reads as empty)
  virtual HrResult<void> set_value(std::u16string_view value) = 0;  // SetValue
};

// IUIAutomationRangeValuePattern.
class UiaRangeValuePattern : public AccessibilityObject {
 public:
  virtual HrResult<double> current_value() = 0;    // get_CurrentValue
  virtual HrResult<double> current_minimum() = 0;  // get_CurrentMinimum
  virtual HrResult<double> current_maximum() = 0;  // get_CurrentMaximum
  virtual HrResult<void> set_value(double value) = 0;  // SetValue
};

// TextPatternRangeEndpoint.
enum class TextEndpoint : std::int32_t { start = 0, end = 1 };

// SupportedTextSelection.
namespace supported_text_selection {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t single = 1;
inline constexpr std::int32_t multiple = 2;
}  // namespace supported_text_selection

// IUIAutomationTextRange: a span of a document's text, in UTF-16 units.
class UiaTextRange : public AccessibilityObject {
 public:
  virtual HrResult<TextRangeRef> clone() = 0;  // Clone
  // GetText: at most `max_length` units, every unit for -1.
  virtual HrResult<std::u16string> get_text(std::int32_t max_length) = 0;
  // MoveEndpointByRange: moves this range's `endpoint` to `target`'s
  // `target_endpoint` (an endpoint moved past the other one takes it along).
  // E_INVALIDARG for a range of another document.
  virtual HrResult<void> move_endpoint_by_range(TextEndpoint endpoint, const TextRangeRef& target,
                                                TextEndpoint target_endpoint) = 0;
  virtual HrResult<void> select() = 0;  // Select
  // CompareEndpoints: negative, zero or positive as this range's `endpoint`
  // lies before, at or after `target`'s `target_endpoint`.
  virtual HrResult<std::int32_t> compare_endpoints(TextEndpoint endpoint, const TextRangeRef& target,
                                                   TextEndpoint target_endpoint) = 0;
};

// IUIAutomationTextRangeArray.
class UiaTextRangeArray : public AccessibilityObject {
 public:
  virtual HrResult<std::int32_t> length() = 0;                     // get_Length
  virtual HrResult<TextRangeRef> element(std::int32_t index) = 0;  // GetElement: E_INVALIDARG outside the array
};

// IUIAutomationTextPattern.
class UiaTextPattern : public AccessibilityObject {
 public:
  virtual HrResult<TextRangeRef> document_range() = 0;             // get_DocumentRange
  virtual HrResult<TextRangeArrayRef> selection() = 0;             // GetSelection
  virtual HrResult<std::int32_t> supported_text_selection() = 0;   // get_SupportedTextSelection
};

// A control pattern object, as GetCurrentPattern and GetCachedPattern hand
// it out (an IUnknown). QueryInterface for one pattern's interface answers
// it, or E_NOINTERFACE when the object is another pattern's.
class UiaPattern : public AccessibilityObject {
 public:
  virtual HrResult<InvokePatternRef> query_invoke() = 0;
  virtual HrResult<TogglePatternRef> query_toggle() = 0;
  virtual HrResult<ExpandCollapsePatternRef> query_expand_collapse() = 0;
  virtual HrResult<SelectionItemPatternRef> query_selection_item() = 0;
  virtual HrResult<ScrollPatternRef> query_scroll() = 0;
  virtual HrResult<ScrollItemPatternRef> query_scroll_item() = 0;
  virtual HrResult<ValuePatternRef> query_value() = 0;
  virtual HrResult<RangeValuePatternRef> query_range_value() = 0;
  virtual HrResult<TextPatternRef> query_text() = 0;
};

// IUIAutomationCacheRequest: what one cache build fetches. A new request has
// no properties or patterns, the scope `tree_scope::element` and the
// control-view filter.
class UiaCacheRequest : public AccessibilityObject {
 public:
  // AddProperty: E_INVALIDARG for an id the system does not know.
  virtual HrResult<void> add_property(PropertyId id) = 0;
  // AddPattern: E_INVALIDARG for an id the system does not know.
  virtual HrResult<void> add_pattern(PatternId id) = 0;
  // put_TreeScope: E_INVALIDARG for a scope that is not a non-empty
  // combination of element, children and descendants.
  virtual HrResult<void> set_tree_scope(TreeScope scope) = 0;
  // put_TreeFilter: E_POINTER for a null condition.
  virtual HrResult<void> set_tree_filter(const ConditionRef& filter) = 0;
};

// IUIAutomationElementArray.
class UiaElementArray : public AccessibilityObject {
 public:
  // get_Length.
  virtual HrResult<std::int32_t> length() = 0;
  // GetElement: E_INVALIDARG outside 0 to length - 1.
  virtual HrResult<ElementRef> element(std::int32_t index) = 0;
};

// IUIAutomationElement.
//
// Cached reads answer from the copy the cache build took: they keep the
// values of that moment whatever the application does afterwards, and keep
// answering after the element is gone. Current reads ask the application now
// and fail with UIA_E_ELEMENTNOTAVAILABLE once the element is gone.
class UiaElement : public AccessibilityObject {
 public:
  // BuildUpdatedCache: a new element carrying the cache of `request` (the
  // element and, as its scope says, its children or descendants in the
  // view of its filter), an HRESULT, or success without an element. A gone
  // element fails with UIA_E_ELEMENTNOTAVAILABLE, a null request with
  // E_POINTER.
  virtual HrResult<ElementRef> build_updated_cache(const CacheRequestRef& request) = 0;

  // GetCachedPropertyValue: the value as cached; a property the element does
  // not supply reads as the property's default. E_INVALIDARG when the
  // property was not cached for this element.
  virtual HrResult<Variant> cached_property(PropertyId id) = 0;
  // GetCachedPropertyValueEx: with `ignore_default`, a property the element
  // does not supply reads as the not-supported marker (an `other` value of
  // type VT_UNKNOWN) instead of the default.
  virtual HrResult<Variant> cached_property_ex(PropertyId id, bool ignore_default) = 0;
  // GetCachedPattern: the pattern object, or null when the element does not
  // have the pattern. E_INVALIDARG when the pattern was not cached.
  virtual HrResult<PatternRef> cached_pattern(PatternId id) = 0;
  // GetCachedChildren: the children in the cache's view, in their order, or
  // null when there are none. E_INVALIDARG when children were not cached.
  virtual HrResult<ElementArrayRef> cached_children() = 0;

  // GetCurrentPropertyValue: the value now (the property's default when the
  // element does not supply it). E_INVALIDARG for an id the system does not
  // know.
  virtual HrResult<Variant> current_property(PropertyId id) = 0;
  // FindAll: the elements of `scope` that satisfy `condition`, in pre-order
  // (an element before its descendants, children in their order), as
  // elements without a cache; an empty array when none does. The search
  // walks the raw view: the condition only picks elements, so the children
  // of an element the control-view condition leaves out are still found.
  // E_POINTER for a null condition, E_INVALIDARG for a bad scope.
  virtual HrResult<ElementArrayRef> find_all(TreeScope scope, const ConditionRef& condition) = 0;
  // FindFirst: the first element of `scope` (in FindAll's order) that
  // satisfies `condition`, without a cache; success without an element when
  // none does. The subtree scope includes this element itself. E_POINTER for
  // a null condition, E_INVALIDARG for a bad scope.
  virtual HrResult<ElementRef> find_first(TreeScope scope, const ConditionRef& condition) = 0;
  // GetCurrentPattern: the pattern object now, or null when the element
  // does not have it. Providers may also answer UIA_E_NOTSUPPORTED or
  // E_NOINTERFACE for a pattern they lack, or fail otherwise.
  virtual HrResult<PatternRef> current_pattern(PatternId id) = 0;
  // SetFocus: asks the application to give the element the keyboard focus.
  // Success says the request was handed over, not that the focus moved:
  // an application may move it later, or never. A gone element fails with
  // UIA_E_ELEMENTNOTAVAILABLE; the application may fail it otherwise.
  virtual HrResult<void> set_focus() = 0;
  // get_CurrentHasKeyboardFocus: whether the element has the keyboard focus
  // now.
  virtual HrResult<bool> current_has_keyboard_focus() = 0;
  // get_CurrentBoundingRectangle: the element's rectangle now.
  virtual HrResult<Rect> current_bounding_rectangle() = 0;
};

// IUIAutomation, the automation object of CUIAutomation.
class UiaAutomation : public AccessibilityObject {
 public:
  // ElementFromHandle: the window's element (without a cache). E_INVALIDARG
  // for a null window, UIA_E_ELEMENTNOTAVAILABLE for one that is not live.
  virtual HrResult<ElementRef> element_from_handle(WindowId window) = 0;
  // GetRootElement: the desktop's element; its children are the visible
  // top-level windows' elements, in z-order.
  virtual HrResult<ElementRef> root_element() = 0;
  // CreateTrueCondition: every element (the raw view).
  virtual HrResult<ConditionRef> create_true_condition() = 0;
  // CreatePropertyCondition: the elements whose current `id` property
  // equals `value` (for the control type a VT_I4 value). E_INVALIDARG for
  // an id the system does not know or a value of the wrong type.
  virtual HrResult<ConditionRef> create_property_condition(PropertyId id, const Variant& value) = 0;
  // get_ControlViewCondition: the elements of the control view. May be
  // null.
  virtual HrResult<ConditionRef> control_view_condition() = 0;
  // get_RawViewWalker and get_ControlViewWalker.
  virtual HrResult<TreeWalkerRef> raw_view_walker() = 0;
  virtual HrResult<TreeWalkerRef> control_view_walker() = 0;
  // CreateCacheRequest.
  virtual HrResult<CacheRequestRef> create_cache_request() = 0;
  // GetFocusedElement: the element with the keyboard focus (without a
  // cache); null when none has it.
  virtual HrResult<ElementRef> focused_element() = 0;
  // CompareElements: whether two handles name the same element. E_POINTER
  // for a null element.
  virtual HrResult<bool> compare_elements(const ElementRef& first, const ElementRef& second) = 0;
  // ElementFromHandleBuildCache: the window's element carrying the cache of
  // `request`; fails as `element_from_handle`, and with E_POINTER for a
  // null request.
  virtual HrResult<ElementRef> element_from_handle_build_cache(WindowId window, const CacheRequestRef& request) = 0;
  // GetFocusedElementBuildCache: the focused element carrying the cache of
  // `request`; null when none has the focus.
  virtual HrResult<ElementRef> focused_element_build_cache(const CacheRequestRef& request) = 0;
  // IUIAutomation2's put_TransactionTimeout and put_ConnectionTimeout, in
  // milliseconds: how long a call waits for a provider. E_NOINTERFACE for
  // an automation object without IUIAutomation2.
  virtual HrResult<void> set_transaction_timeout(std::uint32_t milliseconds) = 0;
  virtual HrResult<void> set_connection_timeout(std::uint32_t milliseconds) = 0;
};

// accLocation: the object's rectangle as origin and size.
struct MsaaLocation {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend constexpr bool operator==(const MsaaLocation&, const MsaaLocation&) = default;
};

// IAccessible, asked about the object itself (child id 0). A call on an
// object that is gone fails with E_FAIL.
class MsaaAccessible : public AccessibilityObject {
 public:
  // get_accRole: a role number (VT_I4) or, from some servers, another
  // variant (a string role, or nothing).
  virtual HrResult<Variant> role() = 0;
  // get_accName; no name reads as empty.
  virtual HrResult<std::u16string> name() = 0;
  // get_accDefaultAction; none reads as empty.
  virtual HrResult<std::u16string> default_action() = 0;
  // accLocation.
  virtual HrResult<MsaaLocation> location() = 0;
  // get_accChildCount.
  virtual HrResult<std::int32_t> child_count() = 0;
  // get_accChild for child ids 1 to the count: the child's object, or null
  // for a simple child (one addressed through this object by its child id,
  // which answers S_FALSE). E_INVALIDARG for any other id.
  virtual HrResult<AccessibleRef> child(std::int32_t child_id) = 0;
  // accHitTest at a screen point: the child id (VT_I4; 0 for the object
  // itself), a child object (VT_DISPATCH, answered as an `other` value), or
  // nothing (VT_EMPTY) when the point lies outside. An application that
  // builds its tree only for an accessibility client builds it now.
  virtual HrResult<Variant> hit_test(std::int32_t x, std::int32_t y) = 0;
};

// The apartments of CoInitializeEx.
enum class Apartment { multithreaded, single_threaded };

// The calling thread's error object after a failed COM call: IErrorInfo's
// description, and when it offers IRestrictedErrorInfo, GetErrorDetails'
// restricted and plain descriptions.
struct ErrorObject {
  std::optional<std::u16string> description;
  bool restricted = false;
  std::u16string restricted_description;
  std::u16string details_description;
  friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

// APTTYPE values CoGetApartmentType answers.
namespace com_apartment_type {
inline constexpr std::int32_t sta = 0;
inline constexpr std::int32_t mta = 1;
inline constexpr std::int32_t neutral = 2;
inline constexpr std::int32_t main_sta = 3;
}  // namespace com_apartment_type

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // CoInitializeEx for the calling thread: S_OK when it enters the
  // apartment, S_FALSE when it is already in it (both to be balanced by
  // `uninitialize_com`), RPC_E_CHANGED_MODE when it is in the other
  // apartment (nothing to balance), or another failure.
  virtual HResult initialize_com(Apartment apartment) = 0;
  // CoUninitialize: balances one successful `initialize_com` of the calling
  // thread; the last one leaves the apartment.
  virtual void uninitialize_com() = 0;
  // CoGetApartmentType: the calling thread's apartment type
  // (`com_apartment_type`); CO_E_NOTINITIALIZED on a thread in no apartment.
  virtual HrResult<std::int32_t> apartment_type() = 0;
  // CoCreateInstance of CUIAutomation (in-process, IUIAutomation).
  // CO_E_NOTINITIALIZED on a thread in no apartment.
  virtual HrResult<AutomationRef> create_automation() = 0;
  // AccessibleObjectFromWindow for IID_IAccessible: the window's object, an
  // HRESULT, or success without an object. E_INVALIDARG for a window that is
  // not live.
  virtual HrResult<AccessibleRef> accessible_object_from_window(WindowId window, std::int32_t object_id) = 0;
  // GetErrorInfo: takes the calling thread's error information (a failed
  // call's provider may leave it) and answers its description; nothing
  // when the thread has none (S_FALSE) or it has no description. The
  // information is gone afterwards.
  virtual std::optional<std::u16string> take_error_info() = 0;
  // GetErrorInfo with the object's IRestrictedErrorInfo details when it
  // offers them: nothing when the thread has no error object. The object
  // is gone afterwards. This default knows only `take_error_info`'s
  // description.
  virtual std::optional<ErrorObject> take_error_object();
};

}  // namespace zor::platform
