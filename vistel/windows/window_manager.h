#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/native_handle.h"

namespace vistel {

class IPC;

// What a window's page is given.
struct WindowParams {
  std::string WindowID, LeaseID, Serial, LocalKey, Remark, WsURL, RemoteURL, Params;
};

struct ShowRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// What page delivery needs of a registered window, copied under the registry lock.
struct WindowPageInfo {
  std::string WindowID, LeaseID;
  WindowParams params;
};

// The one object that knows every window: the registry of device-bound windows, the pool of
// hidden placeholders and the names being created. Operations are called from the command
// thread unless said otherwise.
class WindowManager {
 public:
  WindowManager(int httpPort, IPC& ipc);
  ~WindowManager();

  base::Result<void> Open(WindowParams params);
  base::Result<void> Show(const std::string& windowId, const std::string& leaseId,
                          const std::string& placeholder, const std::string& serial, ShowRect rect,
                          const std::string& wsURL, const std::string& remoteURL,
                          const std::string& params, const std::string& localKey,
                          const std::string& remark);
  base::Result<void> Hide(const std::string& windowId, const std::string& leaseId);
  base::Result<void> Close(const std::string& serial);
  base::Result<void> SwitchSerial(const std::string& oldSerial, const std::string& serial);
  base::Result<void> SwitchSession(const std::string& windowId, const std::string& oldLeaseId,
                                   const std::string& leaseId, const std::string& serial,
                                   const std::string& localKey, const std::string& remark,
                                   const std::string& wsURL, const std::string& remoteURL);
  void Preload(std::vector<std::string> names);
  base::Result<void> Activate(const std::string& serial);
  base::Result<void> ActivateWindow(const std::string& windowId);
  std::vector<std::string> List();
  void RefreshIcons();
  void CloseAll();

  void StartPoolWatcher();
  void StartFocusWatcher();

  // Page delivery: the registered window under key, if any. Any thread.
  std::optional<WindowPageInfo> lookupPage(const std::string& key);

  int httpPort() const;

  // How a window gets its icon (the host's icon lookup); called for new windows and by
  // RefreshIcons, on any thread. Without it windows keep the toolkit's default icon.
  void setIconSetter(std::function<void(platform::NativeHandle)> setIcon);

  struct State;
  // The data shared with window threads (the window layer's own tasks and its tests use it).
  const std::shared_ptr<State>& sharedState() const { return state_; }

 private:
  // Shared with window threads and background tasks, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace vistel
