#include "vistel/windows/bridge.h"

#include <thread>

#include "base/log.h"
#include "platform/clipboard.h"
#include "platform/window_ops.h"
#include "platform/work_area.h"
#include "vistel/host/external_url.h"
#include "vistel/host/ipc.h"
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
using ManagerRef = std::shared_ptr<WindowManager::State>;
using WeakManager = std::weak_ptr<WindowManager::State>;
using WeakRecord = std::weak_ptr<WindowInfo>;

constexpr ArgType I = ArgType::Integer;
constexpr ArgType T = ArgType::Text;
constexpr ArgType B = ArgType::Boolean;

struct Entry {
  const char* name;
  std::vector<ArgType> params;
  platform::BoundFunction fn;
};

base::Result<base::Json> none() {
  return base::Json(nullptr);
}

// A settings save: failures are logged and the page's promise still resolves.
platform::BoundFunction saveText(base::Result<void> (SettingsFiles::*save)(const std::string&),
                                 const char* failureLog) {
  return [save, failureLog](const Args& a) {
    if (auto saved = (hostSettings().*save)(a[0].get<std::string>()); !saved) {
      base::logf(fmt::runtime(failureLog), saved.error().text());
    }
    return none();
  };
}

base::Result<base::Json> readClipboard() {
  auto text = platform::readClipboardText();
  if (!text) {
    base::logf("[Window] 读 PC 剪贴板失败: {}", text.error().text());
    return base::Json("");
  }
  return base::Json(*text);
}

// The record and manager, when both still exist (a call can race the window's end).
struct Context {
  ManagerRef m;
  WindowRef r;
};
std::optional<Context> lockContext(const WeakManager& m, const WeakRecord& r) {
  auto manager = m.lock();
  auto record = r.lock();
  if (!manager || !record) return std::nullopt;
  return Context{manager, record};
}

base::Result<base::Json> closeWindow(const WeakManager& weakM, const WeakRecord& weakR,
                                     platform::NativeHandle handle) {
  auto ctx = lockContext(weakM, weakR);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  const uint32_t threadId = ctx->r->threadID.load();
  base::logf("[Window] __goClose: window_id={} lease={} serial={} placeholder={} hwnd=0x{}",
             id.WindowID, id.LeaseID, id.Serial, id.Placeholder, base::hex(handle));
  const auto closeLater = [ctx, handle, threadId] {
    // Never on the window thread: the close waits and then posts to this very thread.
    std::thread([timing = ctx->m->timing, handle, threadId] {
      triggerWindowClose(handle, threadId, timing.closeToQuit);
    }).detach();
  };
  if (!id.Serial.empty() && !isPlaceholderName(id.Serial)) {
    if (handle != 0 && platform::isWindow(handle)) platform::hideWindow(handle);
    auto hidden = hideWindowOp(ctx->m, id.WindowID, id.LeaseID);
    if (!hidden) {
      base::logf("[Window] __goClose Hide 失败: {}", hidden.error().text());
      closeLater();
      return none();
    }
    if (ctx->m->ipc != nullptr) {
      ctx->m->ipc->SendWindowEvent("window_closed", id.WindowID, id.LeaseID, id.Serial);
    }
    return none();
  }
  base::logf("[Window] __goClose: idle 状态，直接销毁");
  closeLater();
  return none();
}

base::Result<base::Json> restoreAndDrag(platform::NativeHandle handle, const Args& a) {
  const int64_t x = a[0].get<int64_t>(), y = a[1].get<int64_t>();
  const int64_t w = a[2].get<int64_t>(), h = a[3].get<int64_t>();
  const int64_t left = x - w / 2;
  const int64_t top = std::max<int64_t>(y - 18, 0);
  platform::moveWindow(handle, static_cast<int>(left), static_cast<int>(top), static_cast<int>(w),
                       static_cast<int>(h));
  platform::repaintWindow(handle);
  platform::beginMoveDrag(handle);
  return none();
}

