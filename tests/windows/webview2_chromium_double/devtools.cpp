// Winsock's header must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "devtools.h"

#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../webview2_loader_double/com_support.h"
#include "../webview2_loader_double/event_log.h"
#include "../webview2_loader_double/thread_tasks.h"
#include "websocket.h"

namespace webview2_chromium {
namespace {

using webview2_double::fromUtf8;
using webview2_double::logEvent;
using webview2_double::postTask;
using webview2_double::toUtf8;

// Applies twice in start(): once to the launcher connecting back, then afresh to the two lines it
// sends, so those waits can add up to 120 seconds.
constexpr DWORD kStartLimitMs = 60000;

std::wstring dllFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(webview2_double::moduleHandle(), path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring quoted(const std::wstring& argument) {
  return L"\"" + argument + L"\"";
}

// Words split at spaces, as a command line's arguments are.
std::vector<std::wstring> words(const std::wstring& text) {
  // Runs of spaces count as one separator and quotes have no special meaning. browserFor compares
  // these lists, so spacing makes no difference there but order does.
  std::vector<std::wstring> found;
  std::wstringstream in(text);
  std::wstring word;
  while (in >> word) found.push_back(word);
  return found;
}

// Owns two links: watch_ to the launcher, whose closing ends the browser, and socket_ for DevTools
// messages. One reader thread takes incoming messages and posts replies and events to the window
// each caller named, so no handler runs on the reader itself.
class Connection : public DevTools {
 public:
  ~Connection() override {
    // The socket is closed before the join because the reader leaves its loop only when receive()
    // yields nothing. The join must finish before the members go, since the thread uses them.
    socket_.close();
    if (reader_.joinable()) reader_.join();
    if (watch_ != INVALID_SOCKET) ::closesocket(watch_);
  }

  std::string start(const std::wstring& arguments);

  void call(const std::string& method, Json params, const std::string& session, HWND taskWindow,
            Reply reply) override {
    Json message{{"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    {
      std::lock_guard lock(mutex_);
      // With the browser gone the reply is still posted, not run here, so a caller never sees its
      // reply run inside call().
      if (!alive_) {
        if (reply) {
          postTask(taskWindow, [reply] { reply(Json::object(), "browser process exited"); });
        }
        return;
      }
      message["id"] = ++lastId_;
      // Filed before the message is sent: the answer may reach the reader at once, and dispatch
      // drops ids it cannot find.
      if (reply) pending_[lastId_] = {taskWindow, std::move(reply)};
    }
    // Sent outside the lock, so a slow send does not hold up the reader. Messages may leave out of
    // id order, which is harmless as answers are matched by id.
    socket_.sendText(message.dump());
  }

  void listen(const std::string& key, const std::string& session, HWND taskWindow,
              EventHandler handler) override {
    std::lock_guard lock(mutex_);
    // A key holds one listener; listening again with the same key replaces it.
    listeners_[key] = {session, taskWindow, std::move(handler)};
  }

  void unlisten(const std::string& key) override {
    std::lock_guard lock(mutex_);
    // An event already posted carries its own copy of the handler, so this does not recall it.
    listeners_.erase(key);
  }

  bool alive() const override {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  // The launcher ends the browser once its watch connection closes.
  void kill() override { ::shutdown(watch_, SD_BOTH); }

  DWORD processId() const override { return processId_; }

  std::wstring arguments;

 private:
  struct Pending {
    HWND taskWindow;
    Reply reply;
  };
  struct Listener {
    std::string session;
    HWND taskWindow;
    EventHandler handler;
  };

  std::string launch(int watchPort);
  void read();
  void dispatch(Json message);
  void lost();

  WebSocket socket_;
  SOCKET watch_ = INVALID_SOCKET;
  std::thread reader_;
  // Guards alive_, lastId_, pending_ and listeners_, which callers and the reader thread share.
  mutable std::mutex mutex_;
  bool alive_ = false;
  long long lastId_ = 0;
  std::map<long long, Pending> pending_;
  std::map<std::string, Listener> listeners_;
  DWORD processId_ = 0;
};

SOCKET listenLoopback(int& port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one, and getsockname reads it back for the
  // launcher's command line.
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(s, 1) || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size)) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return INVALID_SOCKET;
  }
  port = ::ntohs(address.sin_port);
  return s;
}

SOCKET acceptWithin(SOCKET listening, DWORD limitMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listening, &ready);
  // Whole seconds only: 60000 gives 60, and a remainder under 1000 is dropped.
  timeval limit{static_cast<long>(limitMs / 1000), 0};
  if (::select(0, &ready, nullptr, nullptr, &limit) != 1) return INVALID_SOCKET;
  return ::accept(listening, nullptr, nullptr);
}

// The launcher's line of text, within the time limit; empty once it closed the connection.
std::string readLine(SOCKET s, ULONGLONG deadline) {
  std::string line;
  char c = 0;
  while (c != '\n') {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return {};
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    // Waits in slices of 100 ms so that the deadline is checked again even when nothing arrives.
    timeval limit{0, 100 * 1000};
    if (::select(0, &ready, nullptr, nullptr, &limit) != 1) continue;
    // Reads one byte at a time so nothing beyond the newline is taken: the next call reads the
    // following line from the same socket. A line cut off by a close is discarded.
    if (::recv(s, &c, 1, 0) != 1) return {};
    if (c != '\n') line += c;
  }
  return line;
}

std::string Connection::launch(int watchPort) {
  const std::wstring launcher = dllFolder() + L"\\start-chromium.sh";
  // The program's own path comes first, as a command line expects. Port 5000 with "--a --b" yields
  // the quoted launcher path, then 5000 "--a" "--b".
  std::wstring command = quoted(launcher) + L" " + std::to_wstring(watchPort);
  for (const auto& word : words(arguments)) command += L" " + quoted(word);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return "cannot start " + toUtf8(launcher) + ": error " + std::to_string(::GetLastError());
  }
  processId_ = process.dwProcessId;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

std::string Connection::start(const std::wstring& browserArguments) {
  arguments = browserArguments;
  if (!startWinsock()) return "no Winsock";
  int watchPort = 0;
  // Listening starts before the launch, so the launcher can connect as soon as it runs.
  const SOCKET listening = listenLoopback(watchPort);
  if (listening == INVALID_SOCKET) return "no loopback socket";
  std::string failure = launch(watchPort);
  if (failure.empty()) {
    watch_ = acceptWithin(listening, kStartLimitMs);
    if (watch_ == INVALID_SOCKET) failure = "the browser's launcher never called back";
  }
  ::closesocket(listening);
  if (!failure.empty()) return failure;
  const ULONGLONG deadline = ::GetTickCount64() + kStartLimitMs;
  const std::string portLine = readLine(watch_, deadline);
  const std::string path = readLine(watch_, deadline);
  // atoi gives 0 for an empty or non-numeric line, so a timeout or early close ends in the failure
  // below.
  const int port = std::atoi(portLine.c_str());
  if (port <= 0 || path.empty()) {
    return "the browser did not start (its log: /tmp/webview2-chromium.*.log)";
  }
  if (!socket_.open(port, path)) return "no DevTools connection on port " + std::to_string(port);
  // Set before the reader starts, so that if the connection drops at once, the false written by
  // lost() is the one that stays.
  alive_ = true;
  logEvent("browser " + std::to_string(port), arguments);
  reader_ = std::thread([this] { read(); });
  return {};
}

void Connection::read() {
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  while (auto text = socket_.receive()) {
    // Exceptions are off here: malformed text becomes a discarded value and is skipped, and the
    // reader carries on.
    Json message = Json::parse(*text, nullptr, false);
    if (!message.is_discarded()) dispatch(std::move(message));
  }
  lost();
  ::CoUninitialize();
}

// A handler's fault stays in the double: nothing it throws reaches the host's message loop.
void guarded(const char* what, const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    logEvent(std::string("handler-failed ") + what, fromUtf8(e.what()));
  }
}

