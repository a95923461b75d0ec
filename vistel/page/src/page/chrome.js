// The window's own chrome: title-bar drags and double presses, maximise, the border handles that
// keep the picture's aspect, fitting the window to the picture, rotation and sidebar overflow.
import { nextTick, reactive } from 'vue';
import { effectiveAspect, fitRect, resizeRect, sidebarOverflows } from '../lib/windowFit.js';
import { closeAudioForWindowClose } from './audio.js';
import { callBridge } from './bridge.js';
import { recording, stopRecording } from './recording.js';
import { state } from './state.js';
import { blankPicture, fitCanvas } from './stream.js';

const DOUBLE_PRESS_MS = 300;
const DRAG_DELAY_MS = 250;
const DRAG_SLOP_PX = 3;
const FALLBACK_RECT = { x: 0, y: 0, w: 450, h: 800 };

export const chrome = reactive({
  maximised: false,
  saved: { x: 100, y: 100, w: 450, h: 800 },
  fitGeneration: 0,
  topmost: false,
  sidebarOverflow: false,
});

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const validRect = (r) => r && typeof r === 'object' && Number.isFinite(r.w) && Number.isFinite(r.h);

function resize({ x, y, w, h }) {
  return callBridge('__goResize', Math.round(x), Math.round(y), Math.round(w), Math.round(h));
}

// Title bar ---------------------------------------------------------------------------------

const press = { at: 0, x: 0, y: 0, moved: false, timer: null, following: false };

function stopFollowing() {
  press.following = false;
  clearTimeout(press.timer);
  press.timer = null;
  window.removeEventListener('mousemove', onTitleMove);
  window.removeEventListener('mouseup', stopFollowing);
}

function startDrag() {
  if (chrome.maximised) {
    chrome.maximised = false;
    callBridge('__goRestoreAndDrag', Math.round(press.x), Math.round(press.y), chrome.saved.w, chrome.saved.h)?.catch(() => {});
  } else {
    callBridge('__goStartDrag')?.catch(() => {});
  }
}

function onTitleMove(e) {
  if (!press.following || press.moved) return;
  if (Math.abs(e.screenX - press.x) > DRAG_SLOP_PX || Math.abs(e.screenY - press.y) > DRAG_SLOP_PX) {
    press.moved = true;
    stopFollowing();
    startDrag();
  }
}

export function onTitlePress(e) {
  e.preventDefault();
  const t = Date.now();
  if (press.at && t - press.at < DOUBLE_PRESS_MS) {
    stopFollowing();
    press.at = 0;
    toggleMaximise();
    return;
  }
  press.at = t;
  press.x = e.screenX;
  press.y = e.screenY;
  press.moved = false;
  stopFollowing();
  press.following = true;
  window.addEventListener('mousemove', onTitleMove);
  window.addEventListener('mouseup', stopFollowing);
  press.timer = setTimeout(() => {
    const started = press.moved;
    stopFollowing();
    if (!started) {
      press.moved = true;
      startDrag();
    }
  }, DRAG_DELAY_MS);
}

// Maximise, pin, minimise, close --------------------------------------------------------------

/**
 * Goes back to the rect saved when maximising, then fits it to the picture. Returns that rect at
 * once: for a moment the host may still report the maximised size.
 */
function restoreFromMaximised() {
  chrome.maximised = false;
  const saved = { ...chrome.saved };
  (async () => {
    await resize(saved);
    await nextTick();
    fitWindowToVideo(saved);
  })();
  return saved;
}

export async function toggleMaximise() {
  if (chrome.maximised) {
    restoreFromMaximised();
    return;
  }
  const pos = await callBridge('__goGetPos');
  const work = await callBridge('__goGetWorkArea');
  if (!validRect(pos) || !work || !Number.isFinite(work.w) || !Number.isFinite(work.h)) return;
  chrome.saved = { x: pos.x, y: pos.y, w: pos.w, h: pos.h };
  chrome.maximised = true;
  await resize({ x: 0, y: 0, w: work.w, h: work.h });
}

export function toggleTopmost() {
  chrome.topmost = !chrome.topmost;
  callBridge('__goSetTopmost', chrome.topmost)?.catch(() => {});
}