base::Result<base::Json> getPos(platform::NativeHandle handle) {
  const auto r = platform::windowRect(handle).value_or(platform::ScreenRect{});
  return base::Json{{"x", r.left}, {"y", r.top}, {"w", r.right - r.left}, {"h", r.bottom - r.top}};
}

base::Result<base::Json> getWorkArea() {
  const auto area = platform::primaryWorkArea().value_or(platform::ScreenRect{});
  return base::Json{{"w", area.right - area.left}, {"h", area.bottom - area.top}};
}

// The three page events that only a device-bound window may send.
base::Result<base::Json> notifyFocus(const WeakManager& weakM, const WeakRecord& weakR) {
  auto ctx = lockContext(weakM, weakR);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (!id.Serial.empty() && !isPlaceholderName(id.Serial) && ctx->m->ipc != nullptr) {
    ctx->m->ipc->SendWindowEvent("large_focused", id.WindowID, id.LeaseID, id.Serial);
  }
  return none();
}

base::Result<base::Json> openPlugin(const WeakManager& weakM, const WeakRecord& weakR,
                                    const std::string& json) {
  auto ctx = lockContext(weakM, weakR);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (id.Serial.empty() || isPlaceholderName(id.Serial) || ctx->m->ipc == nullptr) return none();
  auto data = base::parseJson(json);
  if (!data) {
    base::logf("[Window] 解析 UI 插件参数失败: {}", data.error().text());
    return none();
  }
  ctx->m->ipc->SendEventData("plugin_open", id.Serial, base::OrderedJson::parse(data->dump()));
  return none();
}

base::Result<base::Json> triggerClipboardSync(const WeakManager& weakM, const WeakRecord& weakR) {
  auto ctx = lockContext(weakM, weakR);
  if (!ctx) return none();
  const auto id = copyIdentity(*ctx->m, *ctx->r);
  if (!id.Serial.empty() && !isPlaceholderName(id.Serial) && ctx->m->ipc != nullptr) {
    ctx->m->ipc->SendEvent("trigger_pc_clipboard_sync", id.Serial);
  }
  return none();
}

// The serial a screenshot call means: its own, or the window's current one when empty.
std::string serialOrCurrent(const WeakManager& weakM, const WeakRecord& weakR,
                            const std::string& serial) {
  if (!serial.empty()) return serial;
  auto ctx = lockContext(weakM, weakR);
  return ctx ? copyIdentity(*ctx->m, *ctx->r).Serial : std::string();
}

base::Result<base::Json> saveScreenshot(const WeakManager& m, const WeakRecord& r,
                                        const std::string& serial, const std::string& png) {
  const std::string used = serialOrCurrent(m, r, serial);
  if (auto saved = SaveScreenshot(used, png); !saved) {
    base::logf("[Window] 截图失败: {}", saved.error().text());
  } else {
    base::logf("[Window] 截图已保存: {}", used);
  }
  return none();
}

base::Result<base::Json> openScreenshotDir(const WeakManager& m, const WeakRecord& r,
                                           const std::string& serial) {
  if (auto opened = OpenScreenshotDir(serialOrCurrent(m, r, serial)); !opened) {
    base::logf("[Window] 打开截图目录失败: {}", opened.error().text());
  }
  return none();
}

