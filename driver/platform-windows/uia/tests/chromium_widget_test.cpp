#include "driver/platform-windows/uia/chromium_widget.h"

#include <gtest/gtest.h>

TEST(ChromiumWidgetPlaceholder, Builds) {}
