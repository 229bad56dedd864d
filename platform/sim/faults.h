#pragma once

// The fault plan of the simulated desktop: which calls misbehave, and how.
//
// A rule names one call of the seam, optionally one target (a window, a
// process, an accessibility element, a path, or a property or pattern id)
// and optionally the n-th
// matching call (counted from 1, per rule). Its action is one of:
//  * fail: the call fails with the given code (a last-error code, or an
//    HRESULT for calls that answer one);
//  * null result: the call succeeds with the null value of its result (a null
//    handle or object, an empty text or variant, a zero rectangle or count,
//    false, no windows visited);
//  * delay: the call takes that long on the desktop's clock, then runs; with
//    a `ManualClock` the clock is moved forward, otherwise the call waits;
//  * block: the call waits until the rule is released, then runs;
//  * insert at most k: a SendInput call inserts at most its first k
//    records (the others are not inserted, as when input is blocked part
//    of the way); on any other call the rule counts but does not act.
// Every rule that matches a call counts it (so "the n-th call" does not
// depend on other rules); of the rules that would act on it, the one added
// first decides. A rule without `nth` acts on every matching call.
//
// Blocked calls are released by `release`, `release_all`, `clear` and
// `shut_down`; the simulated desktop shuts its plan down when it is
// destroyed, so a test that ends with calls still blocked releases them.
// As a guard against a plan nobody releases, a block also ends after
// `kBlockLimit` of real time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "platform/handles.h"