std::vector<Entry> bridgeTable(const ManagerRef& manager, const WindowRef& record,
                               platform::NativeHandle h, bool idle, ShowOnceFn showOnce) {
  WeakManager m = manager;
  WeakRecord r = record;
  return {
      {"__goStartDrag",
       {},
       [h](const Args&) {
         platform::beginMoveDrag(h);
         return none();
       }},
      {"__goRestoreAndDrag", {I, I, I, I}, [h](const Args& a) { return restoreAndDrag(h, a); }},
      {"__goResize",
       {I, I, I, I},
       [h](const Args& a) {
         platform::moveWindow(h, a[0].get<int>(), a[1].get<int>(), a[2].get<int>(),
                              a[3].get<int>());
         return none();
       }},
      {"__goSetTopmost",
       {B},
       [h](const Args& a) {
         platform::setKeepAbove(h, a[0].get<bool>());
         return none();
       }},
      {"__goMinimize",
       {},
       [h](const Args&) {
         platform::minimizeWindow(h);
         return none();
       }},
      {"__goGetBtnConfig",
       {},
       [](const Args&) { return base::Result<base::Json>(hostSettings().GetBtnConfig()); }},
      {"__goSaveBtnConfig",
       {T},
       saveText(&SettingsFiles::SaveBtnConfig, "[Window] 保存按钮配置失败: {}")},
      {"__goGetAudioConfig",
       {},
       [](const Args&) { return base::Result<base::Json>(hostSettings().GetAudioConfigJSON()); }},
      {"__goHasAudioConfig",
       {},
       [](const Args&) { return base::Result<base::Json>(hostSettings().HasAudioConfig()); }},
      {"__goSaveAudioConfig",
       {T},
       saveText(&SettingsFiles::SaveAudioConfig, "[Window] 保存音频配置失败: {}")},
      {"__goGetClipboardConfig",
       {},
       [](const Args&) {
         return base::Result<base::Json>(hostSettings().GetClipboardConfigJSON());
       }},
      {"__goHasClipboardConfig",
       {},
       [](const Args&) { return base::Result<base::Json>(hostSettings().HasClipboardConfig()); }},
      {"__goSaveClipboardConfig",
       {T},
       saveText(&SettingsFiles::SaveClipboardConfig, "[Window] 保存剪贴板配置失败: {}")},
      {"__goGetAutoInputMethodConfig",
       {},
       [](const Args&) {
         return base::Result<base::Json>(hostSettings().GetAutoInputMethodConfigJSON());
       }},
      {"__goSaveAutoInputMethodConfig",
       {B},
       [](const Args& a) {
         if (auto saved = hostSettings().SaveAutoInputMethodConfig(a[0].get<bool>()); !saved) {
           base::logf("[Window] 保存自动输入法配置失败: {}", saved.error().text());
         }
         return none();
       }},
      {"__goReadPCClipboard", {}, [](const Args&) { return readClipboard(); }},
      {"__goClose", {}, [m, r, h](const Args&) { return closeWindow(m, r, h); }},
      {"__goGetPos", {}, [h](const Args&) { return getPos(h); }},
      {"__goGetWorkArea", {}, [](const Args&) { return getWorkArea(); }},
      {"__goSaveScreenshot",
       {T, T},
       [m, r](const Args& a) {
         return saveScreenshot(m, r, a[0].get<std::string>(), a[1].get<std::string>());
       }},
      {"__goOpenScreenshotDir",
       {T},
       [m, r](const Args& a) { return openScreenshotDir(m, r, a[0].get<std::string>()); }},
      {"__goOpenExternalURL",
       {T},
       [](const Args& a) {
         return base::Result<base::Json>(openExternalURL(a[0].get<std::string>()).has_value());
       }},
      {"__goNotifyFocus", {}, [m, r](const Args&) { return notifyFocus(m, r); }},
      {"__goOpenPlugin",
       {T},
       [m, r](const Args& a) { return openPlugin(m, r, a[0].get<std::string>()); }},
      {"__goTriggerClipboardSync", {}, [m, r](const Args&) { return triggerClipboardSync(m, r); }},
      {"__goReady",
       {},
       [idle, showOnce](const Args&) {
         // A placeholder ignores its page's ready report: Show or the reuse fall-back shows it.
         if (!idle) showOnce("前端__goReady");
         return none();
       }},
  };
}

}  // namespace

void bindBridge(const ManagerRef& m, const WindowRef& r, platform::WebViewWindow& webview,
                platform::NativeHandle handle, bool idle, ShowOnceFn showOnce) {
  for (auto& entry : bridgeTable(m, r, handle, idle, std::move(showOnce))) {
    if (auto bound = webview.bind(entry.name, std::move(entry.params), std::move(entry.fn));
        !bound) {
      base::logf("[Window] Bind {} 失败: {}", entry.name, bound.error().text());
    }
  }
}

}  // namespace vistel
