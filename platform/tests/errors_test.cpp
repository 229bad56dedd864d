#include "platform/errors.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/desktop.h"

namespace zor::platform {
namespace {

TEST(PlatformErrors, HresultFromOsError) {
  struct Case {
    std::uint32_t code;
    std::uint32_t hr;
  };
  const Case cases[] = {
      {0, 0},
      {5, 0x80070005u},
      {1400, 0x80070578u},
      {0x12345, 0x80072345u},         // only the low 16 bits
      {0x80004005u, 0x80004005u},     // already an HRESULT
      {0x7FFFFFFFu, 0x8007FFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hresult_from_os_error(c.code).bits(), c.hr) << c.code;
  }
  EXPECT_EQ(hex_code(0x80070005u), "0x80070005");
  EXPECT_EQ(hex_code(5), "0x00000005");
}

TEST(PlatformErrors, EveryEmittedCodeHasItsSystemMessage) {
  sim::SimDesktop desktop;
  const Errors& errors = desktop.errors();
  const std::uint32_t emitted[] = {
      os_error::success, os_error::invalid_function, os_error::file_not_found, os_error::path_not_found,
      os_error::access_denied, os_error::invalid_handle, os_error::not_enough_memory, os_error::out_of_memory,
      os_error::not_ready, os_error::gen_failure, os_error::sharing_violation, os_error::bad_netpath,
      os_error::bad_net_name, os_error::invalid_parameter, os_error::insufficient_buffer, os_error::invalid_name,
      os_error::filename_exced_range, os_error::directory, os_error::invalid_window_handle, os_error::timeout,
      os_error::cant_access_file, os_error::cant_resolve_filename,
      static_cast<std::uint32_t>(hresult::not_implemented), static_cast<std::uint32_t>(hresult::no_interface),
      static_cast<std::uint32_t>(hresult::invalid_pointer), static_cast<std::uint32_t>(hresult::fail),
      static_cast<std::uint32_t>(hresult::unexpected), static_cast<std::uint32_t>(hresult::access_denied),
      static_cast<std::uint32_t>(hresult::invalid_handle), static_cast<std::uint32_t>(hresult::out_of_memory),
      static_cast<std::uint32_t>(hresult::invalid_arg), static_cast<std::uint32_t>(hresult::rpc_changed_mode),
      static_cast<std::uint32_t>(hresult::co_not_initialized),
      static_cast<std::uint32_t>(hresult::uia_element_not_available),
      static_cast<std::uint32_t>(hresult::uia_not_supported)};
  for (std::uint32_t code : emitted) {
    auto message = errors.system_message(code);
    ASSERT_TRUE(message) << hex_code(code);
    EXPECT_TRUE(message->ends_with(u"\r\n")) << hex_code(code);
  }
  EXPECT_EQ(*errors.system_message(5), u"Access is denied.\r\n");
  EXPECT_EQ(*errors.system_message(0x80070005u), u"Access is denied.\r\n");
  EXPECT_EQ(*errors.system_message(1400), u"Invalid window handle.\r\n");
  EXPECT_EQ(system_message_text(errors, 0x80004005u), "Unspecified error");
  EXPECT_EQ(system_message_text(errors, 87), "The parameter is incorrect.");
  EXPECT_EQ(system_message_text(errors, 1921), "The name of the file cannot be resolved by the system.");
  EXPECT_EQ(system_message_text(errors, 267), "The directory name is invalid.");
  EXPECT_EQ(system_message_text(errors, 0x80010106u), "Cannot change thread mode after it is set.");
  EXPECT_EQ(system_message_text(errors, 0x80040201u), "An event was unable to invoke any of the subscribers");
  // Codes the system has no message for (application-defined ones).
  EXPECT_FALSE(errors.system_message(0x20000001u));
  EXPECT_FALSE(errors.system_message(0xA0040001u));
  EXPECT_FALSE(system_message_text(errors, 0x20000001u));
}

TEST(PlatformErrors, LastErrorBelongsToTheThread) {
  sim::SimDesktop desktop;
  Errors& errors = desktop.errors();
  errors.set_last_error(0);
  ASSERT_FALSE(desktop.windows().text_length(WindowId{0x7777}));
  EXPECT_EQ(errors.last_error(), os_error::invalid_window_handle);
  std::uint32_t seen_elsewhere = 99;
  std::thread other([&] { seen_elsewhere = errors.last_error(); });
  other.join();
  EXPECT_EQ(seen_elsewhere, 0u);
  // A successful call leaves it as it was.
  ASSERT_TRUE(desktop.windows().text_length(desktop.windows().desktop_window()));
  EXPECT_EQ(errors.last_error(), os_error::invalid_window_handle);
}

}  // namespace
}  // namespace zor::platform
