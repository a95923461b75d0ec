#include "vistel/host/recordings.h"

#include <fmt/format.h>

#include <map>

#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8_path.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random_bytes.h"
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

struct WindowRecording::State {
  std::mutex mu;  // guards file and token
  std::optional<RecordingFile> file;
  std::string token;  // the open file's upload secret; empty when none is open
};

namespace {

constexpr size_t kTokenBytes = 32;
constexpr std::string_view kUploadPrefix = "/api/recording/";

// The open recordings by upload token. Its lock is never held while a recording's is taken.
struct UploadTokens {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<WindowRecording::State>> byToken;
};

UploadTokens& uploadTokens() {
  static UploadTokens* tokens = new UploadTokens();  // outlives every window's thread
  return *tokens;
}

std::string newToken() {
  return base::hexOfBytes(platform::secureRandomBytes(kTokenBytes));
}

void registerToken(const std::string& token, const std::shared_ptr<WindowRecording::State>& s) {
  auto& tokens = uploadTokens();
  std::lock_guard lock(tokens.mu);
  tokens.byToken[token] = s;
}

void forgetToken(const std::string& token) {
  if (token.empty()) return;
  auto& tokens = uploadTokens();
  std::lock_guard lock(tokens.mu);
  tokens.byToken.erase(token);
}

std::shared_ptr<WindowRecording::State> recordingWithToken(const std::string& token) {
  auto& tokens = uploadTokens();
  std::lock_guard lock(tokens.mu);
  auto it = tokens.byToken.find(token);
  return it == tokens.byToken.end() ? nullptr : it->second.lock();
}

// Caller holds s.mu. Finishes the open file, if any, and withdraws its token.
base::Result<void> closeFile(WindowRecording::State& s) {
  base::Result<void> finished;
  if (s.file) finished = s.file->finish();
  s.file.reset();
  forgetToken(s.token);
  s.token.clear();
  return finished;
}

// Caller holds s.mu and s.file is open. A failed write finishes the recording.
base::Result<void> appendLocked(WindowRecording::State& s, std::string_view bytes) {
  auto appended = s.file->append(bytes);
  if (!appended) (void)closeFile(s);
  return appended;
}

}  // namespace

WindowRecording::WindowRecording() : state_(std::make_shared<State>()) {}

WindowRecording::~WindowRecording() {
  std::lock_guard lock(state_->mu);
  (void)closeFile(*state_);
}

base::Result<RecordingStarted> WindowRecording::start(const std::string& serial) {
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  std::lock_guard lock(state_->mu);
  (void)closeFile(*state_);
  auto file = RecordingFile::startIn(*root, serial);
  if (!file) return base::fail(file.error());
  state_->file.emplace(std::move(*file));
  state_->token = newToken();
  registerToken(state_->token, state_);
  return RecordingStarted{state_->file->path(), state_->token};
}

base::Result<void> WindowRecording::append(const std::string& base64Fragment) {
  auto bytes = base::decodeBase64(base64Fragment);
  if (!bytes) return base::failWrap("base64 解码失败: ", bytes.error());
  std::lock_guard lock(state_->mu);
  if (!state_->file) return base::fail("没有正在进行的录屏");
  return appendLocked(*state_, *bytes);
}

base::Result<std::string> WindowRecording::stop() {
  std::lock_guard lock(state_->mu);
  if (!state_->file) return std::string();
  std::string path = state_->file->path();
  auto finished = closeFile(*state_);
  if (!finished) return base::fail(finished.error());
  return path;
}

std::string recordingUploadPath(const std::string& token) {
  return std::string(kUploadPrefix) + token;
}

std::optional<std::string> recordingUploadToken(std::string_view path) {
  if (!path.starts_with(kUploadPrefix)) return std::nullopt;
  return std::string(path.substr(kUploadPrefix.size()));
}

std::expected<void, UploadFailure> uploadFragment(const std::string& token,
                                                  std::string_view bytes) {
  const auto unknown = [] {
    return std::unexpected(UploadFailure{true, base::Error("没有该令牌的录屏")});
  };
  auto s = token.empty() ? nullptr : recordingWithToken(token);
  if (!s) return unknown();
  std::lock_guard lock(s->mu);
  // Stopped or started anew since the look-up: the token is no longer this file's.
  if (!s->file || s->token != token) return unknown();
  if (auto appended = appendLocked(*s, bytes); !appended) {
    return std::unexpected(UploadFailure{false, appended.error()});
  }
  return {};
}

base::Result<void> OpenRecordingDir(const std::string& serial) {
  auto root = platform::currentExecutableFolder();
  if (!root) return base::fail(root.error());
  auto folder = makeSerialFolder(*root, kRecordings, serial);
  if (!folder) return base::fail(folder.error());
  return platform::openFolder(*folder);
}

}  // namespace vistel
