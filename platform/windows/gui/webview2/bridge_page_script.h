#pragma once

#include <string>
#include <vector>

namespace platform::win {

// The page side of the bridge over the engine's web messages: each name becomes
// window[name](...), returning a promise. A call goes out as the JSON text
// {"id":..., "name":..., "args":[...]}; its answer comes back as {"id":..., "result":...} or
// {"id":..., "error":"..."}. Ids carry a per-document prefix, so an answer meant for a page that
// has since been replaced settles nothing in the next one. Pure, any thread.
std::string bridgePageScript(const std::vector<std::string>& names);

}  // namespace platform::win
