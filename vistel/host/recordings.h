#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs_ops.h"

namespace vistel {

// "recordings" in root, then the serial's folder: the same folder rules as screenshots.
std::string recordingFolder(const std::string& root, const std::string& serial);

// One recording's file, written front to back: <local time YYYYMMDDhhmmss>.mp4 in the serial's
// folder under root, or with "-2", "-3", ... before ".mp4" when a recording of the same second
// has the name. Each append is on the disk before it returns, so a file cut off at any moment
// ends on a whole fragment.
class RecordingFile {
 public:
  static base::Result<RecordingFile> startIn(const std::string& root, const std::string& serial);

  // A failed append leaves the file as it was before it.
  base::Result<void> append(std::string_view bytes);
  base::Result<void> finish();
  const std::string& path() const { return file_.path(); }

 private:
  explicit RecordingFile(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
  uint64_t size_ = 0;
};

// The one recording a window may be writing, under the program's folder. Any thread.
class WindowRecording {
 public:
  // Finishes the recording before, if any; answers the new file's path.
  base::Result<std::string> start(const std::string& serial);
  // Decodes the Base64 fragment and appends it. Fails when no recording is open or the write
  // fails; a failed write finishes the recording.
  base::Result<void> append(const std::string& base64Fragment);
  // Finishes the recording, if any; answers its path (empty when there was none).
  base::Result<std::string> stop();

 private:
  std::mutex mu_;  // guards file_
  std::optional<RecordingFile> file_;
};

// Makes the serial's recordings folder under the program's folder and opens it in the file
// manager.
base::Result<void> OpenRecordingDir(const std::string& serial);

}  // namespace vistel
