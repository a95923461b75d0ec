// The one socket to the relay: connecting and reconnecting, the control-message envelope and the
// overlays that show the connection's condition.
import { translate } from '../lib/i18n.js';
import { isPlaceholderSerial } from '../lib/displayName.js';
import { replaceRelayPort } from '../lib/remote.js';
import { handleBinary, handleText } from './messages.js';
import { fetchParams } from './params.js';
import { forgetSnapshot, takeSnapshot } from './screenOptions.js';
import { services } from './services.js';
import { newProjectionId, state, swapBlocked } from './state.js';
import { resetStream, restartStallCounters } from './stream.js';

const CONNECT_GUARD_MS = 10000;
const RECONNECT_DELAY_MS = 2000;
const CONNECTING = 0;
const OPEN = 1;
const TRACED = new Set(['control_touch', 'control_keycode', 'control_scroll', 'control_text']);
const SWAP_WITHHELD = new Set(['plugin_execute', 'plugin_ui_submit', 'vistel_upload_request']);

let socket = null;
let previousSocket = null;
let connectTimer = null;
let reconnectTimer = null;
let pendingOverlayTimer = null;

export function isOpen() {
  return socket?.readyState === OPEN;
}

export function currentSocket() {
  return socket;
}

/** Straight to the open socket, without the envelope (stream start, options, audio). */
export function sendRaw(message) {
  if (!isOpen()) return false;
  try {
    socket.send(JSON.stringify(message));
    return true;
  } catch (e) {
    console.warn('[Vistel] 发送失败:', e);
    return false;
  }
}

function withheld(type) {
  if (state.takenOver && type !== 'reconnect_vistel') return true;
  if (!swapBlocked.value) return false;
  return (type.startsWith('control_') && type !== 'control_change_size') || SWAP_WITHHELD.has(type);
}

export function sendCtrl(message) {
  const type = String(message?.type ?? '');
  if (withheld(type)) return;
  if (isOpen()) {
    if (TRACED.has(type)) {
      const p = message.payload ?? {};
      console.log(
        '[CtrlTrace] sendCtrl type=' + type,
        'serial=' + state.serial,
        'payload.serial=' + p.serial,
        'sync=' + p.sync,
        'serials=' + JSON.stringify(p.serials),
        'group=' + state.groupControl.enabled,
        'ws=' + socket.readyState,
      );
    }
    try {
      socket.send(JSON.stringify({ ...message, window_id: state.windowID, lease_id: state.lease }));
    } catch (e) {
      console.warn('[CtrlTrace] sendCtrl 发送失败:', e);
      showDisconnected();
      socket?.close();
    }
    return;
  }
  console.warn('[CtrlTrace] sendCtrl 无可用链路, ws=' + Boolean(socket), socket?.readyState);
  if (!state.disconnected) showDisconnected();
}

export function cancelPendingOverlay() {
  clearTimeout(pendingOverlayTimer);
  pendingOverlayTimer = null;
}

export function hasPendingOverlay() {
  return pendingOverlayTimer !== null;
}

/** Runs fn after the relay's grace period unless a picture or a newer state comes first. */
export function startPendingOverlay(ms, fn) {
  cancelPendingOverlay();
  pendingOverlayTimer = setTimeout(() => {
    pendingOverlayTimer = null;
    fn();
  }, ms);
}

export function hideOverlay() {
  state.disconnected = false;
  state.disconnectReason = '';
  state.reconnecting = false;
}

export function showDisconnected(reason = translate('connectionInterrupted')) {
  cancelPendingOverlay();
  resetStream();
  state.disconnected = true;
  state.disconnectReason = reason;
  state.reconnecting = true;
}

export async function refreshRelayPort() {
  try {
    const res = await fetch('/api/ws-port');
    const body = await res.json();
    if (body?.port) state.relayURL = replaceRelayPort(state.relayURL, body.port);
  } catch {
    // keep the address we have
  }
}

function scheduleReconnect() {
  if (state.takenOver) return;
  clearTimeout(reconnectTimer);
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connectWS();
  }, RECONNECT_DELAY_MS);
}

export function cancelReconnect() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

