// Start-up and tear-down of the page, in the order the host relies on: the socket is already
// opening when __goReady shows the window.
import { nextTick, watch, watchEffect } from 'vue';
import { displayName, windowTitle } from '../lib/displayName.js';
import { detectLanguage, locale, translate } from '../lib/i18n.js';
import { watchPixelRatio } from '../lib/pixelRatio.js';
import { applyTheme, storedTheme } from '../lib/theme.js';
import { callBridge, parseBridgeJson } from './bridge.js';
import { closeConnection, connectWS } from './connection.js';
import { loadParams } from './params.js';
import { watchScreenOptions } from './screenOptions.js';
import { services } from './services.js';
import { state } from './state.js';
import { sendRaw } from './transport.js';
import { evaluateWebCodecs, fitCanvas, initDecoder, stopStream } from './stream.js';

const CLIPBOARD_SYNC_SPACING_MS = 200;

function pad(n, w = 2) {
  return String(n).padStart(w, '0');
}

/** "[hh:mm:ss.mmm] (+Nms) text" */
export function stepLine(startedAt, textValue, now = new Date()) {
  const clock = `${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}.${pad(now.getMilliseconds(), 3)}`;
  return `[${clock}] (+${Math.floor(now.getTime() - startedAt)}ms) ${textValue}`;
}

/** Before mounting: language, and the title that follows it and the device's names. */
export function prepareDocument() {
  locale.value = detectLanguage();
  watchEffect(() => {
    const name = displayName(state);
    document.title = windowTitle(name, translate('title'));
    document.documentElement.setAttribute('lang', locale.value);
  });
  watch(
    () => [state.serial, state.remoteURL],
    () => {
      state.swapPending = false;
    },
    { flush: 'sync' },
  );
  watchScreenOptions();
  evaluateWebCodecs();
}

function logNavigationTiming() {
  const nav = performance.getEntriesByType?.('navigation')?.[0];
  if (nav) {
    const f = (v) => Math.round(v);
    console.log(
      '[navigation]',
      `requestStart=${f(nav.requestStart)}`,
      `responseStart=${f(nav.responseStart)}`,
      `responseEnd=${f(nav.responseEnd)}`,
      `domContentLoadedEventEnd=${f(nav.domContentLoadedEventEnd)}`,
      `loadEventEnd=${f(nav.loadEventEnd)}`,
      `duration=${f(nav.duration)}`,
    );
  }
  console.log('%c Vistel v20260607-2 ', 'background:#7B6CF6;color:#fff;border-radius:4px;padding:2px 6px;');
}

async function readAutoInputMethod() {
  try {
    const saved = parseBridgeJson(await callBridge('__goGetAutoInputMethodConfig'));
    if (saved && typeof saved.enabled === 'boolean') {
      state.autoInputMethod = saved.enabled;
      state.autoInputMethodUserOwned = true;
    }
  } catch {
    // no saved choice
  }
}

// A saved file wins; a saved text that is not JSON counts as no file, so the client's default applies.
async function readAudioSetting() {
  try {
    const saved = (await callBridge('__goHasAudioConfig')) ? parseBridgeJson(await callBridge('__goGetAudioConfig')) : null;
    if (saved) state.audioEnabled = Boolean(saved.enabled);
    else if (typeof state.clientDefaults?.audioEnabled === 'boolean') state.audioEnabled = state.clientDefaults.audioEnabled;
  } catch {
    console.warn('[onMounted] 读取音频配置失败，使用默认值');
  }
}

async function readClipboardSetting() {
  try {
    const saved = (await callBridge('__goHasClipboardConfig')) ? parseBridgeJson(await callBridge('__goGetClipboardConfig')) : null;
    if (saved) state.clipboardSync = saved.pc_to_device !== false;
    else if (typeof state.clientDefaults?.clipboardSync === 'boolean') state.clipboardSync = state.clientDefaults.clipboardSync;
  } catch {
    console.warn('[onMounted] 读取剪贴板配置失败，使用默认值');
  }
}

/**
 * The mount sequence. hooks: { canvasArea, loadBtnConfig, onVisibilityChange, onBlur,
 * onDocumentClick, focusInput, handleAudioFocusChanged }.
 */
