#pragma once

#include <string>

#include "base/error.h"

namespace vistel {

// True for an absolute http or https address (scheme in any case) with a host name and no user
// information, the only addresses the page may open outside.
bool isAllowedExternalURL(const std::string& address);

// Opens the address in the system browser: "浏览器地址无效" when it is not allowed,
// "系统浏览器打开失败：<code>" when the system cannot open it.
base::Result<void> openExternalURL(const std::string& address);

}  // namespace vistel
