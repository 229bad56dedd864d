#include "platform/sim/faults.h"

#include <array>
#include <utility>

#include "platform/path.h"

namespace zor::platform::sim {
namespace {

struct CallName {
  Call call;
  std::string_view name;
};

// A plain array: deducing a std::array of this many elements exceeds clang's
// limit on fold expressions.
constexpr CallName kCallNames[] = {
    CallName{Call::enum_top_level, "enum_top_level"}, CallName{Call::enum_children, "enum_children"},
    CallName{Call::desktop_window, "desktop_window"}, CallName{Call::is_window, "is_window"},
    CallName{Call::is_visible, "is_visible"},         CallName{Call::is_minimized, "is_minimized"},
    CallName{Call::is_enabled, "is_enabled"},         CallName{Call::thread_process, "thread_process"},
    CallName{Call::text_length, "text_length"},       CallName{Call::text, "text"},
    CallName{Call::class_name, "class_name"},         CallName{Call::window_rect, "window_rect"},
    CallName{Call::frame_bounds, "frame_bounds"},     CallName{Call::window_long, "window_long"},
    CallName{Call::owner, "owner"},                   CallName{Call::ancestor, "ancestor"},
    CallName{Call::open_process, "open_process"},     CallName{Call::close_handle, "close_handle"},
    CallName{Call::image_path, "image_path"},         CallName{Call::open_file, "open_file"},
    CallName{Call::attribute_tag, "attribute_tag"},   CallName{Call::final_path, "final_path"},
    CallName{Call::close_file, "close_file"},         CallName{Call::current_directory, "current_directory"},
    CallName{Call::co_initialize, "co_initialize"},
    CallName{Call::create_automation, "create_automation"},
    CallName{Call::element_from_handle, "element_from_handle"},
    CallName{Call::get_root_element, "get_root_element"},
    CallName{Call::create_true_condition, "create_true_condition"},
    CallName{Call::control_view_condition, "control_view_condition"},
    CallName{Call::raw_view_walker, "raw_view_walker"},
    CallName{Call::control_view_walker, "control_view_walker"},
    CallName{Call::get_parent_element, "get_parent_element"},
    CallName{Call::create_cache_request, "create_cache_request"},
    CallName{Call::add_property, "add_property"},
    CallName{Call::add_pattern, "add_pattern"},
    CallName{Call::set_tree_scope, "set_tree_scope"},
    CallName{Call::set_tree_filter, "set_tree_filter"},
    CallName{Call::build_updated_cache, "build_updated_cache"},
    CallName{Call::get_cached_property, "get_cached_property"},
    CallName{Call::get_cached_pattern, "get_cached_pattern"},
    CallName{Call::get_cached_children, "get_cached_children"},
    CallName{Call::get_current_property, "get_current_property"},
    CallName{Call::find_all, "find_all"},
    CallName{Call::find_first, "find_first"},
    CallName{Call::create_property_condition, "create_property_condition"},
    CallName{Call::element_array_length, "element_array_length"},
    CallName{Call::element_array_get, "element_array_get"},
    CallName{Call::accessible_object_from_window, "accessible_object_from_window"},
    CallName{Call::get_acc_role, "get_acc_role"},
    CallName{Call::get_acc_name, "get_acc_name"},
    CallName{Call::get_acc_default_action, "get_acc_default_action"},
    CallName{Call::acc_location, "acc_location"},
    CallName{Call::get_acc_child_count, "get_acc_child_count"},
    CallName{Call::get_acc_child, "get_acc_child"},
    CallName{Call::open_clipboard, "open_clipboard"},
    CallName{Call::close_clipboard, "close_clipboard"},
    CallName{Call::empty_clipboard, "empty_clipboard"},
    CallName{Call::count_clipboard_formats, "count_clipboard_formats"},
    CallName{Call::enum_clipboard_formats, "enum_clipboard_formats"},
    CallName{Call::get_clipboard_format_name, "get_clipboard_format_name"},
    CallName{Call::register_clipboard_format, "register_clipboard_format"},
    CallName{Call::is_clipboard_format_available, "is_clipboard_format_available"},
    CallName{Call::get_clipboard_data, "get_clipboard_data"},
    CallName{Call::set_clipboard_data, "set_clipboard_data"},
    CallName{Call::global_alloc, "global_alloc"},
    CallName{Call::global_lock, "global_lock"},
    CallName{Call::global_unlock, "global_unlock"},
    CallName{Call::global_free, "global_free"},
    CallName{Call::global_size, "global_size"},
    CallName{Call::get_dc, "get_dc"},
    CallName{Call::release_dc, "release_dc"},
    CallName{Call::create_dib_bitmap, "create_dib_bitmap"},
    CallName{Call::delete_object, "delete_object"},
    CallName{Call::impersonate_anonymous_token, "impersonate_anonymous_token"},
    CallName{Call::revert_to_self, "revert_to_self"},
    CallName{Call::reopen_file, "reopen_file"},
    CallName{Call::read_file, "read_file"},
    CallName{Call::get_current_pattern, "get_current_pattern"},
    CallName{Call::query_pattern_interface, "query_pattern_interface"},
    CallName{Call::invoke, "invoke"},
    CallName{Call::toggle, "toggle"},
    CallName{Call::expand, "expand"},
    CallName{Call::select, "select"},
    CallName{Call::get_focused_element, "get_focused_element"},
    CallName{Call::compare_elements, "compare_elements"},
    CallName{Call::value_is_read_only, "value_is_read_only"},
    CallName{Call::value_current_value, "value_current_value"},
    CallName{Call::set_value, "set_value"},
    CallName{Call::range_value_current_value, "range_value_current_value"},
    CallName{Call::range_value_minimum, "range_value_minimum"},
    CallName{Call::range_value_maximum, "range_value_maximum"},
    CallName{Call::range_value_set_value, "range_value_set_value"},
    CallName{Call::get_error_info, "get_error_info"},
    CallName{Call::collapse, "collapse"},
    CallName{Call::get_parent_element_build_cache, "get_parent_element_build_cache"},
    CallName{Call::get_first_child_element, "get_first_child_element"},
    CallName{Call::element_from_handle_build_cache, "element_from_handle_build_cache"},
    CallName{Call::get_focused_element_build_cache, "get_focused_element_build_cache"},
    CallName{Call::set_transaction_timeout, "set_transaction_timeout"},
    CallName{Call::set_connection_timeout, "set_connection_timeout"},
    CallName{Call::current_bounding_rectangle, "current_bounding_rectangle"},
    CallName{Call::acc_hit_test, "acc_hit_test"},
    CallName{Call::real_class_name, "real_class_name"},
    CallName{Call::text_document_range, "text_document_range"},
    CallName{Call::text_get_selection, "text_get_selection"},
    CallName{Call::text_supported_selection, "text_supported_selection"},
    CallName{Call::text_range_clone, "text_range_clone"},
    CallName{Call::text_range_get_text, "text_range_get_text"},
    CallName{Call::text_range_move_endpoint, "text_range_move_endpoint"},
    CallName{Call::text_range_select, "text_range_select"},
    CallName{Call::text_range_compare_endpoints, "text_range_compare_endpoints"},
    CallName{Call::text_range_array_length, "text_range_array_length"},
    CallName{Call::text_range_array_get, "text_range_array_get"},
    CallName{Call::foreground_window, "foreground_window"},
    CallName{Call::enable_window, "enable_window"},
    CallName{Call::parent, "parent"},
    CallName{Call::is_child, "is_child"},
    CallName{Call::set_foreground_window, "set_foreground_window"},
    CallName{Call::current_thread_id, "current_thread_id"},
    CallName{Call::sleep, "sleep"},
    CallName{Call::switch_to_thread, "switch_to_thread"},
    CallName{Call::post_message, "post_message"},
    CallName{Call::peek_message, "peek_message"},
    CallName{Call::dispatch_message, "dispatch_message"},
    CallName{Call::queue_status, "queue_status"},
    CallName{Call::attach_thread_input, "attach_thread_input"},
    CallName{Call::gui_thread_info, "gui_thread_info"},
    CallName{Call::send_input, "send_input"},
    CallName{Call::keybd_event, "keybd_event"},
    CallName{Call::key_state, "key_state"},
    CallName{Call::async_key_state, "async_key_state"},
    CallName{Call::keyboard_layout, "keyboard_layout"},
    CallName{Call::vk_key_scan, "vk_key_scan"},
    CallName{Call::map_virtual_key, "map_virtual_key"},
    CallName{Call::find_first_file, "find_first_file"},
    CallName{Call::find_next_file, "find_next_file"},
    CallName{Call::find_close, "find_close"},
    CallName{Call::open_process_token, "open_process_token"},
    CallName{Call::token_integrity_level, "token_integrity_level"},
    CallName{Call::send_message_timeout, "send_message_timeout"},
    CallName{Call::set_windows_hook, "set_windows_hook"},
    CallName{Call::call_next_hook, "call_next_hook"},
    CallName{Call::unhook_windows_hook, "unhook_windows_hook"},
    CallName{Call::set_low_level_hook, "set_low_level_hook"},
    CallName{Call::get_message, "get_message"},
    CallName{Call::post_thread_message, "post_thread_message"},
    CallName{Call::window_info, "window_info"},
    CallName{Call::co_get_apartment_type, "co_get_apartment_type"},
    CallName{Call::file_last_write_time, "file_last_write_time"},
    CallName{Call::file_size, "file_size"},
    CallName{Call::activate_package_manager, "activate_package_manager"},
    CallName{Call::increment_mta_usage, "increment_mta_usage"},
    CallName{Call::find_packages, "find_packages"},
    CallName{Call::package_iterator_has_current, "package_iterator_has_current"},
    CallName{Call::package_iterator_current, "package_iterator_current"},
    CallName{Call::package_iterator_move_next, "package_iterator_move_next"},
    CallName{Call::package_id, "package_id"},
    CallName{Call::package_family_name, "package_family_name"},
    CallName{Call::package_display_name, "package_display_name"},
    CallName{Call::package_installed_path, "package_installed_path"},
    CallName{Call::bring_window_to_top, "bring_window_to_top"},
    CallName{Call::show_window, "show_window"},
    CallName{Call::show_window_async, "show_window_async"},
    CallName{Call::is_zoomed, "is_zoomed"},
    CallName{Call::lock_set_foreground_window, "lock_set_foreground_window"},
    CallName{Call::allow_set_foreground_window, "allow_set_foreground_window"},
    CallName{Call::cloaked, "cloaked"},
    CallName{Call::system_metric, "system_metric"},
    CallName{Call::file_version_info_size, "file_version_info_size"},
    CallName{Call::file_version_info, "file_version_info"},
    CallName{Call::ver_query_value, "ver_query_value"},
    CallName{Call::system_directory, "system_directory"},
    CallName{Call::set_thread_dpi_awareness_context, "set_thread_dpi_awareness_context"},
    CallName{Call::run_program, "run_program"},
    CallName{Call::create_process, "create_process"},
    CallName{Call::wait_for_single_object, "wait_for_single_object"},
    CallName{Call::get_exit_code_process, "get_exit_code_process"},
    CallName{Call::terminate_process, "terminate_process"},
    CallName{Call::get_process_times, "get_process_times"},
    CallName{Call::create_d3d11_device, "create_d3d11_device"},
    CallName{Call::set_window_pos, "set_window_pos"},
    CallName{Call::set_window_long, "set_window_long"},
    CallName{Call::top_window, "top_window"},
    CallName{Call::z_order_sibling, "z_order_sibling"},
    CallName{Call::find_window_ex, "find_window_ex"},
    CallName{Call::window_from_point, "window_from_point"},
    CallName{Call::get_cursor_pos, "get_cursor_pos"},
    CallName{Call::set_cursor_pos, "set_cursor_pos"},
    CallName{Call::get_physical_cursor_pos, "get_physical_cursor_pos"},
    CallName{Call::create_virtual_desktop_manager, "create_virtual_desktop_manager"},
    CallName{Call::is_window_on_current_virtual_desktop, "is_window_on_current_virtual_desktop"},
    CallName{Call::element_set_focus, "element_set_focus"},
    CallName{Call::element_has_keyboard_focus, "element_has_keyboard_focus"},
    CallName{Call::set_window_display_affinity, "set_window_display_affinity"},
    CallName{Call::dwm_flush, "dwm_flush"},
    CallName{Call::window_rgn_box, "window_rgn_box"},
    CallName{Call::create_dxgi_factory, "create_dxgi_factory"},
    CallName{Call::enum_adapters, "enum_adapters"},
    CallName{Call::enum_outputs, "enum_outputs"},
    CallName{Call::output_get_desc, "output_get_desc"},
    CallName{Call::create_device_on_adapter, "create_device_on_adapter"},
    CallName{Call::query_output1, "query_output1"},
    CallName{Call::duplicate_output, "duplicate_output"},
    CallName{Call::duplication_get_desc, "duplication_get_desc"},
    CallName{Call::acquire_next_frame, "acquire_next_frame"},
    CallName{Call::release_frame, "release_frame"},
    CallName{Call::query_texture2d, "query_texture2d"},
    CallName{Call::create_texture2d, "create_texture2d"},
    CallName{Call::map_subresource, "map_subresource"},
    CallName{Call::create_device_context, "create_device_context"},
    CallName{Call::texture_get_desc, "texture_get_desc"},
    CallName{Call::enum_display_monitors, "enum_display_monitors"},
    CallName{Call::monitor_from_window, "monitor_from_window"},
    CallName{Call::monitor_from_point, "monitor_from_point"},
    CallName{Call::get_monitor_info, "get_monitor_info"},
    CallName{Call::get_window_dc, "get_window_dc"},
    CallName{Call::create_compatible_dc, "create_compatible_dc"},
    CallName{Call::create_compatible_bitmap, "create_compatible_bitmap"},
    CallName{Call::select_object, "select_object"},
    CallName{Call::print_window, "print_window"},
    CallName{Call::bit_blt, "bit_blt"},
    CallName{Call::get_di_bits, "get_di_bits"},
    CallName{Call::delete_dc, "delete_dc"},
    CallName{Call::open_input_desktop, "open_input_desktop"},
    CallName{Call::user_object_name, "user_object_name"},
    CallName{Call::session_connect_state, "session_connect_state"},
    CallName{Call::open_thread, "open_thread"},
    CallName{Call::suspend_thread, "suspend_thread"},
    CallName{Call::get_thread_context, "get_thread_context"},
    CallName{Call::resume_thread, "resume_thread"},
    CallName{Call::close_thread, "close_thread"},
    CallName{Call::child_window_from_point, "child_window_from_point"},
    CallName{Call::screen_to_client, "screen_to_client"},
    CallName{Call::client_to_screen, "client_to_screen"},
    CallName{Call::get_client_rect, "get_client_rect"},
    CallName{Call::class_style, "class_style"},
    CallName{Call::control_id, "get_dlg_ctrl_id"},
    CallName{Call::create_synthetic_pointer_device, "create_synthetic_pointer_device"},
    CallName{Call::inject_synthetic_pointer_input, "inject_synthetic_pointer_input"},
    CallName{Call::destroy_synthetic_pointer_device, "destroy_synthetic_pointer_device"},
    CallName{Call::close_desktop, "close_desktop"},
    CallName{Call::create_desktop, "create_desktop"},
    CallName{Call::last_active_popup, "last_active_popup"},
    CallName{Call::query_dxgi_device, "query_dxgi_device"},
    CallName{Call::create_direct3d11_device_from_dxgi_device, "create_direct3d11_device_from_dxgi_device"},
    CallName{Call::query_direct3d_device, "query_direct3d_device"},
    CallName{Call::capture_item_interop_factory, "capture_item_interop_factory"},
    CallName{Call::co_increment_mta_usage, "co_increment_mta_usage"},
    CallName{Call::create_for_window, "create_for_window"},
    CallName{Call::capture_item_size, "capture_item_size"},
    CallName{Call::create_free_threaded_frame_pool, "create_free_threaded_frame_pool"},
    CallName{Call::create_capture_session, "create_capture_session"},
    CallName{Call::query_capture_session2, "query_capture_session2"},
    CallName{Call::query_capture_session3, "query_capture_session3"},
    CallName{Call::set_is_cursor_capture_enabled, "set_is_cursor_capture_enabled"},
    CallName{Call::set_is_border_required, "set_is_border_required"},
    CallName{Call::start_capture, "start_capture"},
    CallName{Call::try_get_next_frame, "try_get_next_frame"},
    CallName{Call::close_capture_session, "close_capture_session"},
    CallName{Call::close_frame_pool, "close_frame_pool"},
    CallName{Call::frame_surface, "frame_surface"},
    CallName{Call::query_dxgi_interface_access, "query_dxgi_interface_access"},
    CallName{Call::get_texture2d, "get_texture2d"},
    CallName{Call::create_toolhelp32_snapshot, "create_toolhelp32_snapshot"},
    CallName{Call::process32_first, "process32_first"},
    CallName{Call::create_file, "create_file"},
    CallName{Call::write_file, "write_file"},
    CallName{Call::flush_file, "flush_file"},
    CallName{Call::move_file, "move_file"},
    CallName{Call::delete_file, "delete_file"},
    CallName{Call::dxgi_device_get_adapter, "dxgi_device_get_adapter"},
    CallName{Call::scroll, "scroll"},
    CallName{Call::scroll_vertically_scrollable, "scroll_vertically_scrollable"},
    CallName{Call::scroll_into_view, "scroll_into_view"},
    CallName{Call::wait_for_input_idle, "wait_for_input_idle"},
    CallName{Call::get_environment_variable, "get_environment_variable"},
    CallName{Call::create_shell_link, "create_shell_link"},
    CallName{Call::shell_link_query_persist_file, "shell_link_query_persist_file"},
    CallName{Call::shell_link_load, "shell_link_load"},
    CallName{Call::shell_link_get_path, "shell_link_get_path"},
    CallName{Call::shell_link_get_arguments, "shell_link_get_arguments"},
    CallName{Call::get_package_family_name, "get_package_family_name"},
    CallName{Call::get_application_user_model_id, "get_application_user_model_id"},
    CallName{Call::create_activation_manager, "create_activation_manager"},
    CallName{Call::activate_application, "activate_application"},
    CallName{Call::create_shell_item, "create_shell_item"},
    CallName{Call::shell_item_bind_to_handler, "shell_item_bind_to_handler"},
    CallName{Call::enum_shell_items_next, "enum_shell_items_next"},
    CallName{Call::shell_item_app_user_model_id, "shell_item_app_user_model_id"},
    CallName{Call::shell_item_display_name, "shell_item_display_name"},
    CallName{Call::set_overlay_icon, "set_overlay_icon"},
    CallName{Call::shell_execute_ex, "shell_execute_ex"},
    CallName{Call::create_process_as_user, "create_process_as_user"},
    CallName{Call::get_process_id, "get_process_id"},
    CallName{Call::get_token_elevation, "get_token_elevation"},
    CallName{Call::safer_create_level, "safer_create_level"},
    CallName{Call::safer_compute_token_from_level, "safer_compute_token_from_level"},
    CallName{Call::set_token_integrity_level, "set_token_integrity_level"},
    CallName{Call::adjust_token_privileges, "adjust_token_privileges"},
    CallName{Call::system_preferred_rng, "system_preferred_rng"},
    CallName{Call::rtl_gen_random, "rtl_gen_random"},
    CallName{Call::set_timer, "set_timer"},
    CallName{Call::cred_read, "cred_read"},
    CallName{Call::cred_write, "cred_write"},
    CallName{Call::cred_delete, "cred_delete"},
    CallName{Call::create_named_pipe, "create_named_pipe"},
    CallName{Call::open_pipe_client, "open_pipe_client"},
    CallName{Call::connect_named_pipe, "connect_named_pipe"},
    CallName{Call::await_pipe_connection, "await_pipe_connection"},
    CallName{Call::read_pipe, "read_pipe"},
    CallName{Call::write_pipe, "write_pipe"},
    CallName{Call::close_pipe, "close_pipe"},
    CallName{Call::get_token_information, "get_token_information"},
    CallName{Call::create_app_container_profile, "create_app_container_profile"},
    CallName{Call::delete_app_container_profile, "delete_app_container_profile"},
    CallName{Call::set_entries_in_acl, "set_entries_in_acl"},
    CallName{Call::initialize_security_descriptor, "initialize_security_descriptor"},
    CallName{Call::set_security_descriptor_dacl, "set_security_descriptor_dacl"},
    CallName{Call::make_self_relative_sd, "make_self_relative_sd"},
    CallName{Call::windows_directory, "windows_directory"},
    CallName{Call::reg_get_value, "reg_get_value"},
    CallName{Call::create_directory, "create_directory"},
    CallName{Call::file_identity, "file_identity"},
    CallName{Call::get_security_info, "get_security_info"},
    CallName{Call::set_security_info, "set_security_info"},
    CallName{Call::security_control, "security_control"},
    CallName{Call::lock_file, "lock_file"},
    CallName{Call::remove_directory, "remove_directory"},
    CallName{Call::audio_create_enumerator, "audio_create_enumerator"},
    CallName{Call::audio_enum_endpoints, "audio_enum_endpoints"},
    CallName{Call::audio_collection_count, "audio_collection_count"},
    CallName{Call::audio_collection_item, "audio_collection_item"},
    CallName{Call::audio_get_device, "audio_get_device"},
    CallName{Call::audio_default_endpoint, "audio_default_endpoint"},
    CallName{Call::audio_device_id, "audio_device_id"},
    CallName{Call::audio_open_property_store, "audio_open_property_store"},
    CallName{Call::audio_friendly_name, "audio_friendly_name"},
    CallName{Call::audio_activate_session_manager, "audio_activate_session_manager"},
    CallName{Call::audio_activate_client, "audio_activate_client"},
    CallName{Call::audio_session_enumerator, "audio_session_enumerator"},
    CallName{Call::audio_session_count, "audio_session_count"},
    CallName{Call::audio_get_session, "audio_get_session"},
    CallName{Call::audio_session_state, "audio_session_state"},
    CallName{Call::audio_session_control2, "audio_session_control2"},
    CallName{Call::audio_is_system_sounds, "audio_is_system_sounds"},
    CallName{Call::audio_session_pid, "audio_session_pid"},
    CallName{Call::audio_session_display_name, "audio_session_display_name"},
    CallName{Call::audio_create_policy_config, "audio_create_policy_config"},
    CallName{Call::audio_set_default_endpoint, "audio_set_default_endpoint"},
    CallName{Call::audio_get_mix_format, "audio_get_mix_format"},
    CallName{Call::audio_initialize, "audio_initialize"},
    CallName{Call::audio_set_event_handle, "audio_set_event_handle"},
    CallName{Call::audio_get_service, "audio_get_service"},
    CallName{Call::audio_get_buffer_size, "audio_get_buffer_size"},
    CallName{Call::audio_start, "audio_start"},
    CallName{Call::audio_stop, "audio_stop"},
    CallName{Call::audio_reset, "audio_reset"},
    CallName{Call::audio_padding, "audio_padding"},
    CallName{Call::audio_stream_latency, "audio_stream_latency"},
    CallName{Call::audio_get_buffer, "audio_get_buffer"},
    CallName{Call::audio_release_buffer, "audio_release_buffer"},
    CallName{Call::create_event, "create_event"},
    CallName{Call::audio_next_packet_size, "audio_next_packet_size"},
    CallName{Call::audio_capture_get_buffer, "audio_capture_get_buffer"},
    CallName{Call::audio_capture_release_buffer, "audio_capture_release_buffer"},
    CallName{Call::audio_activate_interface, "audio_activate_interface"},
    CallName{Call::audio_get_activate_result, "audio_get_activate_result"},
    CallName{Call::audio_query_client, "audio_query_client"},
    CallName{Call::register_class_ex, "register_class_ex"},
    CallName{Call::create_window_ex, "create_window_ex"},
    CallName{Call::create_dib_section, "create_dib_section"},
    CallName{Call::update_layered_window, "update_layered_window"},
    CallName{Call::dpi_for_window, "dpi_for_window"},
};

}  // namespace

std::string_view call_name(Call call) {
  for (const auto& entry : kCallNames) {
    if (entry.call == call) {
      return entry.name;
    }
  }
  return "unknown";
}

std::optional<Call> call_from_name(std::string_view name) {
  for (const auto& entry : kCallNames) {
    if (entry.name == name) {
      return entry.call;
    }
  }
  return std::nullopt;
}

const std::vector<Call>& all_calls() {
  static const std::vector<Call> calls = [] {
    std::vector<Call> out;
    for (const auto& entry : kCallNames) {
      out.push_back(entry.call);
    }
    return out;
  }();
  return calls;
}

FaultTarget FaultTarget::path(std::u16string_view path) {
  FaultTarget target{Kind::path, 0, {}};
  const auto normal = normalize_path(path);
  std::u16string_view text = normal ? std::u16string_view(*normal) : path;
  // "C:\a\" and "C:\a" name the same entry; a root keeps its separator.
  if (!text.empty() && is_path_separator(text.back()) && parent_path(text)) {
    text.remove_suffix(1);
  }
  target.key = upcase_name(text);
  return target;
}

FaultPlan::~FaultPlan() {
  shut_down();
  // Calls still inside a delay or a block leave before the plan goes.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_ == 0; });
}

RuleId FaultPlan::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Rule>();
  entry->id = next_id_++;
  entry->definition = rule;
  rules_.push_back(entry);
  return entry->id;
}

