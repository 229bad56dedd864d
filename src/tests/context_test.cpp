// The application's configuration record: identity, the five windows, the
// plug-in map and the updater's key.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "src/app/context.h"
#include "src/device/identity.h"
#include "src/shell/shell.h"

namespace zor::app {
namespace {

std::string decode_base64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding's zero bytes.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

TEST(AppContext, IdentityAndPackage) {
  const AppContext c = app_context();
  EXPECT_EQ(c.product_name, "Vorn");
  EXPECT_EQ(c.version, "0.1.72");
  EXPECT_EQ(c.identifier, "dev.zor.desktop");
  EXPECT_EQ(c.package_name, "vorn-desktop");
  EXPECT_EQ(c.package_description, "Vorn on your own computer");
  EXPECT_EQ(c.pages.kind, PageSource::Kind::embedded);
}

TEST(AppContext, OneIdentifierForTheConfigurationFolderAndTheCredentials) {
  const AppContext c = app_context();
  // The credential entries are stored under this service name.
  EXPECT_EQ(c.identifier, device::app_identifier());
  EXPECT_EQ(shell::config_folder_from("/x/cfg", "/home/ana", c.identifier), std::filesystem::path("/x/cfg/dev.zor.desktop"));
  EXPECT_EQ(shell::config_folder_from(nullptr, "/home/ana", c.identifier),
            std::filesystem::path("/home/ana/.config/dev.zor.desktop"));
  // A relative XDG_CONFIG_HOME is not used.
  EXPECT_EQ(shell::config_folder_from("cfg", "/home/ana", c.identifier),
            std::filesystem::path("/home/ana/.config/dev.zor.desktop"));
  EXPECT_EQ(shell::config_folder_from(nullptr, nullptr, c.identifier), std::nullopt);
}

TEST(AppContext, PluginMapAsGoldenJson) {
  const AppContext c = app_context();
  EXPECT_EQ(c.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["vorn-desktop"]}},"updater":{"endpoints":)"
            R"(["https://downloads.zor.dev/desktop/production/latest.json"],"pubkey":")"
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTA5ODg1RDgwNzgwNzREOApSV1RZZElBSDJJV1lrRzRJUk5IeGFXbVJu"
            "Rnc2UTAvM1dCeGpJWGVHbkRRQjlLK2xaMEdSK2greAo="
            R"("}})");
}

TEST(AppContext, PublicKeyIsAMinisignPublicKeyFile) {
  const std::string key = app_context().update_public_key;
  ASSERT_EQ(key.size(), 152u);
  const std::string file = decode_base64(key);
  const std::size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key ")) << comment;
  std::string key_line = file.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  const std::string raw = decode_base64(key_line);
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  // The comment names the key's identifier: bytes 2..9, little-endian, in
  // upper-case hexadecimal.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (int i = 9; i >= 2; --i) {
    const auto b = static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  EXPECT_EQ(comment.substr(comment.size() - 16), id);
  EXPECT_EQ(id, "909885D8078074D8");
}

// Every attribute that differs between the windows, row by row.
TEST(AppContext, TheFiveWindows) {
  const AppContext c = app_context();
  ASSERT_EQ(c.windows.size(), 5u);
  struct Row {
    const char* label;
    const char* url;
    const char* title;
    LogicalSize size;
    bool center, resizable, visible, decorations, transparent, shadow, on_top, skip_taskbar, focus, focusable,
        protected_, all_workspaces, first_mouse;
  };
  const Row rows[] = {
      {"main", "index.html", "Vorn", {1180, 780}, true, true, true, true, false, true, false, false, true, true, false,
       false, false},
      {"card", "card.html", "What Vorn is doing", {448, 112}, false, false, false, false, true, false, true, true, false,
       false, true, true, true},
      {"ring", "ring.html", "Vorn is working in this window", {800, 600}, false, false, false, false, true, false, false,
       true, false, false, true, false, false},
      {"aura", "aura.html", "Vorn is using this computer", {800, 600}, false, false, false, false, true, false, true,
       true, false, true, true, true, false},
      {"tray", "tray.html", "Vorn", {300, 270}, false, false, false, false, true, false, true, true, true, true, false,
       true, false},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const Row& r = rows[i];
    const WindowConfig& w = c.windows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.size, r.size);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.resizable, r.resizable);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_EQ(w.always_on_top, r.on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.focus, r.focus);
    EXPECT_EQ(w.focusable, r.focusable);
    EXPECT_EQ(w.content_protected, r.protected_);
    EXPECT_EQ(w.visible_on_all_workspaces, r.all_workspaces);
    EXPECT_EQ(w.accept_first_mouse, r.first_mouse);
    EXPECT_EQ(w.title_bar_style, i == 0 ? TitleBarStyle::overlay : TitleBarStyle::visible);
    EXPECT_EQ(w.hidden_title, i == 0);
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.use_https_scheme);
  }
  EXPECT_EQ(c.windows[0].min_size, (LogicalSize{760, 560}));
  EXPECT_EQ(c.windows[0].background_color, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(c.windows[0].traffic_light_position, (std::array<std::int32_t, 2>{18, 24}));
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(c.windows[i].min_size, std::nullopt);
    EXPECT_EQ(c.windows[i].background_color, std::nullopt);
    EXPECT_EQ(c.windows[i].traffic_light_position, std::nullopt);
  }
}

}  // namespace
}  // namespace zor::app
