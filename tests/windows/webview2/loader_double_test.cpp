// The loader double, loaded as the window host loads the engine's loader (LoadLibraryW from a
// folder, GetProcAddress), driven on a window thread against a loopback HTTP server. Also what the
// SDK's own loader answers where no WebView2 runtime is installed.
#include <httplib.h>

#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "tests/support/child_process.h"
#include "tests/support/polling.h"
#include "tests/windows/webview2/com_callback.h"
#include "tests/windows/webview2_loader_double/channel.h"

namespace {

using testsupport::callback;

// How long the engine may take to call back; the loop returns as soon as it does.
constexpr DWORD kCallbackWaitMs = 15'000;

// Gives back one COM reference. unique_ptr does not call its deleter for null, so a callback that
// delivers no object can be stored without a check.
struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
// Holds exactly one reference. Pointers from a getter's out parameter arrive with one and go in as
// they are; pointers passed into a callback are only lent and need AddRef first.
template <typename T>
using Owned = std::unique_ptr<T, Releaser>;

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using LiveObjects = LONG(STDAPICALLTYPE*)();

// Also used for URLs and not just for paths, so the conversion has to leave forward slashes as
// they are.
std::wstring wide(const std::string& text) {
  return base::utf8ToPath(text).wstring();
}

// Null becomes an empty string, which the message handler needs when a message has no text form.
std::string narrow(LPCWSTR text) {
  const std::wstring value = text ? text : L"";
  return base::pathToUtf8(std::filesystem::path(value));
}

// Runs this thread's message loop until the condition holds; false after the wait.
bool pumpUntil(const std::function<bool()>& done, DWORD waitMs = kCallbackWaitMs) {
  // The 64-bit tick count does not wrap in practice, so a plain comparison with the deadline is
  // enough.
  const ULONGLONG deadline = ::GetTickCount64() + waitMs;
  // The condition is tested before any waiting, so one that already holds returns without
  // dispatching a message.
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    // Has to come before the subtraction below: past the deadline the unsigned difference would
    // wrap into a huge wait.
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    // Empties the queue completely. The wait wakes for new input only, so a message left behind
    // here could sit unhandled until another one arrived.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// An export of the loader, as the type it has.
template <typename Function>
Function exported(HMODULE loader, const char* name) {
  // Going through void (*)() avoids the compiler's warning about casting between unlike function
  // types. A missing export comes out as null, which the callers assert on.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loader, name)));
}

// The loader from a folder, as the host loads the one beside it.
HMODULE loadLoader(const std::string& folder) {
  // The folder alone decides whether this is the double or the SDK's loader, as both have the same
  // file name. Nothing here frees the module, so pointers to its exports stay good for the rest of
  // the process.
  return ::LoadLibraryW(wide(folder + "/WebView2Loader.dll").c_str());
}

// Gives each test a single-threaded apartment, the loaded double, a loopback server and a hidden
// parent window. Tests that need a web view call createWebView() first; it fills in the
// environment, controller, core and view handle that navigate(), viewName() and pageDoes() rely
// on.
class LoaderDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Single-threaded, because the answers are delivered through this thread's message loop and
    // the double refuses the other kind, as a test below shows. SUCCEEDED also accepts S_FALSE,
    // for a thread that was already initialized.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The variable is set before the loader is loaded, so the double finds the path however early
    // it reads it.
    logPath_ = temp_.file("double.log");
    ::SetEnvironmentVariableW(webview2_double::kLogVariable, wide(logPath_).c_str());
    startServer();
    loader_ = loadLoader(VISTEL_WEBVIEW2_DOUBLE_DIR);
    ASSERT_NE(loader_, nullptr) << "cannot load the double from " << VISTEL_WEBVIEW2_DOUBLE_DIR;
    createEnvironment_ =
        exported<CreateEnvironment>(loader_, "CreateCoreWebView2EnvironmentWithOptions");
    liveObjects_ = exported<LiveObjects>(loader_, "WebView2DoubleLiveObjects");
    ASSERT_NE(createEnvironment_, nullptr);
    ASSERT_NE(liveObjects_, nullptr);
    // Hidden: Wine waits for a window manager that is not there when it takes a shown window
    // down.
    parent_ = ::CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 10, 10, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }

