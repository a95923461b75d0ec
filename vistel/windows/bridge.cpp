// The page's native functions as a table: one row per function with its name, argument types
// and handler. Every handler runs on its window's thread, one call at a time.
#include "vistel/windows/bridge.h"

#include <thread>

#include "base/log.h"
#include "platform/clipboard.h"
#include "platform/window_ops.h"
#include "platform/work_area.h"
#include "vistel/host/external_url.h"
#include "vistel/host/ipc.h"
#include "vistel/host/recordings.h"
#include "vistel/host/screenshots.h"
#include "vistel/host/settings.h"
#include "vistel/windows/placeholder_name.h"
#include "vistel/windows/show_hide.h"
#include "vistel/windows/window_close.h"
#include "vistel/windows/window_identity.h"

namespace vistel {
namespace {

using platform::ArgType;
using Args = std::vector<base::Json>;
using Reply = base::Result<base::Json>;
using ManagerRef = std::shared_ptr<WindowManager::State>;

constexpr ArgType I = ArgType::Integer;
constexpr ArgType T = ArgType::Text;
constexpr ArgType B = ArgType::Boolean;

// What a handler knows of its window. The manager and the record are held weakly: the web view
// the functions live in must not keep them alive.
struct BridgeWindow {
  std::weak_ptr<WindowManager::State> manager;
  std::weak_ptr<WindowInfo> record;
  platform::NativeHandle handle = 0;
  bool idle = false;
  ShowOnceFn showOnce;
  // The file the page is recording into; closed at the latest when the web view goes.
  std::shared_ptr<WindowRecording> recording = std::make_shared<WindowRecording>();
};

using Handler = Reply (*)(const BridgeWindow& w, const Args& a);

struct BridgeRow {
  const char* name;
  std::vector<ArgType> params;
  Handler handler;
};

Reply none() {
  return base::Json(nullptr);
}

// The record and manager, when both still exist (a call can race the window's end).
struct Context {
  ManagerRef m;
  WindowRef r;
};
std::optional<Context> lockContext(const BridgeWindow& w) {
  auto manager = w.manager.lock();
  auto record = w.record.lock();
  if (!manager || !record) return std::nullopt;
  return Context{manager, record};
}

// A window bound to a device, not a placeholder: only such a window talks to the parent.
bool isDeviceSerial(const std::string& serial) {
  return !serial.empty() && !isPlaceholderName(serial);
}

// A settings save: failures are logged and the page's promise still resolves.
Reply logSaveFailure(const base::Result<void>& saved, const char* failureLog) {
  if (!saved) base::logf(fmt::runtime(failureLog), saved.error().text());
  return none();
}

// ---- Window movement and size.

Reply startDrag(const BridgeWindow& w, const Args&) {
  platform::beginMoveDrag(w.handle);
  return none();
}

Reply restoreAndDrag(const BridgeWindow& w, const Args& a) {
  const int64_t x = a[0].get<int64_t>(), y = a[1].get<int64_t>();
  const int64_t width = a[2].get<int64_t>(), height = a[3].get<int64_t>();
  const int64_t left = x - width / 2;
  const int64_t top = std::max<int64_t>(y - 18, 0);
  platform::moveWindow(w.handle, static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(width), static_cast<int>(height));
  platform::repaintWindow(w.handle);
  platform::beginMoveDrag(w.handle);
  return none();
}

Reply resize(const BridgeWindow& w, const Args& a) {
  platform::moveWindow(w.handle, a[0].get<int>(), a[1].get<int>(), a[2].get<int>(),
                       a[3].get<int>());
  return none();
}

Reply setTopmost(const BridgeWindow& w, const Args& a) {
  platform::setKeepAbove(w.handle, a[0].get<bool>());
  return none();
}

Reply minimize(const BridgeWindow& w, const Args&) {
  platform::minimizeWindow(w.handle);
  return none();
}

Reply getPos(const BridgeWindow& w, const Args&) {
  const auto r = platform::windowRect(w.handle).value_or(platform::ScreenRect{});
  return base::Json{{"x", r.left}, {"y", r.top}, {"w", r.right - r.left}, {"h", r.bottom - r.top}};
}

Reply getWorkArea(const BridgeWindow&, const Args&) {
  const auto area = platform::primaryWorkArea().value_or(platform::ScreenRect{});
  return base::Json{{"w", area.right - area.left}, {"h", area.bottom - area.top}};
}

// ---- Settings files.

Reply getBtnConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().GetBtnConfig());
}

Reply saveBtnConfig(const BridgeWindow&, const Args& a) {
  return logSaveFailure(hostSettings().SaveBtnConfig(a[0].get<std::string>()),
                        "[Window] 保存按钮配置失败: {}");
}

Reply getAudioConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().GetAudioConfigJSON());
}

Reply hasAudioConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().HasAudioConfig());
}

Reply saveAudioConfig(const BridgeWindow&, const Args& a) {
  return logSaveFailure(hostSettings().SaveAudioConfig(a[0].get<std::string>()),
                        "[Window] 保存音频配置失败: {}");
}

Reply getClipboardConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().GetClipboardConfigJSON());
}

