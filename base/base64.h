#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Decodes standard Base64 with padding. Line ends ("\r", "\n") are skipped; anything else that
// is not part of the alphabet, or missing padding, fails with
// "illegal base64 data at input byte N" (N counted in the input as given).
Result<std::string> decodeBase64(std::string_view text);

}  // namespace base
