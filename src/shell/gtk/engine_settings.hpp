#pragma once

// The web engine settings of the installer's one window. WebKit's defaults
// are made for a browser; the window shows one small static page from memory.
// The benchmark's tuned floor compiles this same header, so the two can never
// drift apart. Switching off media, WebGL, the page cache, web storage and
// site quirks, and the document-viewer cache model, were measured as well:
// none changes start-up or memory for this page, so those stay as WebKit has
// them.

#include <webkit2/webkit2.h>

#include <string_view>

namespace tessolin::shell {

struct EngineSetting {
  std::string_view name;
  void (*apply)(WebKitWebContext* context, WebKitSettings* settings);
};

inline constexpr EngineSetting ENGINE_SETTINGS[] = {
    // Software rendering draws this page sooner and with far less memory
    // than a GL compositor, and it shows a page where GL is broken (virtual
    // machines, some drivers) instead of a blank window.
    {"software-rendering",
     [](WebKitWebContext*, WebKitSettings* settings) {
       webkit_settings_set_hardware_acceleration_policy(settings,
                                                        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
     }},
};

// The window keeps nothing of its own between runs: no cookies, storage or
// caches under the user's home.
inline constexpr std::string_view EPHEMERAL_CONTEXT = "ephemeral";

[[nodiscard]] inline WebKitWebContext* new_engine_context(std::string_view except = {}) {
  return except == EPHEMERAL_CONTEXT ? webkit_web_context_new() : webkit_web_context_new_ephemeral();
}

// Applies every setting, or every one but `except` (for measuring what one
// setting is worth). The settings object must be given to the view when it
// is created.
inline void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings,
                                  std::string_view except = {}) {
  for (const EngineSetting& setting : ENGINE_SETTINGS) {
    if (setting.name != except) setting.apply(context, settings);
  }
}

}  // namespace tessolin::shell