export function createLifecycle(hooks) {
  const listeners = [];
  let resizeObserver = null;
  let stopPixelRatioWatch = () => {};
  let lastClipboardSync = -Infinity;
  const listen = (target, type, fn, capture = false) => {
    target.addEventListener(type, fn, capture);
    listeners.push(() => target.removeEventListener(type, fn, capture));
  };

  async function mounted() {
    const startedAt = Date.now();
    const step = (t) => console.log(stepLine(startedAt, t));
    listen(document, 'visibilitychange', () => hooks.onVisibilityChange?.());
    listen(window, 'blur', () => hooks.onBlur?.());
    logNavigationTiming();
    step('[onMounted] step 1: 开始 serial=' + state.serial);
    applyTheme(storedTheme(), null);
    step('[onMounted] step 2: applyTheme 完成');
    await readAutoInputMethod();
    try {
      await loadParams();
      await hooks.loadBtnConfig?.();
      listen(document, 'click', () => hooks.onDocumentClick?.());
      step('[onMounted] step 3: loadBtnConfig 完成');
    } catch (e) {
      console.error(stepLine(startedAt, '[onMounted] step 3: loadBtnConfig 异常'), e);
    }
    try {
      initDecoder();
      step('[onMounted] step 4: initDecoder 完成');
    } catch (e) {
      console.error(stepLine(startedAt, '[onMounted] step 4: initDecoder 异常'), e);
    }
    await readAudioSetting();
    await readClipboardSetting();
    try {
      connectWS();
      step('[onMounted] step 5: connectWS 完成');
    } catch (e) {
      console.error(stepLine(startedAt, '[onMounted] step 5: connectWS 异常'), e);
    }
    try {
      step('[onMounted] step 6: 即将调用 __goReady');
      await callBridge('__goReady');
      step('[onMounted] step 7: __goReady 完成');
    } catch (e) {
      console.error(stepLine(startedAt, '[onMounted] step 7: __goReady 异常'), e);
    }
    await nextTick();
    if (hooks.canvasArea && typeof ResizeObserver !== 'undefined') {
      resizeObserver = new ResizeObserver(() => {
        fitCanvas();
        requestAnimationFrame(() => fitCanvas());
        services.recheckSidebarOverflow();
      });
      resizeObserver.observe(hooks.canvasArea);
    }
    stopPixelRatioWatch = watchPixelRatio(() => fitCanvas());
    services.recheckSidebarOverflow();
    hooks.focusInput?.();
    if (hooks.handleAudioFocusChanged) {
      listen(window, 'vistel-audio-focus', hooks.handleAudioFocusChanged);
      hooks.handleAudioFocusChanged();
    }
    listen(window, 'beforeunload', () => {
      try {
        sendRaw({ type: 'audio_stop', id: `as-${Date.now()}`, serial: state.serial });
      } catch {
        // leaving anyway
      }
    });
    // A press anywhere asks the host to sync the PC clipboard. pointerdown, not mousedown: the
    // picture cancels its pointerdown, and a cancelled pointerdown has no mousedown after it.
    listen(window, 'pointerdown', () => {
      const now = Date.now();
      if (now - lastClipboardSync < CLIPBOARD_SYNC_SPACING_MS) return;
      lastClipboardSync = now;
      callBridge('__goTriggerClipboardSync')?.catch(() => {});
    }, true);
  }

  function unmounted() {
    for (const remove of listeners.splice(0)) remove();
    // A touch in progress ends with its up message while the socket is still there.
    services.endInput();
    services.stopRoutes();
    services.stopSidebar();
    services.stopChrome();
    services.clearToast();
    services.markClosingForAudio();
    try {
      sendRaw({ type: 'audio_stop', id: `as-${Date.now()}`, serial: state.serial });
    } catch {
      // closing anyway
    }
    services.closeAudio();
    closeConnection();
    stopStream();
    resizeObserver?.disconnect();
    resizeObserver = null;
    stopPixelRatioWatch();
    stopPixelRatioWatch = () => {};
  }

  return { mounted, unmounted };
}
