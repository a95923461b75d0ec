// The one socket to the relay: connecting and reconnecting, and what its opening and closing do
// to the page. Sending is the transport's; the relay's messages go to their handlers from here.
import { isPlaceholderSerial } from '../lib/displayName.js';
import { replaceRelayPort } from '../lib/remote.js';
import { handleBinary, handleText } from './messages.js';
import { cancelPendingOverlay, hideOverlay, showDisconnected } from './overlays.js';
import { fetchParams } from './params.js';
import { forgetSnapshot, takeSnapshot } from './screenOptions.js';
import { services } from './services.js';
import { newProjectionId, state } from './state.js';
import { resetStream, restartStallCounters, setStallGiveUp } from './stream.js';
import { isOpen, sendCtrl, sendRaw, setLinkLostHandler, setTransportSocket } from './transport.js';

export { isOpen, sendCtrl, sendRaw } from './transport.js';

const CONNECT_GUARD_MS = 10000;
const RECONNECT_DELAY_MS = 2000;
const CONNECTING = 0;
const OPEN = 1;

let socket = null;
let previousSocket = null;
let connectTimer = null;
let reconnectTimer = null;

function setSocket(ws) {
  socket = ws;
  setTransportSocket(ws);
}

export function currentSocket() {
  return socket;
}

// A send that finds no link shows the overlay; one that fails on the socket also closes it.
setLinkLostHandler(({ close }) => {
  showDisconnected();
  if (close) socket?.close();
});

// The watchdog gives up on rebuilding the decoder: the relay reconnects the device.
setStallGiveUp(() => reconnect(false));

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
    setSocket(null);
    showDisconnected();
    scheduleReconnect();
    return;
  }
  setSocket(ws);
  cancelReconnect();
  forgetSnapshot();
  ws.binaryType = 'arraybuffer';
  clearTimeout(connectTimer);
  connectTimer = setTimeout(() => {
    if (ws !== socket || ws.readyState !== CONNECTING) return;
    console.warn('[Vistel] WebSocket 连接超过 10 秒，关闭本次连接并自动重试');
    showDisconnected('connectionTimeout');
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
  setSocket(null);
  state.wsConnected = false;
  state.latencyMs = -1;
  state.serverAddress = '';
  restartStallCounters();
  if (state.disconnectReason !== 'connectionTimeout') showDisconnected();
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
  setSocket(null);
  for (const s of [ws, previousSocket]) {
    if (!s) continue;
    s.onopen = s.onmessage = s.onclose = null;
    s.close();
  }
  previousSocket = null;
}
