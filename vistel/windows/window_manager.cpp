#include "vistel/windows/window_manager.h"

#include "vistel/host/ipc.h"

// Placeholder bodies until the window layer lands.
namespace vistel {

struct WindowManager::State {
  int httpPort;
  IPC& ipc;
};

WindowManager::WindowManager(int httpPort, IPC& ipc) : state_(new State{httpPort, ipc}) {}
WindowManager::~WindowManager() = default;

base::Result<void> WindowManager::Open(WindowParams) {
  return base::fail("not available");
}
base::Result<void> WindowManager::Show(const std::string&, const std::string&, const std::string&,
                                       const std::string&, ShowRect, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const std::string&) {
  return base::fail("not available");
}
base::Result<void> WindowManager::Hide(const std::string&, const std::string&) {
  return {};
}
base::Result<void> WindowManager::Close(const std::string&) {
  return {};
}
base::Result<void> WindowManager::SwitchSerial(const std::string&, const std::string&) {
  return base::fail("not available");
}
base::Result<void> WindowManager::SwitchSession(const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&, const std::string&) {
  return base::fail("not available");
}
void WindowManager::Preload(std::vector<std::string>) {}
base::Result<void> WindowManager::Activate(const std::string& serial) {
  return base::fail("窗口不存在: " + serial);
}
base::Result<void> WindowManager::ActivateWindow(const std::string& id) {
  return base::fail("窗口不存在: " + id);
}
std::vector<std::string> WindowManager::List() {
  return {};
}
void WindowManager::RefreshIcons() {}
void WindowManager::CloseAll() {}
void WindowManager::StartPoolWatcher() {}
void WindowManager::StartFocusWatcher() {}
std::optional<WindowPageInfo> WindowManager::lookupPage(const std::string&) {
  return std::nullopt;
}
int WindowManager::httpPort() const {
  return state_->httpPort;
}

}  // namespace vistel