  // Takes things down from the inside out: the web view, its controller after an explicit Close,
  // the environment, then the parent window. COM goes last, once the interfaces held here are
  // released. It also runs when SetUp stopped half-way or a test has already let go of its
  // objects, hence the null and joinable checks.
  void TearDown() override {
    core_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
    if (parent_) ::DestroyWindow(parent_);
    server_.stop();
    if (serverThread_.joinable()) serverThread_.join();
    ::SetEnvironmentVariableW(webview2_double::kLogVariable, nullptr);
    ::CoUninitialize();
  }

  void startServer() {
    // Every key is inserted before the server thread exists. The handlers' lookups then only find
    // entries and never change the map's structure, so the atomic counters are all the
    // synchronization needed.
    for (const char* path : {"/page", "/blocked", "/missing"}) hits_[path] = 0;
    server_.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_["/page"];
      res.set_content("<!doctype html><title>page</title>", "text/html");
    });
    server_.Get("/blocked", [this](const httplib::Request&, httplib::Response& res) {
      // The route is real, so a cancelled navigation that fetched its document anyway would be
      // counted here.
      ++hits_["/blocked"];
      res.set_content("blocked", "text/plain");
    });
    server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      // Counted like the others: a 404 is still a fetched document.
      ++hits_["/missing"];
      res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Port numbers above zero mean success; httplib reports a failed bind as a negative number.
    ASSERT_GT(port_, 0);
    serverThread_ = std::thread([this] { server_.listen_after_bind(); });
    // Returns only once the accept loop runs, because a stop() from TearDown that came earlier
    // would be lost and the join would hang.
    ASSERT_TRUE(testsupport::eventually([this] { return server_.is_running(); }));
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The environment, then a controller in the parent window, each answered on this thread's
  // loop and never before the call that asked for it returned.
  void createWebView() {
    const DWORD thread = ::GetCurrentThreadId();
    // E_PENDING stands for "not answered yet". The waits end as soon as the handler overwrites it,
    // with success or failure alike.
    HRESULT environmentResult = E_PENDING;
    DWORD environmentThread = 0;
    auto* environmentDone = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT result, ICoreWebView2Environment* environment) {
          environmentResult = result;
          environmentThread = ::GetCurrentThreadId();
          // The pointer is lent for the length of the call, so a reference is taken before the
          // smart pointer becomes its owner.
          if (environment) environment->AddRef();
          environment_.reset(environment);
          return S_OK;
        });
    // The first null names no particular browser folder and the second gives no options. The user
    // data goes into a folder under the test's own temporary directory.
    ASSERT_EQ(createEnvironment_(nullptr, wide(temp_.file("user data")).c_str(), nullptr,
                                 environmentDone),
              S_OK);
    // Drops the test's reference at once; from here the double's own reference keeps the handler
    // alive until it has answered.
    environmentDone->Release();
    // No message has been dispatched since the call, so any other value would mean that the
    // handler ran inside it.
    EXPECT_EQ(environmentResult, E_PENDING) << "answered inside the call";
    ASSERT_TRUE(pumpUntil([&] { return environmentResult != E_PENDING; }));
    ASSERT_EQ(environmentResult, S_OK);
    // The answer must arrive on the thread that asked, since that is the thread whose loop was
    // running.
    EXPECT_EQ(environmentThread, thread);

    HRESULT controllerResult = E_PENDING;
    auto* controllerDone = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](HRESULT result, ICoreWebView2Controller* controller) {
          controllerResult = result;
          if (controller) controller->AddRef();
          controller_.reset(controller);
          return S_OK;
        });
    ASSERT_EQ(environment_->CreateCoreWebView2Controller(parent_, controllerDone), S_OK);
    controllerDone->Release();
    EXPECT_EQ(controllerResult, E_PENDING) << "answered inside the call";
    ASSERT_TRUE(pumpUntil([&] { return controllerResult != E_PENDING; }));
    ASSERT_EQ(controllerResult, S_OK);
    ICoreWebView2* core = nullptr;
    ASSERT_EQ(controller_->get_CoreWebView2(&core), S_OK);
    // The getter already handed over a reference, so there is no AddRef here, unlike in the two
    // callbacks.
    core_.reset(core);
    // The view is found as a direct child of the parent by its window class. The log lines and
    // pageDoes() identify the web view by this handle.
    view_ = ::FindWindowExW(parent_, nullptr, webview2_double::kViewWindowClass, nullptr);
    ASSERT_NE(view_, nullptr);
  }

  // Reads the whole file again on each call, so lines the double wrote since the last call are
  // included.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream text(testsupport::readAll(logPath_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // Compares complete lines, not parts of them, so callers must spell out every field the double
  // writes.
  bool logHas(const std::string& line) const {
    for (const auto& each : logLines()) {
      if (each == line) return true;
    }
    return false;
  }
  // Formats the handle as the double logs it, in lower-case hex without prefix or padding: 0x1A2B
  // gives "1a2b". Sixteen digits and the terminator fit well within the buffer.
  std::string viewName() const {
    char name[32];
    std::snprintf(name, sizeof name, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(view_)));
    return name;
  }

  // What the page (or its engine) does, sent as a test drives a page the double cannot run.
  void pageDoes(webview2_double::PageAction action, const std::string& argument) {
    // The action travels as the data's tag and the argument as bytes without a terminator.
    // SendMessage returns only after the view has handled the message, so the string need only
    // live for this call. The events it causes may still come later, which is why callers pump.
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(action), static_cast<DWORD>(argument.size()),
                        const_cast<char*>(argument.data())};
    ::SendMessageW(view_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }

  // What one navigation ended with. The defaults read as "not finished, not successful", which is
  // what a caller gets after a timeout. The id links the result to the document line in the log.
  struct Completed {
    bool done = false;
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
  };
  // Navigates and waits for that navigation's end.
  Completed navigate(const std::string& address) {
    Completed completed;
    EventRegistrationToken token{};
    auto* handler = callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                             ICoreWebView2NavigationCompletedEventArgs*>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          completed.done = true;
          args->get_IsSuccess(&completed.success);
          args->get_WebErrorStatus(&completed.error);
          args->get_NavigationId(&completed.id);
          return S_OK;
        });
    // Registered before Navigate, so the end of the navigation cannot be missed.
    core_->add_NavigationCompleted(handler, &token);
    handler->Release();
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_EQ(core_->Navigate(wide(address).c_str()), S_OK) << address;
    EXPECT_TRUE(pumpUntil([&] { return completed.done; })) << address;
    // The handler writes into a local variable of this call, so it must be gone before the next
    // navigation completes.
    core_->remove_NavigationCompleted(token);
    return completed;
  }

  testing_support::TempDir temp_;
  std::string logPath_;
  httplib::Server server_;
  std::thread serverThread_;
  // Requests served per route. The counters are atomic because the server's threads raise them
  // while the test reads.
  std::map<std::string, std::atomic<int>> hits_;
  int port_ = 0;
  HMODULE loader_ = nullptr;
  CreateEnvironment createEnvironment_ = nullptr;
  LiveObjects liveObjects_ = nullptr;
  HWND parent_ = nullptr;
  // Not owned: the controller's Close destroys this window, and the handle is dead afterwards.
  HWND view_ = nullptr;
  // These three are reset explicitly in TearDown. Left to the fixture's destructor they would be
  // released after CoUninitialize.
  Owned<ICoreWebView2Environment> environment_;
  Owned<ICoreWebView2Controller> controller_;
  Owned<ICoreWebView2> core_;
};