export function connectWS(force = false) {
  if (state.takenOver || !state.relayURL) return;
  if (!force && socket && (socket.readyState === OPEN || socket.readyState === CONNECTING)) return;
  previousSocket = socket;
  if (previousSocket?.readyState === CONNECTING) previousSocket.close();
  let ws;
  try {
    ws = new WebSocket(state.relayURL);
  } catch (e) {
    // No close event will follow a socket that was never made: retry like after a close.
    console.warn('[Vistel] WebSocket 创建失败:', e);
    socket = null;
    showDisconnected();
    scheduleReconnect();
    return;
  }
  socket = ws;
  cancelReconnect();
  forgetSnapshot();
  ws.binaryType = 'arraybuffer';
  clearTimeout(connectTimer);
  connectTimer = setTimeout(() => {
    if (ws !== socket || ws.readyState !== CONNECTING) return;
    console.warn('[Vistel] WebSocket 连接超过 10 秒，关闭本次连接并自动重试');
    showDisconnected(translate('connectionTimeout'));
    ws.close();
  }, CONNECT_GUARD_MS);
  ws.onopen = () => onOpen(ws);
  ws.onmessage = (ev) => {
    if (ws !== socket) return;
    if (typeof ev.data === 'string') handleText(ev.data);
    else handleBinary(ev.data);
  };
  ws.onclose = () => onClose(ws);
}

async function onOpen(ws) {
  if (ws !== socket) {
    ws.close();
    return;
  }
  clearTimeout(connectTimer);
  state.wsConnected = true;
  hideOverlay();
  cancelPendingOverlay();
  resetStream();
  const serial = state.serial;
  const remote = state.remoteURL;
  await fetchParams();
  if (ws !== socket || ws.readyState !== OPEN || serial !== state.serial || remote !== state.remoteURL) return;
  const screenOptions = takeSnapshot();
  if (state.remoteURL) {
    const { maxSize, fps, bitrate } = state.requestedParams;
    sendRaw({
      type: 'start_all_streams',
      projection_id: state.projectionId,
      screenOptions,
      params: { maxSize, fps, bitrate, autoQuality: state.autoQuality },
      devices: [{ serial: state.serial, ws_url: state.remoteURL }],
    });
    services.takeAudioFocus(globalThis.__vistelAudioFocus);
    services.runAudioDecision(true);
    services.requestPluginList();
  } else {
    sendRaw({ type: 'screen_options_update', screenOptions });
  }
}

async function onClose(ws) {
  if (ws !== socket) return;
  clearTimeout(connectTimer);
  if (previousSocket) {
    const prev = previousSocket;
    previousSocket = null;
    prev.onopen = prev.onmessage = prev.onclose = null;
    prev.close();
  }
  socket = null;
  state.wsConnected = false;
  state.latencyMs = -1;
  state.serverAddress = '';
  restartStallCounters();
  if (state.disconnectReason !== translate('connectionTimeout')) showDisconnected();
  await refreshRelayPort();
  if (!socket) scheduleReconnect();
}

export async function reconnect(fresh) {
  if (state.retrying) return;
  if (!fresh && state.takenOver) return;
  try {
    if (fresh) state.projectionId = newProjectionId();
    state.takenOver = false;
    state.deviceOffline = false;
    state.retrying = true;
    cancelPendingOverlay();
    hideOverlay();
    resetStream();
    if (fresh) {
      if (!isOpen()) await refreshRelayPort();
      connectWS(true);
    } else if (isOpen()) {
      if (state.remoteURL && state.serial && !isPlaceholderSerial(state.serial)) {
        sendCtrl({ type: 'reconnect_vistel', serial: state.serial, ws_url: state.remoteURL });
      }
    } else {
      await refreshRelayPort();
      connectWS();
    }
  } finally {
    state.retrying = false;
  }
}

/** Page tear-down: no more reconnects, the socket closed. */
export function closeConnection() {
  clearTimeout(connectTimer);
  cancelReconnect();
  cancelPendingOverlay();
  const ws = socket;
  socket = null;
  for (const s of [ws, previousSocket]) {
    if (!s) continue;
    s.onopen = s.onmessage = s.onclose = null;
    s.close();
  }
  previousSocket = null;
}

/** Enters the taken-over state: nothing but a user-requested reconnect leaves it. */
export function enterTakenOver() {
  state.takenOver = true;
  state.retrying = false;
  cancelPendingOverlay();
  cancelReconnect();
  resetStream();
  state.audioEnabled = false;
  services.runAudioDecision(false);
  state.disconnected = true;
  state.disconnectReason = translate('takenDescription');
  state.reconnecting = false;
}
