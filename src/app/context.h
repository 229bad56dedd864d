#pragma once

// The application's fixed configuration record, built once at start from
// constants: who the application is, its five windows, where the pages come
// from, the plug-ins' settings and the updater's feed and key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zor::app {

inline constexpr char kProductName[] = "Vorn";
inline constexpr char kContextVersion[] = "0.1.72";
inline constexpr char kPackageName[] = "vorn-desktop";
inline constexpr char kPackageDescription[] = "Vorn on your own computer";
inline constexpr char kDeepLinkScheme[] = "vorn-desktop";
// The update feed: our own host, over https. VORN_UPDATE_FEED replaces it
// at run time (the updater reads that).
inline constexpr char kUpdateFeed[] = "https://downloads.zor.dev/desktop/production/latest.json";
// The project's minisign public key file (its comment line and key line),
// base64-encoded as a whole. The secret half is kept outside the repository.
inline constexpr char kUpdatePublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTA5ODg1RDgwNzgwNzREOApSV1RZZElBSDJJV1lrRzRJUk5IeGFXbVJu"
    "Rnc2UTAvM1dCeGpJWGVHbkRRQjlLK2xaMEdSK2greAo=";
// The payment frame page and the card payment provider whose script only
// that page loads: the page host serves the page sandboxed, with scripts from
// its own origin and this one's. The front end names the same script
// (web/main/plan/payment/messages.ts, `kProviderScript`).
inline constexpr char kPaymentPage[] = "/pay.html";
inline constexpr char kPaymentProviderOrigin[] = "https://forms.cardpay.example";
// The development server, on loopback.
inline constexpr char kDevServerAddress[] = "http://127.0.0.1:1420/";

enum class TitleBarStyle { visible, overlay };

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// One window. Sizes are logical (device-independent) pixels; the shell
// multiplies them by the monitor's scale.
struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded assets
  std::string title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool content_protected = false;
  std::optional<Rgba> background_color;
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = false;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<std::array<std::int32_t, 2>> traffic_light_position;
  // Shared by all five.
  bool create = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
};

// Where the windows' pages come from: the embedded assets, or (development
// builds) the loopback development server.
struct PageSource {
  enum class Kind { embedded, dev_server };
  Kind kind = Kind::embedded;
  std::string dev_address;  // Kind::dev_server
};

struct WindowIcon {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<WindowConfig> windows;  // main, card, ring, aura, tray
  PageSource pages;
  Json plugins;  // plug-in name → its settings, keys in order
  std::optional<WindowIcon> icon;  // none: the shell's default
  std::string update_feed;
  std::string update_public_key;

  const WindowConfig* window(std::string_view label) const;
};

// The record; the same on every call.
AppContext app_context();

// The page source of this build (the ZOR_DEV_SERVER option chooses).
PageSource page_source();

}  // namespace zor::app
