#include "service_role.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/supervised_process.h"

namespace fixture {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

#ifndef _WIN32
// Writes the exit status so that readers never see a partial file. Only calls that are safe
// after fork() in a threaded process.
void recordExitStatus(const char* path, const char* temp, int status) {
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d\n", code);
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, text, size_t(length));
  ::close(fd);
  ::rename(temp, path);
}

// The watcher: runs the updater as its child, waits for it and records how it ended.
[[noreturn]] void runWatcher(char* const* argv, const char* output, const char* codePath,
                             const char* codeTemp) {
  // Our listening socket and the test's pipes must not outlive the service in us.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  ::close_range(3, ~0U, 0);
  const pid_t updater = ::fork();
  if (updater == 0) {
    const int out = *output ? ::open(output, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 127 << 8;
  if (updater > 0) {
    while (::waitpid(updater, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (*codePath) recordExitStatus(codePath, codeTemp, status);
  ::_exit(0);
}
#endif

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for a positive ready.json and answers it as asked; a negative one ends the watch.
void answerHandoff(UpdateRequest request, std::function<void()> exitNow) {
  const fs::path ready = base::utf8ToPath(request.handoffDir) / "ready.json";
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ec;
    if (!fs::exists(ready, ec)) continue;
    const Json report = Json::parse(readAll(ready), nullptr, false);
    if (!report.is_object()) continue;  // caught between two writes
    if (!report.value("ready", false)) return;
    if (request.answer == "none") return;
    const char* name = request.answer == "cancel" ? "cancelled" : "accepted";
    std::ofstream(base::utf8ToPath(request.handoffDir) / name) << "1\n";
    if (request.answer == "accept" && request.exitAfterAccept) exitNow();
    return;
  }
}

}  // namespace

std::string decodeUpdateRequest(const Json& body, UpdateRequest& request) {
  if (!body.is_object() || !body.contains("updater") || !body["updater"].is_string()) {
    return "body must name the updater";
  }
  try {
    request.updater = body["updater"].get<std::string>();
    request.args = body.value("args", std::vector<std::string>{});
    request.handoffDir = body.value("handoff_dir", "");
    request.answer = body.value("answer", "accept");
    request.exitAfterAccept = body.value("exit_after_accept", true);
    request.exitCodeFile = body.value("exit_code_file", "");
    request.outputFile = body.value("output_file", "");
  } catch (const Json::exception& e) {
    return e.what();
  }
  return "";
}

int startUpdate(const UpdateRequest& request, std::function<void()> exitNow) {
  std::vector<std::string> args = {request.updater};
  args.insert(args.end(), request.args.begin(), request.args.end());
  args.push_back("--parent-pid=" + std::to_string(platform::currentPid()));
  if (!request.handoffDir.empty()) {
    std::error_code ec;
    fs::create_directories(base::utf8ToPath(request.handoffDir), ec);
    args.push_back("--handoff-dir=" + request.handoffDir);
  }
#ifdef _WIN32
  // No fork here: the watcher is this program started again in its watcher role, from a copy
  // outside the installation, since Windows lets no one replace a program file while it runs.
  std::vector<std::string> watch = {kWatchFlag, request.exitCodeFile, request.outputFile};
  watch.insert(watch.end(), args.begin(), args.end());
  const auto self = platform::currentExecutablePath();
  if (!self) return -1;
  const fs::path beside = request.exitCodeFile.empty() ? fs::temp_directory_path() / "fixture"
                                                       : base::utf8ToPath(request.exitCodeFile);
  const std::string copy =
      base::pathToUtf8(beside) + "-watcher-" + std::to_string(platform::currentPid()) + ".exe";
  std::error_code copyFailed;
  fs::copy_file(base::utf8ToPath(*self), base::utf8ToPath(copy),
                fs::copy_options::overwrite_existing, copyFailed);
  if (copyFailed) return -1;
  const auto started = platform::startDetached({.program = copy, .args = watch});
  if (!started) return -1;
  const int watcher = *started;
#else
  // Everything the watcher needs is prepared before fork(): it may not allocate.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string codeTemp = request.exitCodeFile + ".tmp";
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    runWatcher(argv.data(), request.outputFile.c_str(), request.exitCodeFile.c_str(),
               codeTemp.c_str());
  }
  if (watcher < 0) return -1;
#endif
  if (!request.handoffDir.empty()) std::thread(answerHandoff, request, std::move(exitNow)).detach();
  return watcher;
}

int watchUpdater(const std::vector<std::string>& args) {
  if (args.size() < 3) return 2;
  const std::string& codeFile = args[0];
  platform::SupervisedStart start{.program = args[2],
                                  .args = {args.begin() + 3, args.end()},
                                  .env = platform::currentEnvironment(),
                                  .outputPath = args[1].empty() ? "NUL" : args[1]};
  int code = 127;
  if (const auto pid = platform::startSupervised(start)) {
    if (const auto end = platform::waitForChildEnd(*pid)) code = end->exitCode;
  }
  if (!codeFile.empty())
    (void)platform::writeFileAtomic(codeFile, std::to_string(code) + "\n", 0644);
  return 0;
}

}  // namespace fixture
