#include "vistel/host/serial_folder.h"

#include "base/time.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace vistel {

std::string sanitizeSerial(const std::string& serial) {
  if (serial == "." || serial == "..") return std::string(serial.size(), '_');
  std::string out = serial;
  for (char& c : out) {
    switch (c) {
      case ':':
      case '/':
      case '\\':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\0':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string compactLocalTime() {
  std::string out;
  for (char c : base::formatTimestamp(std::chrono::system_clock::now())) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

std::string serialFolder(const std::string& root, const std::string& kind,
                         const std::string& serial) {
  const std::string folder = base::joinUtf8Path(root, kind);
  return serial.empty() ? folder : base::joinUtf8Path(folder, sanitizeSerial(serial));
}

base::Result<std::string> makeSerialFolder(const std::string& root, const std::string& kind,
                                           const std::string& serial) {
  const std::string folder = serialFolder(root, kind, serial);
  if (auto made = platform::makeDirectories(folder, kSavedFolderMode); !made) {
    return base::fail(made.error());
  }
  return folder;
}

}  // namespace vistel