void FaultPlan::clear() {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    rule->released = true;
  }
  rules_.clear();
  changed_.notify_all();
}

void FaultPlan::release(RuleId rule) {
  std::lock_guard lock(mutex_);
  if (auto entry = find(rule)) {
    entry->released = true;
    changed_.notify_all();
  }
}

void FaultPlan::release_all() {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    rule->released = true;
  }
  changed_.notify_all();
}

void FaultPlan::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (auto& rule : rules_) {
    rule->released = true;
  }
  changed_.notify_all();
}

std::size_t FaultPlan::hits(RuleId rule) const {
  std::lock_guard lock(mutex_);
  auto entry = find(rule);
  return entry ? entry->hits : 0;
}

std::size_t FaultPlan::blocked(RuleId rule) const {
  std::lock_guard lock(mutex_);
  auto entry = find(rule);
  return entry ? entry->blocked : 0;
}

bool FaultPlan::wait_until_blocked(RuleId rule, std::size_t count, std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  auto entry = find(rule);
  if (!entry) {
    return false;
  }
  return changed_.wait_for(lock, within, [&] { return entry->blocked >= count; });
}

std::shared_ptr<FaultPlan::Rule> FaultPlan::find(RuleId rule) const {
  for (const auto& entry : rules_) {
    if (entry->id == rule) {
      return entry;
    }
  }
  return nullptr;
}

