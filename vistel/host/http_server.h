#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vistel/windows/window_manager.h"

namespace vistel {

// The loopback server the windows load their page from: "/api/ws-port", "/api/params" and the
// page itself with each window's values injected.
class PageServer {
 public:
  // What page delivery needs: the registered window under a key, if any. Any thread.
  using WindowLookup = std::function<std::optional<WindowPageInfo>(const std::string& key)>;

  // Binds 127.0.0.1 on a port the system chooses and starts listening; requests queue until
  // serve() runs.
  static base::Result<std::unique_ptr<PageServer>> listen();
  ~PageServer();

  int port() const;

  // Starts answering on a background thread until stop() or the end of the process. page is the
  // document served before injection (the built viewer page in the program).
  void serve(WindowLookup lookup, std::string_view page);
  void stop();

 private:
  struct Impl;
  explicit PageServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vistel
