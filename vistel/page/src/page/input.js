// What the user does on the picture and the keyboard, as control messages: touches (two mirrored
// points with Ctrl), the wheel, Back on the right button, keys, typed and composed text, the
// clipboard in both directions and group control.
import { reactive } from 'vue';
import {
  KEYCODE_BACK,
  KEYCODE_V,
  isAltAlone,
  isBrowserShortcut,
  isPlainCtrl,
  isRecordShortcut,
  lookupKeyCode,
  metaState,
  typedCharacter,
} from '../lib/keymap.js';
import { mapRotation, normalisePoint, touchPoints, wheelSigns } from '../lib/touch.js';
import { audioOnPointerDown } from './audio.js';
import { callBridge } from './bridge.js';
import { toggleRecording } from './recording.js';
import { sendCtrl } from './transport.js';
import { groupPayload, groupTargets, state } from './state.js';

const MOVE_SPACING_MS = 16;
const FLUSH_MS = 50;
const KEY_RELEASE_DELAY_MS = 50;
const ACTION_DOWN = 0;
const ACTION_UP = 1;
const ACTION_MOVE = 2;

/** Drawn by the canvas area: numbered circles in two-finger mode. */
export const touchView = reactive({ markers: [] });

const touch = {
  down: false,
  multi: false,
  pointerId: null,
  lastMove: 0,
  points: [],
  pending: null,
  flushTimer: null,
  canvas: null,
  area: null,
};
// discardComposition: the composition under way when the window moved to another device; its
// text must not reach the new one. releaseTimers: key releases still to send.
const keys = {
  textSent: new Set(),
  ctrlC: false,
  composing: false,
  compositionTimer: null,
  discardComposition: false,
  releaseTimers: new Set(),
};
let hiddenInput = null;

export function attachInput({ canvas, area, input }) {
  touch.canvas = canvas;
  touch.area = area;
  hiddenInput = input;
}

const now = () => performance.now();

function pointsFrom(e) {
  const box = touch.canvas.getBoundingClientRect();
  const p = normalisePoint(e.clientX, e.clientY, box);
  touch.points = touchPoints(p, touch.multi);
  if (touch.multi) {
    const areaBox = touch.area?.getBoundingClientRect() ?? { left: 0, top: 0 };
    touchView.markers = touch.points.map((q) => ({
      left: box.left - areaBox.left + q.x * box.width,
      top: box.top - areaBox.top + q.y * box.height,
    }));
  } else {
    touchView.markers = [];
  }
}

function sendTouch(action, points) {
  points.forEach((p, i) => {
    const { x, y } = mapRotation(p, state.rotation);
    const pointerId = touch.multi ? i : -2;
    sendCtrl({
      type: 'control_touch',
      id: `t-${Math.floor(now())}-${pointerId}`,
      payload: groupPayload({ action, x, y, pointerId }),
    });
  });
}

function flushPending() {
  if (!touch.pending) return;
  const points = touch.pending;
  touch.pending = null;
  sendTouch(ACTION_MOVE, points);
}

export function onPointerDown(e) {
  e.preventDefault();
  if (e.button !== 0 || touch.down || !touch.canvas) return;
  audioOnPointerDown();
  try {
    touch.canvas.setPointerCapture(e.pointerId);
  } catch {
    // synthetic or already gone
  }
  callBridge('__goNotifyFocus')?.catch(() => {});
  console.log('[Vistel] canvas click → hiddenInput.focus()');
  hiddenInput?.focus();
  touch.down = true;
  touch.multi = Boolean(e.ctrlKey);
  touch.pointerId = e.pointerId;
  touch.lastMove = 0;
  touch.pending = null;
  pointsFrom(e);
  clearInterval(touch.flushTimer);
  touch.flushTimer = setInterval(flushPending, FLUSH_MS);
  sendTouch(ACTION_DOWN, touch.points);
}

export function onPointerMove(e) {
  e.preventDefault();
  if (!touch.down) return;
  pointsFrom(e);
  const t = now();
  if (t - touch.lastMove < MOVE_SPACING_MS) {
    touch.pending = touch.points.slice();
    return;
  }
  touch.lastMove = t;
  touch.pending = null;
  sendTouch(ACTION_MOVE, touch.points);
}

function clearPress() {
  clearInterval(touch.flushTimer);
  touch.flushTimer = null;
  touch.down = false;
  touch.multi = false;
  touch.points = [];
  touch.pending = null;
  touchView.markers = [];
  const id = touch.pointerId;
  touch.pointerId = null;
  try {
    if (id !== null && touch.canvas?.hasPointerCapture(id)) touch.canvas.releasePointerCapture(id);
  } catch {
    // released already
  }
}