TEST_F(LoaderDoubleTest, ControllerDrivesItsWindowAndGivesBackEveryReference) {
  // Compared with itself at the end rather than with zero, so the test judges only the handlers it
  // made.
  const long callbacksBefore = testsupport::liveCallbacks.load();
  createWebView();
  // The log line names the view first and its parent second. The lambda writes the parent's handle
  // in the same hex form as viewName().
  EXPECT_TRUE(logHas("controller " + viewName() + " " + [&] {
    char name[32];
    std::snprintf(name, sizeof name, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(parent_)));
    return std::string(name);
  }()));

  ASSERT_EQ(controller_->put_Bounds(RECT{5, 6, 105, 86}), S_OK);
  // GetWindowRect answers in screen coordinates. The mapping treats the rectangle as two points
  // and turns them into parent coordinates, where the bounds were given: 5 and 6 for the corner,
  // 105 - 5 = 100 wide and 86 - 6 = 80 high.
  RECT placed{};
  ::GetWindowRect(view_, &placed);
  ::MapWindowPoints(HWND_DESKTOP, parent_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 5);
  EXPECT_EQ(placed.top, 6);
  EXPECT_EQ(placed.right - placed.left, 100);
  EXPECT_EQ(placed.bottom - placed.top, 80);
  ASSERT_EQ(controller_->put_IsVisible(FALSE), S_OK);
  // Reads the style bit instead of calling IsWindowVisible, which would also demand a visible
  // parent, and the parent here stays hidden.
  EXPECT_FALSE(::GetWindowLongW(view_, GWL_STYLE) & WS_VISIBLE);
  ASSERT_EQ(controller_->put_IsVisible(TRUE), S_OK);
  EXPECT_TRUE(::GetWindowLongW(view_, GWL_STYLE) & WS_VISIBLE);

  // Handlers given to the web view are let go of on Close.
  EventRegistrationToken token{};
  auto* handler = callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; });
  // Never removed by its token, so only the web view's shutdown can give this reference back.
  ASSERT_EQ(core_->add_WebMessageReceived(handler, &token), S_OK);
  handler->Release();

  // Close takes effect before it returns: the window is gone and the still referenced core refuses
  // to navigate.
  ASSERT_EQ(controller_->Close(), S_OK);
  EXPECT_FALSE(::IsWindow(view_));
  EXPECT_EQ(core_->Navigate(wide(url("/page")).c_str()), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_TRUE(logHas("closed " + viewName()));
  core_.reset();
  controller_.reset();
  environment_.reset();
  // Keeps the loop running for up to two seconds, so that work still queued in the double can let
  // go of what it holds. The count comes from the double itself.
  EXPECT_TRUE(pumpUntil([&] { return liveObjects_() == 0; }, 2'000))
      << liveObjects_() << " of the double's objects still held";
  EXPECT_EQ(testsupport::liveCallbacks.load(), callbacksBefore);
}

TEST_F(LoaderDoubleTest, NavigationsFetchTheirDocumentOrEndAsTheEngineSays) {
  createWebView();
  // One entry for each navigation start, the address followed by " user" or " page" according to
  // who is said to have begun it.
  std::vector<std::string> started;
  EventRegistrationToken token{};
  auto* starting = callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                            ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        BOOL userInitiated = FALSE;
        args->get_IsUserInitiated(&userInitiated);
        started.push_back(narrow(uri) + (userInitiated ? " user" : " page"));
        // Cancels this one route only. The string handed out by get_Uri belongs to the handler,
        // which therefore frees it after this last use.
        if (narrow(uri).ends_with("/blocked")) args->put_Cancel(TRUE);
        ::CoTaskMemFree(uri);
        return S_OK;
      });
  ASSERT_EQ(core_->add_NavigationStarting(starting, &token), S_OK);
  starting->Release();

  // One navigation and its expected end. The success flag and the document flag are separate
  // because a navigation can fail and still bring a document.
  struct Case {
    std::string address;
    BOOL success;
    COREWEBVIEW2_WEB_ERROR_STATUS error;
    std::string path;  // the server's route, hit once when the document is fetched
    bool document;
  };
  // A port picked as free, so nothing should be listening when the navigation tries to connect.
  const std::string closedPort =
      "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/";
  // The error code alone does not tell success from failure: /page succeeds with UNKNOWN, and
  // /missing ends with the same code but unsuccessful, although its 404 document is fetched. The
  // cancelled and the unreachable address bring no document at all.
  const std::vector<Case> cases = {
      {url("/page"), TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "/page", true},
      {url("/blocked"), FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "", false},
      {url("/missing"), FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "/missing", true},
      {closedPort, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "", false},
  };
  for (const auto& each : cases) {
    started.clear();
    const auto completed = navigate(each.address);
    // Exactly one start for each navigation, and one begun by the host's Navigate call counts as
    // user-initiated.
    EXPECT_EQ(started, std::vector<std::string>{each.address + " user"}) << each.address;
    EXPECT_EQ(completed.success, each.success) << each.address;
    EXPECT_EQ(completed.error, each.error) << each.address;
    const std::string id = std::to_string(completed.id);
    bool sawDocument = false;
    for (const auto& line : logLines()) {
      // The space after the id matters: without it, id 1 would also match the line of navigation
      // 12.
      sawDocument |= line.starts_with("document " + viewName() + " " + id + " ");
    }
    EXPECT_EQ(sawDocument, each.document) << each.address;
    if (!each.path.empty()) {
      // The counters are never reset between cases, so this holds because each route appears only
      // once in the table.
      EXPECT_EQ(hits_.at(each.path), 1) << each.address;
    }
  }
  EXPECT_EQ(hits_.at("/blocked"), 0) << "a cancelled navigation fetched its document";
  // A malformed address is refused by the call itself, with no navigation to wait for.
  EXPECT_EQ(core_->Navigate(L"not an address"), E_INVALIDARG);

  // The page navigating by itself asks the host the same way.
  started.clear();
  // The argument is a route the handler cancels, so nothing is fetched. What counts is that the
  // host was asked and that the start is marked as the page's.
  pageDoes(webview2_double::PageAction::Navigate, url("/blocked"));
  EXPECT_TRUE(pumpUntil([&] { return !started.empty(); }));
  EXPECT_EQ(started, std::vector<std::string>{url("/blocked") + " page"});
}

