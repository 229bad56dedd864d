#include "src/app/context.h"

#include "src/device/identity.h"

namespace zor::app {

namespace {

WindowConfig small_window(std::string label, std::string url, std::string title, LogicalSize size) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = std::move(title);
  w.size = size;
  w.resizable = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.skip_taskbar = true;
  w.focus = false;
  return w;
}

std::vector<WindowConfig> window_configs() {
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vorn";
  main.size = {1180, 780};
  main.min_size = LogicalSize{760, 560};
  main.center = true;
  main.background_color = Rgba{0, 0, 0, 255};
  main.title_bar_style = TitleBarStyle::overlay;
  main.hidden_title = true;
  main.traffic_light_position = std::array<std::int32_t, 2>{18, 24};

  WindowConfig card = small_window("card", "card.html", "What Vorn is doing", {448, 112});
  card.always_on_top = true;
  card.focusable = false;
  card.content_protected = true;
  card.visible_on_all_workspaces = true;
  card.accept_first_mouse = true;

  WindowConfig ring = small_window("ring", "ring.html", "Vorn is working in this window", {800, 600});
  ring.focusable = false;
  ring.content_protected = true;

  WindowConfig aura = small_window("aura", "aura.html", "Vorn is using this computer", {800, 600});
  aura.always_on_top = true;
  aura.content_protected = true;
  aura.visible_on_all_workspaces = true;

  WindowConfig tray = small_window("tray", "tray.html", "Vorn", {300, 270});
  tray.always_on_top = true;
  tray.focus = true;
  tray.visible_on_all_workspaces = true;

  return {std::move(main), std::move(card), std::move(ring), std::move(aura), std::move(tray)};
}

}  // namespace

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

PageSource page_source() {
#ifdef ZOR_DEV_SERVER
  return {PageSource::Kind::dev_server, kDevServerAddress};
#else
  return {PageSource::Kind::embedded, {}};
#endif
}

AppContext app_context() {
  AppContext context;
  context.product_name = kProductName;
  context.version = kContextVersion;
  context.identifier = device::app_identifier();
  context.package_name = kPackageName;
  context.package_description = kPackageDescription;
  context.windows = window_configs();
  context.pages = page_source();
  context.plugins = Json::object();
  context.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({kDeepLinkScheme})}}}};
  context.plugins["updater"] = Json{{"endpoints", Json::array({kUpdateFeed})}, {"pubkey", kUpdatePublicKey}};
  context.update_feed = kUpdateFeed;
  context.update_public_key = kUpdatePublicKey;
  // The windows carry the shell's default icon: this build has no icon
  // resource to read.
  return context;
}

}  // namespace zor::app