void Connection::dispatch(Json message) {
  std::lock_guard lock(mutex_);
  if (message.contains("id")) {
    const auto found = pending_.find(message["id"].get<long long>());
    // Answers to calls made without a reply end here, as nothing was filed for them.
    if (found == pending_.end()) return;
    Pending pending = std::move(found->second);
    pending_.erase(found);
    std::string error;
    // The reply tells failure by non-empty text, so an error without a message still yields
    // "error".
    if (message.contains("error")) error = message["error"].value("message", "error");
    Json result = message.value("result", Json::object());
    if (!result.is_object()) result = Json::object();
    postTask(pending.taskWindow, [reply = std::move(pending.reply), result, error] {
      guarded("reply", [&] { reply(result, error); });
    });
    return;
  }
  // Browser-level events carry no sessionId and so match listeners registered with an empty
  // session.
  const std::string session = message.value("sessionId", "");
  if (!message.value("params", Json()).is_object()) message["params"] = Json::object();
  // The listeners' tasks share one copy of the message, which outlives this call.
  auto shared = std::make_shared<Json>(std::move(message));
  for (const auto& [key, listener] : listeners_) {
    if (listener.session != session) continue;
    postTask(listener.taskWindow, [handler = listener.handler, shared] {
      guarded(shared->value("method", "").c_str(), [&] { handler(*shared); });
    });
  }
}

void Connection::lost() {
  // Clearing alive_ and answering the pending calls under one lock leaves no gap: a call is either
  // in pending_ and answered here, or sees alive_ false and answers itself.
  std::lock_guard lock(mutex_);
  alive_ = false;
  logEvent("browser-lost");
  for (auto& [id, pending] : pending_) {
    postTask(pending.taskWindow, [reply = std::move(pending.reply)] {
      guarded("reply", [&] { reply(Json::object(), "browser process exited"); });
    });
  }
  pending_.clear();
  auto shared = std::make_shared<Json>(Json{{"method", kBrowserLost}, {"params", Json::object()}});
  // Goes to listeners of every session, since they all lose the same browser.
  for (const auto& [key, listener] : listeners_) {
    postTask(listener.taskWindow, [handler = listener.handler, shared] { handler(*shared); });
  }
}

}  // namespace

HRESULT browserFor(const std::wstring& arguments, std::shared_ptr<DevTools>& browser) {
  static std::mutex starting;
  // Never destroyed: at the process's end the reader thread is gone and the launcher ends the
  // browser once the process's sockets close.
  static auto& current = *new std::shared_ptr<Connection>();
  // Held throughout a start, so threads asking at the same time wait and then share the one
  // browser.
  std::lock_guard lock(starting);
  if (current && current->alive()) {
    if (words(current->arguments) != words(arguments)) {
      logEvent("browser-arguments-differ", arguments);
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    browser = current;
    return S_OK;
  }
  // Kept local until it has started: a failure leaves current as it was, and the destructor closes
  // whatever was opened.
  auto made = std::make_shared<Connection>();
  const std::string failure = made->start(arguments);
  if (!failure.empty()) {
    logEvent("browser-failed", fromUtf8(failure));
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  current = made;
  browser = made;
  return S_OK;
}

}  // namespace webview2_chromium
