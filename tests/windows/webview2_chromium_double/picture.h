// The target's screencast frames: base64 JPEG in, top-down 32-bit BGRA pixels out.
#pragma once

#include <string>
#include <vector>

namespace webview2_chromium {

bool decodeFrame(const std::string& base64, std::vector<unsigned char>& pixels, int& width,
                 int& height);

}  // namespace webview2_chromium
