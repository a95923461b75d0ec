#pragma once

namespace platform {

// Whether programs of this platform are PE images (Windows) rather than ELF images.
bool nativeExecutableIsPe();

}  // namespace platform
