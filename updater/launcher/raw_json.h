#pragma once

#include <optional>
#include <string_view>

namespace updater {

// The bytes of a top-level object member's value exactly as they stand in the text, or nothing
// when the text is not an object or has no such member. It exists for the release state's
// digest, which covers the payload's bytes as written: a decoded value cannot give them back, and
// the JSON library reports no positions in the text. The member is the one base::JsonFieldReader
// reads for key (an exact key before one matching without regard to case; of a repeated key the
// last), so the bytes checked are those of the value decoded.
std::optional<std::string_view> rawObjectMember(std::string_view text, std::string_view key);

}  // namespace updater
