/*
 * Chooses the log folder, creates it and hands the opened file to the process log; a failure to
 * create the folder is not checked separately, as the open then fails.
 */
#include "vistel/host/host_log.h"

#include "base/log.h"
#include "base/utf8_path.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "vistel/host/data_dir.h"

namespace vistel {

void openHostLog() {
  const std::string dataDir = vistelDataDir();
  const std::string logs = dataDir.empty() ? "logs" : base::joinUtf8Path(dataDir, "logs");
  (void)platform::makeDirectories(logs, 0755);
  if (std::FILE* file = platform::openAppendFile(base::joinUtf8Path(logs, "vistel.log"))) {
    base::Log::instance().useFile(file);
  }
}

}  // namespace vistel
