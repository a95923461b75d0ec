#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vistel {

// A serial or window id naming a placeholder window: "__idle_" and at least 7 bytes. The one
// rule the page server, the bridge and the window layer all ask.
bool isPlaceholderName(std::string_view name);

// The generated placeholder name number n (from 1): "__idle_n__".
std::string generatedPlaceholderName(int64_t n);

}  // namespace vistel
