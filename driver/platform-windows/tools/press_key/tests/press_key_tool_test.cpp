#include "driver/platform-windows/tools/press_key/press_key_tool.h"

#include <gtest/gtest.h>

TEST(PressKeyPlaceholder, Builds) {}
