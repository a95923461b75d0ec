// The folder of this process's program file, the same on every system.
#include "base/utf8_path.h"
#include "platform/process.h"

namespace platform {

base::Result<std::string> currentExecutableFolder() {
  auto exe = currentExecutablePath();
  if (!exe) return base::fail(exe.error());
  return base::pathToUtf8(base::utf8ToPath(*exe).parent_path());
}

}  // namespace platform
