#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/webview_window.h"

namespace platform {

// The functions bound into one web view and the page's calls of them, whatever engine carries
// the messages. Functions are bound and called on the window thread.
class BridgeCalls {
 public:
  // Binding a name again replaces its function. Any thread.
  void bind(const std::string& name, std::vector<ArgType> params, BoundFunction fn);
  // Every name bound so far, once per change of the names (nothing while none is bound): the
  // page script is built once for all binds rather than on each. Any thread.
  std::optional<std::vector<std::string>> takeChangedNames();
  // A new web view has none of the names yet: the next takeChangedNames gives them all. Any thread.
  void namesWanted();
  // Window thread: one call from the page, {"name":..., "args":[...]} as JSON text. Answers the
  // result as JSON text, or the error the page's promise is rejected with.
  base::Result<std::string> call(const std::string& message) const;

 private:
  struct Binding {
    std::vector<ArgType> params;
    BoundFunction fn;
  };
  std::optional<Binding> find(const std::string& name) const;

  mutable std::mutex mu_;  // guards bindings_, names_ and namesTaken_
  std::map<std::string, Binding> bindings_;
  std::vector<std::string> names_;
  bool namesTaken_ = false;
};

}  // namespace platform