namespace zor::platform::sim {

// Every call of the seam, by facility.
enum class Call : std::uint16_t {
  // Windows
  enum_top_level,
  enum_children,
  desktop_window,
  is_window,
  is_visible,
  is_minimized,
  is_enabled,
  thread_process,
  text_length,
  text,
  class_name,
  window_rect,
  frame_bounds,
  window_long,
  owner,
  ancestor,
  // Processes
  open_process,
  close_handle,
  image_path,
  // Files
  open_file,
  attribute_tag,
  final_path,
  close_file,
  current_directory,
  // Accessibility: COM, the automation object, cache requests, elements,
  // element arrays, MSAA
  co_initialize,
  create_automation,
  element_from_handle,
  get_root_element,
  create_true_condition,
  control_view_condition,
  raw_view_walker,
  control_view_walker,
  get_parent_element,
  create_cache_request,
  add_property,
  add_pattern,
  set_tree_scope,
  set_tree_filter,
  build_updated_cache,
  get_cached_property,
  get_cached_pattern,
  get_cached_children,
  get_current_property,
  find_all,
  find_first,
  create_property_condition,
  element_array_length,
  element_array_get,
  accessible_object_from_window,
  get_acc_role,
  get_acc_name,
  get_acc_default_action,
  acc_location,
  get_acc_child_count,
  get_acc_child,
  // Clipboard: the clipboard, global memory, the screen's device context and
  // bitmaps, the thread's token
  open_clipboard,
  close_clipboard,
  empty_clipboard,
  count_clipboard_formats,
  enum_clipboard_formats,
  get_clipboard_format_name,
  register_clipboard_format,
  is_clipboard_format_available,
  get_clipboard_data,
  set_clipboard_data,
  global_alloc,
  global_lock,
  global_unlock,
  global_free,
  global_size,
  get_dc,
  release_dc,
  create_dib_bitmap,
  delete_object,
  impersonate_anonymous_token,
  revert_to_self,
  // Files: reading contents
  reopen_file,
  read_file,
  // Accessibility: patterns, acting on elements, focus, documents' text
  get_current_pattern,
  query_pattern_interface,
  invoke,
  toggle,
  expand,
  select,
  get_focused_element,
  compare_elements,
  value_is_read_only,
  value_current_value,
  set_value,
  range_value_current_value,
  range_value_minimum,
  range_value_maximum,
  range_value_set_value,
  get_error_info,
  // Accessibility: the screen reader's reads
  collapse,
  get_parent_element_build_cache,
  get_first_child_element,
  element_from_handle_build_cache,
  get_focused_element_build_cache,
  set_transaction_timeout,
  set_connection_timeout,
  current_bounding_rectangle,
  acc_hit_test,
  real_class_name,
  text_document_range,
  text_get_selection,
  text_supported_selection,
  text_range_clone,
  text_range_get_text,
  text_range_move_endpoint,
  text_range_select,
  text_range_compare_endpoints,
  text_range_array_length,
  text_range_array_get,
  // Windows: the foreground window, enabling
  foreground_window,
  enable_window,
  // Windows: relations and activation
  parent,
  is_child,
  set_foreground_window,
  // Threads, message queues, input and keyboard layouts
  current_thread_id,
  sleep,
  switch_to_thread,
  post_message,
  peek_message,
  dispatch_message,
  queue_status,
  attach_thread_input,
  gui_thread_info,
  send_input,
  keybd_event,
  key_state,
  async_key_state,
  keyboard_layout,
  vk_key_scan,
  map_virtual_key,
  // Files: listing folders
  find_first_file,
  find_next_file,
  find_close,
  // Foreground delivery: token integrity, sent messages and hooks, window
  // status, the COM apartment type
  open_process_token,
  token_integrity_level,
  send_message_timeout,
  set_windows_hook,
  call_next_hook,
  unhook_windows_hook,
  // The low-level input hooks and a thread's message loop
  set_low_level_hook,
  get_message,
  post_thread_message,
  window_info,
  co_get_apartment_type,
  // Files: metadata
  file_last_write_time,
  file_size,
  // Packages: the package manager, its query and iterator, each package
  activate_package_manager,
  increment_mta_usage,
  find_packages,
  package_iterator_has_current,
  package_iterator_current,
  package_iterator_move_next,
  package_id,
  package_family_name,
  package_display_name,
  package_installed_path,
  // Windows: bringing forward, showing, foreground permissions, the cloak,
  // system metrics
  bring_window_to_top,
  show_window,
  show_window_async,
  is_zoomed,
  lock_set_foreground_window,
  allow_set_foreground_window,
  cloaked,
  system_metric,
  // Processes: version resources of image files
  file_version_info_size,
  file_version_info,
  ver_query_value,
  // System facts
  system_directory,
  // Dpi: the calling thread's awareness context
  set_thread_dpi_awareness_context,
  // Processes: running a program; graphics: a Direct3D 11 device
  run_program,
  // Processes: starting a program and following it
  create_process,
  wait_for_single_object,
  get_exit_code_process,
  terminate_process,
  get_process_times,
  create_d3d11_device,
  // Window-targeted delivery: the z-order, styles and hit-testing, the
  // cursor, virtual desktops, element focus
  set_window_pos,
  set_window_long,
  top_window,
  z_order_sibling,
  find_window_ex,
  window_from_point,
  get_cursor_pos,
  set_cursor_pos,
  get_physical_cursor_pos,
  create_virtual_desktop_manager,
  is_window_on_current_virtual_desktop,
  element_set_focus,
  element_has_keyboard_focus,
  // Compositor: display affinity, frame flushes, window regions
  set_window_display_affinity,
  dwm_flush,
  window_rgn_box,
  // DXGI desktop duplication and the Direct3D 11 objects it uses
  create_dxgi_factory,
  enum_adapters,
  enum_outputs,
  output_get_desc,
  create_device_on_adapter,
  query_output1,
  duplicate_output,
  duplication_get_desc,
  acquire_next_frame,
  release_frame,
  query_texture2d,
  create_texture2d,
  map_subresource,
  create_device_context,
  texture_get_desc,
  // Monitors, GDI and the input desktop
  enum_display_monitors,
  monitor_from_window,
  monitor_from_point,
  get_monitor_info,
  get_window_dc,
  create_compatible_dc,
  create_compatible_bitmap,
  select_object,
  print_window,
  bit_blt,
  get_di_bits,
  delete_dc,
  open_input_desktop,
  user_object_name,
  close_desktop,
  session_connect_state,
  create_desktop,
  // Background clicks: holding a thread still, the child under a point,
  // client coordinates, class styles, synthetic pointer devices
  open_thread,
  suspend_thread,
  get_thread_context,
  resume_thread,
  close_thread,
  child_window_from_point,
  screen_to_client,
  client_to_screen,
  get_client_rect,
  class_style,
  control_id,
  create_synthetic_pointer_device,
  inject_synthetic_pointer_input,
  destroy_synthetic_pointer_device,
  // Windows: an owner's most recently active pop-up
  last_active_popup,
  // Graphics capture: the device bridge, the capture item, the frame pool,
  // the session and its switches, frames and their texture
  query_dxgi_device,
  create_direct3d11_device_from_dxgi_device,
  query_direct3d_device,
  capture_item_interop_factory,
  co_increment_mta_usage,
  create_for_window,
  capture_item_size,
  create_free_threaded_frame_pool,
  create_capture_session,
  query_capture_session2,
  query_capture_session3,
  set_is_cursor_capture_enabled,
  set_is_border_required,
  start_capture,
  try_get_next_frame,
  close_capture_session,
  close_frame_pool,
  frame_surface,
  query_dxgi_interface_access,
  get_texture2d,
  // Processes: the process snapshot
  create_toolhelp32_snapshot,
  process32_first,
  // Files: creating, writing, moving and deleting
  create_file,
  write_file,
  flush_file,
  move_file,
  delete_file,
  // DXGI: the adapter of a device (IDXGIDevice::GetAdapter)
  dxgi_device_get_adapter,
  // Accessibility: scrolling an element into view; Processes: the
  // input-idle wait
  scroll,
  scroll_vertically_scrollable,
  scroll_into_view,
  wait_for_input_idle,
  // The installed-application catalogue: environment variables, shell
  // links, the package identity of a process
  get_environment_variable,
  create_shell_link,
  shell_link_query_persist_file,
  shell_link_load,
  shell_link_get_path,
  shell_link_get_arguments,
  get_package_family_name,
  get_application_user_model_id,
  // Packaged applications: the activation manager and the applications
  // folder
  create_activation_manager,
  activate_application,
  create_shell_item,
  shell_item_bind_to_handler,
  enum_shell_items_next,
  shell_item_app_user_model_id,
  shell_item_display_name,
  // The taskbar list's overlay of a window's button
  set_overlay_icon,
  // Launches for the person: the shell's start, a start with a token, the
  // process id of a handle, the driver's elevation and the standard-user
  // token steps
  shell_execute_ex,
  create_process_as_user,
  get_process_id,
  get_token_elevation,
  safer_create_level,
  safer_compute_token_from_level,
  set_token_integrity_level,
  adjust_token_privileges,
  // The random number generators
  system_preferred_rng,
  rtl_gen_random,
  // Messages: a window's timer
  set_timer,
  // The credential store
  cred_read,
  cred_write,
  cred_delete,
  // Named pipes
  create_named_pipe,
  open_pipe_client,
  connect_named_pipe,
  await_pipe_connection,
  read_pipe,
  write_pipe,
  close_pipe,
  // Security (the token's user, AppContainer profiles, ACLs, descriptors;
  // OpenProcessToken is the Processes facility's call) and the Windows
  // directory
  get_token_information,
  create_app_container_profile,
  delete_app_container_profile,
  set_entries_in_acl,
  initialize_security_descriptor,
  set_security_descriptor_dacl,
  make_self_relative_sd,
  windows_directory,
  // The registry's values
  reg_get_value,
  create_directory,
  file_identity,
  get_security_info,
  set_security_info,
  security_control,
  lock_file,
  remove_directory,
  // Core Audio
  audio_create_enumerator,
  audio_enum_endpoints,
  audio_collection_count,
  audio_collection_item,
  audio_get_device,
  audio_default_endpoint,
  audio_device_id,
  audio_open_property_store,
  audio_friendly_name,
  audio_activate_session_manager,
  audio_activate_client,
  audio_session_enumerator,
  audio_session_count,
  audio_get_session,
  audio_session_state,
  audio_session_control2,
  audio_is_system_sounds,
  audio_session_pid,
  audio_session_display_name,
  audio_create_policy_config,
  audio_set_default_endpoint,
  audio_get_mix_format,
  audio_initialize,
  audio_set_event_handle,
  audio_get_service,
  audio_get_buffer_size,
  audio_start,
  audio_stop,
  audio_reset,
  audio_padding,
  audio_stream_latency,
  audio_get_buffer,
  audio_release_buffer,
  create_event,
  audio_next_packet_size,
  audio_capture_get_buffer,
  audio_capture_release_buffer,
  audio_activate_interface,
  audio_get_activate_result,
  audio_query_client,
  // Windows of the process's own, and their layered content
  register_class_ex,
  create_window_ex,
  create_dib_section,
  update_layered_window,
  // The monitor scale a window sees
  dpi_for_window,
};

// The name of a call in fixtures ("frame_bounds").
std::string_view call_name(Call call);
std::optional<Call> call_from_name(std::string_view name);
// Every call, in declaration order (for messages listing the names).
const std::vector<Call>& all_calls();

// What a rule aims at. A process also matches calls on its handles; a path
// matches calls that open it and calls on the handles opened so; an element
// (a UI Automation element or an MSAA object, by its fixture id) matches
// calls on it and on the element arrays it gave (its cached children, what
// it found); a property or pattern id matches the cache request calls that
// add it.
struct FaultTarget {
  enum class Kind { window, process, element, path, property, pattern };
  Kind kind = Kind::window;
  std::uint64_t value = 0;
  std::u16string key;  // Kind::path: the path's key (see `path`)