Reply hasClipboardConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().HasClipboardConfig());
}

Reply saveClipboardConfig(const BridgeWindow&, const Args& a) {
  return logSaveFailure(hostSettings().SaveClipboardConfig(a[0].get<std::string>()),
                        "[Window] 保存剪贴板配置失败: {}");
}

Reply getAutoInputMethodConfig(const BridgeWindow&, const Args&) {
  return base::Json(hostSettings().GetAutoInputMethodConfigJSON());
}

Reply saveAutoInputMethodConfig(const BridgeWindow&, const Args& a) {
  return logSaveFailure(hostSettings().SaveAutoInputMethodConfig(a[0].get<bool>()),
                        "[Window] 保存自动输入法配置失败: {}");
}

// ---- Desktop helpers.

Reply readPCClipboard(const BridgeWindow&, const Args&) {
  auto text = platform::readClipboardText();
  if (!text) {
    base::logf("[Window] 读 PC 剪贴板失败: {}", text.error().text());
    return base::Json("");
  }
  return base::Json(*text);
}

// The serial a screenshot call means: its own, or the window's current one when empty.
std::string serialOrCurrent(const BridgeWindow& w, const std::string& serial) {
  if (!serial.empty()) return serial;
  auto ctx = lockContext(w);
  return ctx ? copyIdentity(*ctx->m, *ctx->r).Serial : std::string();
}

Reply saveScreenshot(const BridgeWindow& w, const Args& a) {
  const std::string used = serialOrCurrent(w, a[0].get<std::string>());
  if (auto saved = SaveScreenshot(used, a[1].get<std::string>()); !saved) {
    base::logf("[Window] 截图失败: {}", saved.error().text());
  } else {
    base::logf("[Window] 截图已保存: {}", used);
  }
  return none();
}

Reply openScreenshotDir(const BridgeWindow& w, const Args& a) {
  if (auto opened = OpenScreenshotDir(serialOrCurrent(w, a[0].get<std::string>())); !opened) {
    base::logf("[Window] 打开截图目录失败: {}", opened.error().text());
  }
  return none();
}

// ---- Recordings: the page muxes, the host appends its fragments to the file.

Reply startRecording(const BridgeWindow& w, const Args& a) {
  const std::string used = serialOrCurrent(w, a[0].get<std::string>());
  auto started = w.recording->start(used);
  if (!started) {
    base::logf("[Window] 开始录屏失败: {}", started.error().text());
    return base::fail(started.error());
  }
  base::logf("[Window] 开始录屏: {}", started->path);
  // Where the page may post the fragments' bytes instead of their Base64 text.
  return base::Json{{"path", started->path}, {"upload", recordingUploadPath(started->token)}};
}

// A failed write rejects the page's promise: the page ends the recording and says so.
Reply appendRecording(const BridgeWindow& w, const Args& a) {
  if (auto appended = w.recording->append(a[0].get_ref<const std::string&>()); !appended) {
    base::logf("[Window] 写入录屏失败: {}", appended.error().text());
    return base::fail(appended.error());
  }
  return none();
}

Reply stopRecording(const BridgeWindow& w, const Args&) {
  auto path = w.recording->stop();
  if (!path)
    base::logf("[Window] 结束录屏失败: {}", path.error().text());
  else if (!path->empty())
    base::logf("[Window] 录屏已保存: {}", *path);
  return none();
}

Reply openRecordingDir(const BridgeWindow& w, const Args& a) {
  if (auto opened = OpenRecordingDir(serialOrCurrent(w, a[0].get<std::string>())); !opened) {
    base::logf("[Window] 打开录屏目录失败: {}", opened.error().text());
  }
  return none();
}

Reply openExternal(const BridgeWindow&, const Args& a) {
  return base::Json(openExternalURL(a[0].get<std::string>()).has_value());
}

// ---- Page events for the parent: only a device-bound window sends them.

Reply notifyFocus(const BridgeWindow& w, const Args&) {
  auto ctx = lockContext(w);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (isDeviceSerial(id.Serial) && ctx->m->ipc != nullptr) {
    ctx->m->ipc->SendWindowEvent("large_focused", id.WindowID, id.LeaseID, id.Serial);
  }
  return none();
}

Reply openPlugin(const BridgeWindow& w, const Args& a) {
  auto ctx = lockContext(w);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (!isDeviceSerial(id.Serial) || ctx->m->ipc == nullptr) return none();
  auto data = base::parseJson(a[0].get<std::string>());
  if (!data) {
    base::logf("[Window] 解析 UI 插件参数失败: {}", data.error().text());
    return none();
  }
  ctx->m->ipc->SendEventData("plugin_open", id.Serial, base::OrderedJson::parse(data->dump()));
  return none();
}

Reply triggerClipboardSync(const BridgeWindow& w, const Args&) {
  auto ctx = lockContext(w);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (isDeviceSerial(id.Serial) && ctx->m->ipc != nullptr) {
    ctx->m->ipc->SendEvent("trigger_pc_clipboard_sync", id.Serial);
  }
  return none();
}

// ---- The window's own life.