void FaultPlan::wait_delay(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration) {
  if (auto* manual = dynamic_cast<ManualClock*>(&clock_)) {
    lock.unlock();
    manual->advance(duration);
    return;
  }
  ++waiting_;
  changed_.wait_for(lock, duration, [&] { return shut_down_; });
  --waiting_;
  changed_.notify_all();
  lock.unlock();
}

FaultOutcome FaultPlan::enter(Call call, std::optional<FaultTarget> target) {
  std::unique_lock lock(mutex_);
  // Every matching rule counts the call, whichever rule acts on it, so "the
  // n-th call" means the same whatever other rules say.
  std::shared_ptr<Rule> acting;
  for (const auto& rule : rules_) {
    const FaultRule& definition = rule->definition;
    if (definition.call != call || (definition.target && (!target || *definition.target != *target))) {
      continue;
    }
    ++rule->seen;
    if (!acting && (!definition.nth || rule->seen == *definition.nth)) {
      acting = rule;
    }
  }
  if (!acting) {
    return {};
  }
  ++acting->hits;
  const FaultAction action = acting->definition.action;
  switch (action.kind) {
    case FaultAction::Kind::fail:
      return {FaultOutcome::Kind::fail, action.code};
    case FaultAction::Kind::null_result:
      return {FaultOutcome::Kind::null_result, 0};
    case FaultAction::Kind::insert_at_most:
      if (call != Call::send_input) return {};
      return {FaultOutcome::Kind::proceed, 0, action.code};
    case FaultAction::Kind::delay:
      if (!shut_down_) {
        wait_delay(lock, action.duration);
      }
      return {};
    case FaultAction::Kind::block:
      // `acting` keeps the rule alive should `clear` drop it meanwhile.
      ++acting->blocked;
      ++waiting_;
      changed_.notify_all();
      changed_.wait_for(lock, kBlockLimit, [&] { return acting->released || shut_down_; });
      // Counted out and announced under the lock, so the plan's destructor,
      // once it sees no call waiting, is never followed by a touch of it.
      --acting->blocked;
      --waiting_;
      changed_.notify_all();
      return {};
  }
  return {};
}

}  // namespace zor::platform::sim