  static FaultTarget window(WindowId id) { return {Kind::window, id.value, {}}; }
  static FaultTarget process(ProcessId pid) { return {Kind::process, pid, {}}; }
  static FaultTarget element(std::uint64_t id) { return {Kind::element, id, {}}; }
  static FaultTarget property(std::int32_t id) { return {Kind::property, static_cast<std::uint32_t>(id), {}}; }
  static FaultTarget pattern(std::int32_t id) { return {Kind::pattern, static_cast<std::uint32_t>(id), {}}; }
  // A path, keyed by its normalised form (platform/path.h; verbatim paths
  // as written) upper-cased and without a trailing separator, so
  // "c:/users/./ana/" and "C:\Users\Ana" are the same target. The backend
  // keys the full path a call opens (a relative path made full against the
  // current folder).
  static FaultTarget path(std::u16string_view path);
  friend bool operator==(const FaultTarget&, const FaultTarget&) = default;
};

struct FaultAction {
  enum class Kind { fail, null_result, delay, block, insert_at_most };
  Kind kind = Kind::fail;
  std::uint32_t code = 0;  // Kind::insert_at_most: the records it lets in
  std::chrono::nanoseconds duration{0};

  static FaultAction fail(std::uint32_t code) { return {Kind::fail, code, {}}; }
  static FaultAction fail_hresult(std::int32_t hr) { return {Kind::fail, static_cast<std::uint32_t>(hr), {}}; }
  static FaultAction null_result() { return {Kind::null_result, 0, {}}; }
  static FaultAction delay(std::chrono::nanoseconds by) { return {Kind::delay, 0, by}; }
  static FaultAction block() { return {Kind::block, 0, {}}; }
  static FaultAction insert_at_most(std::uint32_t records) { return {Kind::insert_at_most, records, {}}; }
};

struct FaultRule {
  Call call = Call::enum_top_level;
  std::optional<FaultTarget> target;
  std::optional<std::uint32_t> nth;
  FaultAction action;
};

using RuleId = std::uint32_t;

// What the backend does with a call once the plan has seen it.
struct FaultOutcome {
  enum class Kind { proceed, fail, null_result };
  Kind kind = Kind::proceed;
  std::uint32_t code = 0;
  // SendInput only: the most records the call may insert.
  std::optional<std::uint32_t> insert_limit;
};

class FaultPlan {
 public:
  static constexpr std::chrono::seconds kBlockLimit{120};

