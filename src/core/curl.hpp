#pragma once

// libcurl's process-wide start and its handles, shared by every part of the
// program that speaks HTTP.

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tessolin {

// Starts libcurl once, from whichever thread needs it first.
[[nodiscard]] inline bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

}  // namespace tessolin
