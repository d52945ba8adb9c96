#pragma once

// The web engine settings of the installer's one window. WebKit's defaults
// are made for a browser; the window shows one small static page from memory.
// The benchmark's tuned floor compiles this same header, so the two can never
// drift apart.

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
    // One page, served from memory and never navigated away from: nothing is
    // worth caching for a later visit.
    {"document-viewer-cache",
     [](WebKitWebContext* context, WebKitSettings*) {
       webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
     }},
    // The page plays no media and draws no 3D.
    {"no-media",
     [](WebKitWebContext*, WebKitSettings* settings) {
       webkit_settings_set_enable_media(settings, FALSE);
       webkit_settings_set_enable_mediasource(settings, FALSE);
       webkit_settings_set_enable_media_stream(settings, FALSE);
       webkit_settings_set_enable_webaudio(settings, FALSE);
       webkit_settings_set_enable_encrypted_media(settings, FALSE);
       webkit_settings_set_enable_webrtc(settings, FALSE);
     }},
    {"no-webgl",
     [](WebKitWebContext*, WebKitSettings* settings) { webkit_settings_set_enable_webgl(settings, FALSE); }},
    // There is no back or forward to go to.
    {"no-page-cache",
     [](WebKitWebContext*, WebKitSettings* settings) {
       webkit_settings_set_enable_page_cache(settings, FALSE);
     }},
    // The page keeps nothing in the browser's storage.
    {"no-web-storage",
     [](WebKitWebContext*, WebKitSettings* settings) {
       webkit_settings_set_enable_html5_local_storage(settings, FALSE);
     }},
    // Quirks mend other people's web sites, never this page.
    {"no-site-quirks",
     [](WebKitWebContext*, WebKitSettings* settings) {
       webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
     }},
};

// The window keeps nothing of its own between runs: no cookies, storage or
// caches on disk under the user's home.
inline constexpr std::string_view EPHEMERAL_CONTEXT = "ephemeral";

[[nodiscard]] inline WebKitWebContext* new_engine_context(std::string_view except = {}) {
  return except == EPHEMERAL_CONTEXT ? webkit_web_context_new() : webkit_web_context_new_ephemeral();
}

// Applies every setting, or every one but `except` (for measuring what one
// setting is worth). The settings object must be given to the view when it
// is created, and the context must not have loaded anything yet.
inline void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings,
                                  std::string_view except = {}) {
  for (const EngineSetting& setting : ENGINE_SETTINGS) {
    if (setting.name != except) setting.apply(context, settings);
  }
}

}  // namespace tessolin::shell
