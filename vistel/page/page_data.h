#pragma once

#include <string_view>

namespace vistel {

// The built viewer page, one self-contained HTML document compiled into the program.
std::string_view viewerPageHtml();

}  // namespace vistel
