#include "vistel/host/recordings.h"

#include "base/base64.h"
#include "base/utf8_path.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "vistel/host/serial_folder.h"

namespace vistel {
namespace {

constexpr const char* kRecordings = "recordings";
// Names tried for one second's recordings before giving up: a new file per change of picture
// size can start several within a second, never this many.
constexpr int kNamesPerSecond = 100;

std::string nameFor(const std::string& stamp, int n) {
  return n == 1 ? stamp + ".mp4" : stamp + "-" + std::to_string(n) + ".mp4";
}

base::Result<platform::File> createNamed(const std::string& folder) {
  const std::string stamp = compactLocalTime();
  for (int n = 1;; ++n) {
    const std::string path = base::joinUtf8Path(folder, nameFor(stamp, n));
    auto file = platform::openFile(path, platform::OpenMode::createExclusive, kSavedFileMode);
    if (file || !platform::isAlreadyExists(file.error()) || n == kNamesPerSecond) return file;
  }
}

}  // namespace

std::string recordingFolder(const std::string& root, const std::string& serial) {
  return serialFolder(root, kRecordings, serial);
}

base::Result<RecordingFile> RecordingFile::startIn(const std::string& root,
                                                   const std::string& serial) {
  auto folder = makeSerialFolder(root, kRecordings, serial);
  if (!folder) return base::fail(folder.error());
  auto file = createNamed(*folder);
  if (!file) return base::fail(file.error());
  // The new name must survive a power loss too, not only the bytes written under it.
  (void)platform::syncDirectory(*folder);
  return RecordingFile(std::move(*file));
}

base::Result<void> RecordingFile::append(std::string_view bytes) {
  auto written = file_.writeAll(bytes);
  if (written) written = file_.sync();
  if (!written) {
    // A fragment cut short would leave a file that players stumble over at its end.
    (void)file_.truncateTo(size_);
    return written;
  }
  size_ += bytes.size();
  return {};
}

base::Result<void> RecordingFile::finish() {
  return file_.close();
}

base::Result<std::string> WindowRecording::start(const std::string& serial) {
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  std::lock_guard lock(mu_);
  if (file_) (void)file_->finish();
  file_.reset();
  auto file = RecordingFile::startIn(*root, serial);
  if (!file) return base::fail(file.error());
  file_.emplace(std::move(*file));
  return file_->path();
}

base::Result<void> WindowRecording::append(const std::string& base64Fragment) {
  auto bytes = base::decodeBase64(base64Fragment);
  if (!bytes) return base::failWrap("base64 解码失败: ", bytes.error());
  std::lock_guard lock(mu_);
  if (!file_) return base::fail("没有正在进行的录屏");
  auto appended = file_->append(*bytes);
  if (!appended) {
    (void)file_->finish();
    file_.reset();
  }
  return appended;
}

base::Result<std::string> WindowRecording::stop() {
  std::lock_guard lock(mu_);
  if (!file_) return std::string();
  std::string path = file_->path();
  auto finished = file_->finish();
  file_.reset();
  if (!finished) return base::fail(finished.error());
  return path;
}

base::Result<void> OpenRecordingDir(const std::string& serial) {
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  auto folder = makeSerialFolder(*root, kRecordings, serial);
  if (!folder) return base::fail(folder.error());
  return platform::openFolder(*folder);
}

}  // namespace vistel
