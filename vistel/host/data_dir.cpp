/*
 * Finds the data folder and builds paths inside it. An empty string means that no folder is known,
 * and callers have to test for it.
 */
#include "vistel/host/data_dir.h"

#include "base/trim.h"
#include "base/utf8_path.h"
#include "platform/env.h"

namespace vistel {

std::string trimSpace(const std::string& text) {
  return std::string(base::trimBlanks(text));
}

std::string vistelDataDir() {
  if (auto fromEnv = platform::getEnv("ORVANE_DATA_DIR")) {
    std::string trimmed = trimSpace(*fromEnv);
    if (!trimmed.empty()) return trimmed;
  }
  const std::string config = platform::userConfigDir();
  if (config.empty()) return "";
  return base::joinUtf8Path(config, "orvane_localhost_8081");
}

std::string vistelRuntimeFilePath(const std::string& name) {
  const std::string dir = vistelDataDir();
  // Stops here so that name does not become a path relative to the current folder.
  if (dir.empty()) return "";
  return base::joinUtf8Path(dir, name);
}

}  // namespace vistel