/** Pointer up, cancel, lost capture, or blur (no event): always ends with an up message. */
export function onPointerEnd(e, preventDefault = true) {
  if (e && preventDefault) e.preventDefault();
  if (!touch.down) return;
  if (e && typeof e.clientX === 'number' && touch.canvas) pointsFrom(e);
  clearInterval(touch.flushTimer);
  touch.flushTimer = null;
  flushPending();
  sendTouch(ACTION_UP, touch.points);
  clearPress();
}

/** A device switch forgets the press and any composed text without telling the new device. */
export function dropInputState() {
  clearPress();
  keys.textSent.clear();
  keys.ctrlC = false;
  clearTimeout(keys.compositionTimer);
  keys.compositionTimer = null;
  keys.discardComposition = keys.composing;
  keys.composing = false;
  if (hiddenInput) hiddenInput.value = '';
}

/** Page tear-down: a press in progress ends with its up message; no timer outlives the page. */
export function endInput() {
  onPointerEnd(null);
  for (const t of keys.releaseTimers) clearTimeout(t);
  keys.releaseTimers.clear();
  dropInputState();
}

export function onWindowBlur() {
  onPointerEnd(null);
  keys.ctrlC = false;
}

export function onWheel(e) {
  e.preventDefault();
  if (!touch.canvas) return;
  const { x, y } = mapRotation(normalisePoint(e.clientX, e.clientY, touch.canvas.getBoundingClientRect()), state.rotation);
  const { h, v } = wheelSigns(e.deltaX, e.deltaY);
  sendCtrl({ type: 'control_scroll', id: `s-${Date.now()}`, payload: groupPayload({ x, y, h, v }) });
}

/** A press and, 50 ms later, the release of an Android key (sidebar buttons, right button). */
export function pressAndroidKey(keyCode) {
  const ms = Date.now();
  sendCtrl({ type: 'control_keycode', id: `k-${ms}`, payload: groupPayload({ action: 0, keyCode }) });
  const timer = setTimeout(() => {
    keys.releaseTimers.delete(timer);
    sendCtrl({ type: 'control_keycode', id: `k2-${ms}`, payload: groupPayload({ action: 1, keyCode }) });
  }, KEY_RELEASE_DELAY_MS);
  keys.releaseTimers.add(timer);
}

export function onContextMenu(e) {
  e.preventDefault();
  pressAndroidKey(KEYCODE_BACK);
}

function sendKey(action, keyCode, meta) {
  sendCtrl({ type: 'control_keycode', id: `k${action}-${Date.now()}`, payload: groupPayload({ action, keyCode, metaState: meta }) });
}

export function sendText(text) {
  if (!text) return;
  console.log('[Vistel] >>> sendText:', text.length);
  sendCtrl({ type: 'control_text', id: `t-${Date.now()}`, payload: groupPayload({ text }) });
}

async function pastePCClipboard() {
  try {
    const text = await callBridge('__goReadPCClipboard');
    if (typeof text !== 'string' || text === '') return;
    console.log('[Vistel] Ctrl+V 直接粘贴(sendText): len=' + text.length);
    sendText(text);
  } catch (e) {
    console.warn('[Vistel] Ctrl+V 粘贴失败', e);
  }
}

const isComposingEvent = (e) => keys.composing || e.isComposing || e.keyCode === 229;

export function onKeyDown(e) {
  console.log('[Vistel] keydown:', e.code, 'composing=' + Boolean(e.isComposing || keys.composing), 'ctrl=' + e.ctrlKey, 'shift=' + e.shiftKey);
  if (e.isComposing || e.keyCode === 229) {
    console.log('[Vistel] keydown 跳过: IME组合中');
    return;
  }
  if (isRecordShortcut(e)) {
    e.preventDefault();
    // Its key-up stays here too, as a typed character's does.
    keys.textSent.add(e.code);
    if (!e.repeat) toggleRecording();
    return;
  }
  if (isBrowserShortcut(e)) {
    console.log('[Vistel] keydown 跳过: 浏览器快捷键');
    return;
  }
  if (e.code === 'Tab' || isAltAlone(e)) {
    e.preventDefault();
    return;
  }
  if (isPlainCtrl(e, 'KeyC')) {
    e.preventDefault();
    if (e.repeat) return;
    keys.ctrlC = true;
    callBridge('__goNotifyFocus')?.catch(() => {});
    sendCtrl({
      type: 'control_get_clipboard',
      id: `clip-copy-${Math.floor(now())}`,
      payload: { serial: state.serial, local_key: state.localKey, seq: 1 },
    });
    return;
  }
  if (isPlainCtrl(e, 'KeyV')) {
    e.preventDefault();
    if (state.clipboardSync) {
      console.log('[Vistel] Ctrl+V: 剪贴板同步开启，转发 KeyV+Ctrl 给设备');
      sendKey(0, KEYCODE_V, metaState(e));
    } else {
      console.log('[Vistel] Ctrl+V: 剪贴板同步关闭，直接粘贴 PC 剪贴板');
      pastePCClipboard();
    }
    return;
  }
  const ch = typedCharacter(e);
  if (ch !== null) {
    e.preventDefault();
    keys.textSent.add(e.code);
    sendText(ch);
    return;
  }
  const keyCode = lookupKeyCode(e.code, e.key);
  if (keyCode === undefined) {
    console.warn('[Vistel] 未映射的按键:', e.code);
    return;
  }
  e.preventDefault();
  const meta = metaState(e);
  console.log('[Vistel] 发送 keycode DOWN:', keyCode, 'metaState:', meta);
  sendKey(0, keyCode, meta);
}