TEST_F(LoaderDoubleTest, ScriptsRunInEachDocumentAndWebMessagesGoBothWays) {
  createWebView();
  std::wstring scriptId;
  auto* added =
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [&](HRESULT result, LPCWSTR id) {
            // The id is stored only on success, so a failure leaves it empty and shows up as a
            // timeout below.
            if (SUCCEEDED(result)) scriptId = id;
            return S_OK;
          });
  ASSERT_EQ(core_->AddScriptToExecuteOnDocumentCreated(L"window.bridge = 1;\nready();", added),
            S_OK);
  added->Release();
  EXPECT_TRUE(scriptId.empty()) << "answered inside the call";
  ASSERT_TRUE(pumpUntil([&] { return !scriptId.empty(); }));
  // The script's line break is logged as a backslash and an n, which keeps one script on one log
  // line.
  EXPECT_TRUE(logHas("script " + viewName() + " " + narrow(scriptId.c_str()) +
                     " window.bridge = 1;\\nready();"));

  // One message as the host sees it: where it came from, its JSON form, and the outcome of asking
  // for it as plain text.
  struct Received {
    std::string source, json, text;
    HRESULT textResult = E_PENDING;
  };
  std::vector<Received> received;
  EventRegistrationToken token{};
  auto* handler = callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                           ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
        Received message;
        LPWSTR value = nullptr;
        args->get_Source(&value);
        message.source = narrow(value);
        ::CoTaskMemFree(value);
        args->get_WebMessageAsJson(&value);
        message.json = narrow(value);
        ::CoTaskMemFree(value);
        // The pointer was just freed. Cleared, it is harmless if the next call fails without
        // writing to it: narrow() gives an empty string and CoTaskMemFree accepts null.
        value = nullptr;
        message.textResult = args->TryGetWebMessageAsString(&value);
        message.text = narrow(value);
        ::CoTaskMemFree(value);
        received.push_back(message);
        // The host answers as the bridge answers a call.
        sender->PostWebMessageAsJson(L"{\"id\":7,\"result\":\"pong\"}");
        return S_OK;
      });
  ASSERT_EQ(core_->add_WebMessageReceived(handler, &token), S_OK);
  handler->Release();

  // No page yet: nothing can post.
  pageDoes(webview2_double::PageAction::PostWebMessage, "{\"early\":true}");
  const auto completed = navigate(url("/page"));
  ASSERT_TRUE(completed.success);
  // 200 is the HTTP status and 34 the length in bytes of the page startServer() serves: 15 for the
  // doctype, 7 and 8 for the title tags, 4 for the word between them.
  EXPECT_TRUE(logHas("document " + viewName() + " " + std::to_string(completed.id) + " 200 34 1 " +
                     url("/page")));

  pageDoes(webview2_double::PageAction::PostWebMessage, "{\"call\":\"ping\",\"id\":7}");
  pageDoes(webview2_double::PageAction::PostWebMessage, "\"say \\\"hi\\\"\\u0021\"");
  // Two, not three: the message posted before there was a page must not reach the handler.
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0].source, url("/page"));
  EXPECT_EQ(received[0].json, "{\"call\":\"ping\",\"id\":7}");
  // An object has a JSON form but no text form, so asking for its text fails while the string
  // message below succeeds.
  EXPECT_EQ(received[0].textResult, E_INVALIDARG);
  EXPECT_EQ(received[1].textResult, S_OK);
  EXPECT_EQ(received[1].text, "say \"hi\"!");
  EXPECT_TRUE(logHas("page-message-dropped " + viewName() + " {\"early\":true}"));
  EXPECT_TRUE(logHas("host-message-json " + viewName() + " {\"id\":7,\"result\":\"pong\"}"));
  // Logged under another tag than the JSON form, so the log shows which of the two calls the host
  // made.
  ASSERT_EQ(core_->PostWebMessageAsString(L"plain"), S_OK);
  EXPECT_TRUE(logHas("host-message-string " + viewName() + " plain"));
}