// Closes the window later, from a task of its own: never on the window thread, since the close
// waits and then posts to this very thread.
void closeLater(const Context& ctx, platform::NativeHandle handle) {
  const uint32_t threadId = ctx.r->threadID.load();
  std::thread([timing = ctx.m->timing, handle, threadId] {
    triggerWindowClose(handle, threadId, timing.closeToQuit);
  }).detach();
}

// A bound window is hidden and goes back to the pool; the parent hears "window_closed".
void closeBoundWindow(const Context& ctx, const WindowIdentity& id, platform::NativeHandle handle) {
  if (handle != 0 && platform::isWindow(handle)) platform::hideWindow(handle);
  if (auto hidden = hideWindowOp(ctx.m, id.WindowID, id.LeaseID, BlankFirst::No); !hidden) {
    base::logf("[Window] __goClose Hide 失败: {}", hidden.error().text());
    closeLater(ctx, handle);
    return;
  }
  if (ctx.m->ipc != nullptr) {
    ctx.m->ipc->SendWindowEvent("window_closed", id.WindowID, id.LeaseID, id.Serial);
  }
}

// The page's close button: a bound window returns to the pool, a placeholder is destroyed.
Reply closeFromPage(const BridgeWindow& w, const Args&) {
  auto ctx = lockContext(w);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  base::logf("[Window] __goClose: window_id={} lease={} serial={} placeholder={} hwnd=0x{}",
             id.WindowID, id.LeaseID, id.Serial, id.Placeholder, base::hex(w.handle));
  // Whatever the page managed to write stays a whole file.
  (void)stopRecording(w, {});
  if (isDeviceSerial(id.Serial)) {
    closeBoundWindow(*ctx, id, w.handle);
    return none();
  }
  base::logf("[Window] __goClose: idle 状态，直接销毁");
  closeLater(*ctx, w.handle);
  return none();
}

Reply ready(const BridgeWindow& w, const Args&) {
  if (!w.idle) {
    w.showOnce("前端__goReady");
    return none();
  }
  // A placeholder stays hidden (Show shows it); its page is laid out and painted once out of
  // sight meanwhile, which its first showing would otherwise wait for.
  base::logf("[Window] idle 页面就绪，隐藏预绘制 hwnd=0x{}", base::hex(w.handle));
  platform::prePaintHidden(w.handle);
  return none();
}

// The 30 functions in their fixed order: the recording functions came last.
const std::vector<BridgeRow>& bridgeTable() {
  static const std::vector<BridgeRow> table = {
      {"__goStartDrag", {}, startDrag},
      {"__goRestoreAndDrag", {I, I, I, I}, restoreAndDrag},
      {"__goResize", {I, I, I, I}, resize},
      {"__goSetTopmost", {B}, setTopmost},
      {"__goMinimize", {}, minimize},
      {"__goGetBtnConfig", {}, getBtnConfig},
      {"__goSaveBtnConfig", {T}, saveBtnConfig},
      {"__goGetAudioConfig", {}, getAudioConfig},
      {"__goHasAudioConfig", {}, hasAudioConfig},
      {"__goSaveAudioConfig", {T}, saveAudioConfig},
      {"__goGetClipboardConfig", {}, getClipboardConfig},
      {"__goHasClipboardConfig", {}, hasClipboardConfig},
      {"__goSaveClipboardConfig", {T}, saveClipboardConfig},
      {"__goGetAutoInputMethodConfig", {}, getAutoInputMethodConfig},
      {"__goSaveAutoInputMethodConfig", {B}, saveAutoInputMethodConfig},
      {"__goReadPCClipboard", {}, readPCClipboard},
      {"__goClose", {}, closeFromPage},
      {"__goGetPos", {}, getPos},
      {"__goGetWorkArea", {}, getWorkArea},
      {"__goSaveScreenshot", {T, T}, saveScreenshot},
      {"__goOpenScreenshotDir", {T}, openScreenshotDir},
      {"__goOpenExternalURL", {T}, openExternal},
      {"__goNotifyFocus", {}, notifyFocus},
      {"__goOpenPlugin", {T}, openPlugin},
      {"__goTriggerClipboardSync", {}, triggerClipboardSync},
      {"__goReady", {}, ready},
      {"__goStartRecording", {T}, startRecording},
      {"__goAppendRecording", {T}, appendRecording},
      {"__goStopRecording", {}, stopRecording},
      {"__goOpenRecordingDir", {T}, openRecordingDir},
  };
  return table;
}

}  // namespace

void bindBridge(const ManagerRef& m, const WindowRef& r, platform::WebViewWindow& webview,
                platform::NativeHandle handle, bool idle, ShowOnceFn showOnce) {
  auto window =
      std::make_shared<const BridgeWindow>(BridgeWindow{m, r, handle, idle, std::move(showOnce)});
  for (const auto& row : bridgeTable()) {
    const Handler handler = row.handler;
    auto fn = [window, handler](const Args& a) { return handler(*window, a); };
    if (auto bound = webview.bind(row.name, row.params, fn); !bound) {
      base::logf("[Window] Bind {} 失败: {}", row.name, bound.error().text());
    }
  }
}

}  // namespace vistel