export function onKeyUp(e) {
  console.log('[Vistel] keyup:', e.code);
  if (keys.textSent.has(e.code)) {
    keys.textSent.delete(e.code);
    e.preventDefault();
    return;
  }
  if (e.code === 'KeyC' && keys.ctrlC) {
    e.preventDefault();
    keys.ctrlC = false;
    return;
  }
  if (isComposingEvent(e) || isBrowserShortcut(e)) return;
  if (e.code === 'Tab' || isAltAlone(e)) {
    e.preventDefault();
    return;
  }
  if (isPlainCtrl(e, 'KeyV')) {
    e.preventDefault();
    if (state.clipboardSync) sendKey(1, KEYCODE_V, metaState(e));
    return;
  }
  const keyCode = lookupKeyCode(e.code, e.key);
  if (keyCode === undefined) return;
  e.preventDefault();
  const meta = metaState(e);
  console.log('[Vistel] 发送 keycode UP:', keyCode, 'metaState:', meta);
  sendKey(1, keyCode, meta);
}

function takeInputText(fallback) {
  const text = hiddenInput?.value || fallback || '';
  if (hiddenInput) hiddenInput.value = '';
  return text;
}

export function onInput(e) {
  if (keys.composing || e.isComposing) return;
  clearTimeout(keys.compositionTimer);
  keys.compositionTimer = null;
  sendText(takeInputText(e.data));
}

export function onCompositionStart() {
  console.log('[Vistel] compositionstart');
  clearTimeout(keys.compositionTimer);
  keys.compositionTimer = null;
  keys.composing = true;
  keys.discardComposition = false;
}

export function onCompositionEnd(e) {
  const data = e.data ?? '';
  console.log('[Vistel] compositionend data:', data.length);
  keys.composing = false;
  if (keys.discardComposition) {
    keys.discardComposition = false;
    if (hiddenInput) hiddenInput.value = '';
    return;
  }
  const remembered = hiddenInput?.value || data;
  clearTimeout(keys.compositionTimer);
  keys.compositionTimer = setTimeout(() => {
    keys.compositionTimer = null;
    if (keys.composing) return;
    sendText(takeInputText(remembered));
  }, 0);
}

export function setClipboardSync(on) {
  state.clipboardSync = on;
  callBridge('__goSaveClipboardConfig', JSON.stringify({ pc_to_device: on }))?.catch(() => {});
  console.log('[Vistel] 剪贴板同步开关:', on ? '开启' : '关闭');
}

export function setAutoInputMethod(on) {
  state.autoInputMethod = on;
  state.autoInputMethodUserOwned = true;
  callBridge('__goSaveAutoInputMethodConfig', on)?.catch(() => {});
}

export function toggleGroupControl() {
  const enabled = !state.groupControl.enabled;
  state.groupControl = { ...state.groupControl, enabled };
  const targets = groupTargets.value;
  console.log('[Vistel] 群控' + (enabled ? '开启' : '关闭') + '，目标设备: ' + (enabled ? targets.join(',') : state.serial));
  sendCtrl({ type: 'group_ctrl', enabled, serials: targets });
}

/** The relay's group state (the screen wall changed it). */
export function applyGroupControl(msg) {
  const enabled = Boolean(msg.enabled);
  const serials = Array.isArray(msg.serials) ? msg.serials.slice() : state.groupControl.serials;
  state.groupControl = { enabled, serials };
  console.log('[Vistel] 屏幕墙群控同步: ' + (enabled ? '开启' : '关闭') + ', 设备: ' + serials.join(','));
}