TEST_F(LoaderDoubleTest, SettingsNewWindowsAndProcessFailures) {
  createWebView();
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(core_->get_Settings(&settings), S_OK);
  // Takes over the getter's reference and gives it back when the test body ends, before TearDown
  // closes the web view.
  const Owned<ICoreWebView2Settings> owned(settings);
  ASSERT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
  ASSERT_EQ(settings->put_AreDefaultContextMenusEnabled(FALSE), S_OK);
  ASSERT_EQ(settings->put_IsZoomControlEnabled(FALSE), S_OK);
  // Starts as TRUE, so a getter that wrote nothing would fail the check.
  BOOL value = TRUE;
  settings->get_AreDevToolsEnabled(&value);
  EXPECT_FALSE(value);
  for (const char* name :
       {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsZoomControlEnabled"}) {
    EXPECT_TRUE(logHas("setting " + viewName() + " " + name + " 0")) << name;
  }

  std::vector<std::string> requested;
  EventRegistrationToken newWindowToken{};
  auto* newWindow = callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        requested.push_back(narrow(uri));
        // Handles https addresses only and leaves the ftp one unhandled, so both outcomes can be
        // read from the log.
        if (requested.back().starts_with("https://")) args->put_Handled(TRUE);
        ::CoTaskMemFree(uri);
        return S_OK;
      });
  ASSERT_EQ(core_->add_NewWindowRequested(newWindow, &newWindowToken), S_OK);
  newWindow->Release();
  pageDoes(webview2_double::PageAction::OpenWindow, "https://example.com/help");
  pageDoes(webview2_double::PageAction::OpenWindow, "ftp://example.com/file");
  // The log lines carry the handler's decision, so they are read after both requests have been
  // through it.
  ASSERT_TRUE(pumpUntil([&] { return requested.size() == 2; }));
  EXPECT_TRUE(logHas("new-window " + viewName() + " handled https://example.com/help"));
  EXPECT_TRUE(logHas("new-window " + viewName() + " unhandled ftp://example.com/file"));

  // A page has to be loaded first. Without one, messages are dropped anyway, and the drop at the
  // end would prove nothing about the failed process.
  ASSERT_TRUE(navigate(url("/page")).success);
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> failures;
  EventRegistrationToken failedToken{};
  auto* failed = callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                          ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        failures.push_back(kind);
        return S_OK;
      });
  ASSERT_EQ(core_->add_ProcessFailed(failed, &failedToken), S_OK);
  failed->Release();
  // The kind of failure is passed as its decimal number, and the handler must receive the same
  // kind.
  pageDoes(webview2_double::PageAction::ProcessFailed,
           std::to_string(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  ASSERT_TRUE(pumpUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0], COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // The page went with its process: it posts nothing more.
  pageDoes(webview2_double::PageAction::PostWebMessage, "{\"after\":true}");
  EXPECT_TRUE(pumpUntil(
      [&] { return logHas("page-message-dropped " + viewName() + " {\"after\":true}"); }));
}

TEST_F(LoaderDoubleTest, ControllerForAWindowThatIsGoneFails) {
  createWebView();
  // Gives a handle that was real and is now stale, which is not the same as passing null.
  const HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
  ::DestroyWindow(gone);
  HRESULT result = E_PENDING;
  auto* done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&](HRESULT error, ICoreWebView2Controller* controller) {
        result = error;
        EXPECT_EQ(controller, nullptr);
        return S_OK;
      });
  // The request itself is accepted. The bad window is reported only through the handler, with an
  // error code and no controller.
  ASSERT_EQ(environment_->CreateCoreWebView2Controller(gone, done), S_OK);
  done->Release();
  ASSERT_TRUE(pumpUntil([&] { return result != E_PENDING; }));
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
}

