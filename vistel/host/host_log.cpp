#include "vistel/host/host_log.h"

#include <cstdio>
#include <filesystem>

#include "base/log.h"
#include "vistel/host/data_dir.h"

namespace vistel {

void openHostLog() {
  const std::filesystem::path logs = std::filesystem::path(vistelDataDir()) / "logs";
  std::error_code ignored;
  std::filesystem::create_directories(logs, ignored);
  // "a" creates the file with the usual 0644 under the default creation mask.
  if (std::FILE* file = std::fopen((logs / "vistel.log").c_str(), "a")) {
    base::Log::instance().useFile(file);
  }
}

}  // namespace vistel
