// The socket as a pipe: whether it is open, and the two ways to send on it. Everything may import
// this; it imports nothing of the page but the state. The connection owns the socket's life and
// says what a failed send means.
import { outgoingProblem } from '../lib/relaySchema.js';
import { state, swapBlocked } from './state.js';

const OPEN = 1;
const TRACED = new Set(['control_touch', 'control_keycode', 'control_scroll', 'control_text']);
const SWAP_WITHHELD = new Set(['plugin_execute', 'plugin_ui_submit', 'vistel_upload_request']);

let socket = null;
let onLinkLost = () => {};

/** The connection hands over its current socket (or null) and what to do when sending fails. */
export function setTransportSocket(ws) {
  socket = ws;
}

export function setLinkLostHandler(fn) {
  onLinkLost = fn;
}

export function isOpen() {
  return socket?.readyState === OPEN;
}

/** Straight to the open socket, without the envelope (stream start, options, audio). */
export function sendRaw(message) {
  if (!isOpen()) return false;
  try {
    const json = checkedJson(message);
    if (!json) return false;
    socket.send(json);
    return true;
  } catch (e) {
    console.warn('[Vistel] 发送失败:', e);
    return false;
  }
}

/** The message's JSON text, or null (and a log line) when it does not fit its documented members. */
function checkedJson(message) {
  const json = JSON.stringify(message);
  const problem = outgoingProblem(message, json);
  if (!problem) return json;
  console.warn('[Vistel] message not sent: ' + String(message?.type).slice(0, 64) + ': ' + problem);
  return null;
}

function withheld(type) {
  if (state.takenOver && type !== 'reconnect_vistel') return true;
  if (!swapBlocked.value) return false;
  return (type.startsWith('control_') && type !== 'control_change_size') || SWAP_WITHHELD.has(type);
}

/** A control message in the envelope (window and lease); withheld while taken over or swapping. */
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
      const json = checkedJson({ ...message, window_id: state.windowID, lease_id: state.lease });
      if (json) socket.send(json);
    } catch (e) {
      console.warn('[CtrlTrace] sendCtrl 发送失败:', e);
      onLinkLost({ close: true });
    }
    return;
  }
  console.warn('[CtrlTrace] sendCtrl 无可用链路, ws=' + Boolean(socket), socket?.readyState);
  if (!state.disconnected) onLinkLost({ close: false });
}