  explicit FaultPlan(Clock& clock) : clock_(clock) {}
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  RuleId add(FaultRule rule);
  // Removes every rule; calls blocked on them are released.
  void clear();
  // Releases the calls blocked on the rule now; later matching calls no
  // longer block.
  void release(RuleId rule);
  void release_all();
  // Releases everything and makes later blocks and delays pass at once.
  void shut_down();

  // Calls the rule acted on so far.
  std::size_t hits(RuleId rule) const;
  // Calls waiting on the rule now.
  std::size_t blocked(RuleId rule) const;
  // Waits (in real time, at most `within`) until `count` calls are waiting
  // on the rule; answers whether they are.
  bool wait_until_blocked(RuleId rule, std::size_t count, std::chrono::milliseconds within);

  // The backend's side: called at the start of every call, before the call
  // reads the desktop. Delays and blocks happen inside.
  FaultOutcome enter(Call call, std::optional<FaultTarget> target);

 private:
  struct Rule {
    RuleId id = 0;
    FaultRule definition;
    std::uint32_t seen = 0;
    std::size_t hits = 0;
    std::size_t blocked = 0;
    bool released = false;
  };

  std::shared_ptr<Rule> find(RuleId rule) const;
  void wait_delay(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Rule>> rules_;
  RuleId next_id_ = 1;
  std::size_t waiting_ = 0;  // calls inside a block or a real-time delay
  bool shut_down_ = false;
};

}  // namespace zor::platform::sim
