// Whether this machine has a GPU for WebKit to composite with: a DRM device is the sign of one.
#include "platform/linux/gui/acceleration_policy.h"

#include <filesystem>
#include <system_error>

namespace platform::gui {
namespace {

bool hasDrmDevice() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

}  // namespace

void chooseAcceleration(WebKitSettings* settings) {
  static const bool gpu = hasDrmDevice();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace platform::gui
