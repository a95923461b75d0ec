#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/webview_window.h"

namespace platform {

// Checks a page's call of a bound function against its declared parameters: the count must
// match and each argument must decode into its type (null reads as the empty value). Returns
// the arguments with nulls replaced by those empty values.
base::Result<std::vector<base::Json>> checkBridgeArgs(const std::string& name,
                                                      const base::Json& args,
                                                      const std::vector<ArgType>& params);

}  // namespace platform
