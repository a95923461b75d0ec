#pragma once

#include <istream>
#include <ostream>

namespace platform {

// The process's standard input and output as streams of UTF-8 bytes: no line-end translation,
// no end-of-file character, and UTF-8 both ways whatever code page a console uses. Made on
// first use; the output may be written from any thread under the caller's own lock.
std::istream& standardInput();
std::ostream& standardOutput();

}  // namespace platform