// One environment for the process, a window thread per web view: the controller comes on the
// thread that asked for it, in a window of that thread.
TEST_F(LoaderDoubleTest, ControllerComesOnTheThreadThatAskedForIt) {
  createWebView();
  HRESULT result = E_PENDING;
  DWORD answeredOn = 0;
  DWORD viewThread = 0;
  DWORD windowThread = 0;
  // The thread is joined before anything is checked, so the plain variables it writes need no
  // lock. It enters its own apartment and runs its own message loop, because answers come only to
  // a thread that dispatches messages.
  std::thread([&] {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    windowThread = ::GetCurrentThreadId();
    // Created on this thread, which makes this thread the owner of the parent window.
    const HWND parent = ::CreateWindowExW(0, L"STATIC", L"second", WS_POPUP, 0, 0, 200, 100,
                                          nullptr, nullptr, nullptr, nullptr);
    auto* done = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                          ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](HRESULT error, ICoreWebView2Controller* controller) {
          result = error;
          answeredOn = ::GetCurrentThreadId();
          // Looked up inside the callback, because the Close below destroys the view and there
          // would be nothing left to ask.
          const HWND view =
              ::FindWindowExW(parent, nullptr, webview2_double::kViewWindowClass, nullptr);
          viewThread = ::GetWindowThreadProcessId(view, nullptr);
          // No reference is taken, so the controller has to be closed while the callback still has
          // it.
          if (controller) controller->Close();
          return S_OK;
        });
    // The return value is not checked here: if the call failed, the result would stay E_PENDING
    // and the check after the join would report it.
    environment_->CreateCoreWebView2Controller(parent, done);
    done->Release();
    pumpUntil([&] { return result != E_PENDING; });
    ::DestroyWindow(parent);
    ::CoUninitialize();
  }).join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(answeredOn, windowThread);
  EXPECT_EQ(viewThread, windowThread);
}

