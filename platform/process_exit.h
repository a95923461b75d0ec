#pragma once

namespace platform {

// Flushes standard output and error and ends the process at once, without exit handlers.
// A process that made web views must leave this way: the web engine's exit handlers insist on
// running on the GUI thread and abort when run from the thread that calls exit().
[[noreturn]] void exitNow(int status);

}  // namespace platform
