/*
 * Opens URIs and folders with the desktop's default application through GIO, turning each GError
 * into a base::Error before freeing it.
 */
#include "platform/desktop.h"

#include <gio/gio.h>

namespace platform {
namespace {

base::Result<void> launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  base::Error out(error ? error->message : "launch failed", error ? error->code : 0);
  if (error) g_error_free(error);
  return base::fail(out);
}

}  // namespace

base::Result<void> openURI(const std::string& uri) {
  return launch(uri.c_str());
}

base::Result<void> openFolder(const std::string& path) {
  GError* error = nullptr;
  // The path must be absolute; characters such as spaces are escaped, and the returned string is
  // ours to free.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    base::Error out(error ? error->message : "bad folder path", error ? error->code : 0);
    if (error) g_error_free(error);
    return base::fail(out);
  }
  auto result = launch(uri);
  g_free(uri);
  return result;
}

}  // namespace platform
