#pragma once

#include <optional>
#include <string_view>

namespace updater {

// The bytes of a top-level object member's value exactly as they stand in the text (the key
// matched without regard to case, the last match winning), or nothing when the text is not an
// object or has no such member. Used where a digest covers the member's original bytes.
std::optional<std::string_view> rawObjectMember(std::string_view text, std::string_view key);

}  // namespace updater
