#pragma once

namespace vistel {

// Points the process log at "logs/vistel.log" in the data folder (or "logs" in the current
// folder when there is none), appending. When the file cannot be opened the log stays on stderr.
void openHostLog();

}  // namespace vistel
