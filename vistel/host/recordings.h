#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// A recording just started: its file and the secret its fragments may be uploaded under.
struct RecordingStarted {
  std::string path;
  std::string token;
};

// The one recording a window may be writing, under the program's folder. Any thread: the
// window's functions and the page server's uploads meet under one lock.
class WindowRecording {
 public:
  WindowRecording();
  ~WindowRecording();
  WindowRecording(const WindowRecording&) = delete;
  WindowRecording& operator=(const WindowRecording&) = delete;

  // Finishes the recording before, if any; answers the new file's path and a fresh token that
  // uploadFragment takes for this recording only.
  base::Result<RecordingStarted> start(const std::string& serial);
  // Decodes the Base64 fragment and appends it. Fails when no recording is open or the write
  // fails; a failed write finishes the recording.
  base::Result<void> append(const std::string& base64Fragment);
  // Finishes the recording, if any; answers its path (empty when there was none). Its token is
  // refused from then on.
  base::Result<std::string> stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Why an upload was not written: no open recording has the token, or the write failed (and
// finished the recording).
struct UploadFailure {
  bool unknownToken = false;
  base::Error error;
};

// The page server's path for uploads under the token.
std::string recordingUploadPath(const std::string& token);
// The token in an upload's path (maybe empty); nothing when the path is no upload's.
std::optional<std::string> recordingUploadToken(std::string_view path);

// Appends an uploaded fragment to the open recording whose token it is, as append does with a
// decoded one. Any thread.
std::expected<void, UploadFailure> uploadFragment(const std::string& token, std::string_view bytes);

// Makes the serial's recordings folder under the program's folder and opens it in the file
// manager.
base::Result<void> OpenRecordingDir(const std::string& serial);

}  // namespace vistel