// A thread in the multithreaded apartment cannot host the engine.
TEST_F(LoaderDoubleTest, MultithreadedApartmentIsRefused) {
  HRESULT result = E_PENDING;
  // Needs a thread of its own, because SetUp has already put the test's thread into a
  // single-threaded apartment and that cannot be changed while it lasts.
  std::thread([&] {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto* done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                          ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT error, ICoreWebView2Environment*) {
          result = error;
          return S_OK;
        });
    createEnvironment_(nullptr, wide(temp_.file("mta")).c_str(), nullptr, done);
    done->Release();
    // The refusal is awaited through the handler, so this thread runs a message loop too, even
    // though its apartment is the wrong kind.
    pumpUntil([&] { return result != E_PENDING; });
    ::CoUninitialize();
  }).join();
  EXPECT_EQ(result, RPC_E_CHANGED_MODE);
}

// The SDK's own loader with no WebView2 runtime installed: the code it fails with is the one the
// window host names in its log.
TEST(SdkLoader, WithoutRuntimeFailsWithItsCode) {
  // Stands outside the fixture, so COM is set up by hand and neither the double, the server nor a
  // parent window is involved.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const HMODULE loader = loadLoader(VISTEL_BIN_DIR);
  ASSERT_NE(loader, nullptr);
  const auto create =
      exported<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_NE(create, nullptr);
  testing_support::TempDir temp;
  // Keeps its E_PENDING unless the handler runs, which is how the last check can tell that it was
  // not called.
  HRESULT answered = E_PENDING;
  auto* done = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                        ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT error, ICoreWebView2Environment* environment) {
        answered = error;
        EXPECT_EQ(environment, nullptr);
        return S_OK;
      });
  // The outcome depends on the machine: the expected code appears only where no runtime is
  // installed.
  const HRESULT returned = create(nullptr, wide(temp.file("data")).c_str(), nullptr, done);
  done->Release();
  // Puts the code into the test output, so an unexpected value can be compared with the one in the
  // host's log.
  std::printf("CreateCoreWebView2EnvironmentWithOptions without a runtime: 0x%08lx\n",
              static_cast<unsigned long>(returned));
  // It fails in the call itself, and its handler is never called.
  EXPECT_EQ(returned, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(answered, E_PENDING);
  ::CoUninitialize();
}

}  // namespace