export function minimise() {
  callBridge('__goMinimize')?.catch(() => {});
}

// A recording gets its last fragment written first, unless that takes longer than a close may.
const CLOSE_RECORDING_MS = 2000;

export function closeWindow() {
  closeAudioForWindowClose();
  // The window goes back to the pool: nothing of this device may be seen at its next showing.
  const close = () => blankPicture().then(() => callBridge('__goClose')?.catch(() => {}));
  if (recording.active || recording.saving) stopRecording(CLOSE_RECORDING_MS).then(close);
  else close();
}

// Border handles ------------------------------------------------------------------------------

const drag = { edge: '', x: 0, y: 0, start: null, token: 0 };

function onResizeMove(e) {
  if (!drag.start) return;
  const a = effectiveAspect(state.deviceScreenSize, state.videoSize, state.rotation);
  resize(resizeRect(drag.edge, drag.start, e.screenX - drag.x, e.screenY - drag.y, a))?.catch(() => {});
}

function onResizeUp() {
  drag.start = null;
  drag.token++;
  window.removeEventListener('mousemove', onResizeMove);
  window.removeEventListener('mouseup', onResizeUp);
}

export async function onResizePress(edge, e) {
  e.preventDefault();
  const restoredTo = chrome.maximised ? restoreFromMaximised() : null;
  onResizeUp();
  const token = drag.token;
  Object.assign(drag, { edge, x: e.screenX, y: e.screenY });
  window.addEventListener('mousemove', onResizeMove);
  window.addEventListener('mouseup', onResizeUp);
  let pos = null;
  try {
    pos = restoredTo ?? (await callBridge('__goGetPos'));
  } catch {
    pos = null;
  }
  // A release before the answer has ended this drag already.
  if (token !== drag.token) return;
  drag.start = validRect(pos) && pos.w > 0 ? { x: pos.x, y: pos.y, w: pos.w, h: pos.h } : { ...FALLBACK_RECT };
}

// Fitting ---------------------------------------------------------------------------------------

export function cancelPendingFits() {
  chrome.fitGeneration++;
}

/**
 * Sizes the window to the picture's aspect, keeping its area and centre, inside the work area.
 * `known` is the window's rect when it was just asked for and may not be reported yet.
 */
export async function fitWindowToVideo(known = null) {
  if (chrome.maximised) return;
  const epoch = state.streamEpoch;
  const generation = ++chrome.fitGeneration;
  const a = effectiveAspect(state.deviceScreenSize, state.videoSize, state.rotation);
  const current = () => epoch === state.streamEpoch && generation === chrome.fitGeneration;
  state.canvasHidden = true;
  try {
    if (!a) return;
    const [pos, work] = await Promise.all([known ?? callBridge('__goGetPos'), callBridge('__goGetWorkArea')]);
    if (!validRect(pos) || !work || !Number.isFinite(work.w) || !Number.isFinite(work.h)) return;
    if (!current() || chrome.maximised) return;
    const next = fitRect(pos, work, a);
    if (Math.abs(next.w - pos.w) > 1 || Math.abs(next.h - pos.h) > 1) {
      await resize(next);
      await frame();
    }
    await nextTick();
    if (current()) fitCanvas();
  } catch (e) {
    console.warn('[Vistel] 调整窗口失败，保留当前窗口显示画面', e);
  } finally {
    if (generation === chrome.fitGeneration) state.canvasHidden = false;
  }
}

export async function rotate() {
  state.rotation = (state.rotation + 90) % 360;
  await fitWindowToVideo();
  requestAnimationFrame(() => requestAnimationFrame(() => fitCanvas()));
}

let overflowArea = null;
let shownCount = () => 0;

export function watchSidebarOverflow(area, countShown) {
  overflowArea = area;
  shownCount = countShown;
}

export function recheckSidebarOverflow() {
  const h = overflowArea?.clientHeight ?? 0;
  chrome.sidebarOverflow = sidebarOverflows(h, shownCount());
}

/** Page tear-down: a title-bar press or border drag in progress lets go of the window. */
export function stopChrome() {
  stopFollowing();
  onResizeUp();
  cancelPendingFits();
}

export const chromeServices = { fitWindowToVideo, cancelPendingFits, recheckSidebarOverflow, stopChrome };
