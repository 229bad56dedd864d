#include <gtest/gtest.h>

#include <thread>

#include "driver/cursor/theme/artifact.h"

namespace zor::driver::cursor {
namespace {

// Nothing in this executable asks for the built-in theme before this test.
TEST(BuiltInCursorThemeThreads, TwoFirstCallersGetOneObject) {
  std::shared_ptr<const CursorTheme> a;
  std::shared_ptr<const CursorTheme> b;
  {
    std::jthread first([&] { a = embedded_default_cursor_theme(); });
    std::jthread second([&] { b = embedded_default_cursor_theme(); });
  }
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->id, "zor.default");
}

}  // namespace
}  // namespace zor::driver::cursor
