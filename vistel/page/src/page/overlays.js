// What the picture area shows about the connection: the disconnect overlay with its reason, the
// relay's grace period before it, and the taken-over state.
import { translate } from '../lib/i18n.js';
import { services } from './services.js';
import { state } from './state.js';
import { resetStream } from './stream.js';

let pendingOverlayTimer = null;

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

/** reason: a text key, so the shown text follows a language change. */
export function showDisconnected(reason = 'connectionInterrupted') {
  cancelPendingOverlay();
  resetStream();
  state.disconnected = true;
  state.disconnectReason = reason;
  state.reconnecting = true;
}

/** The text shown for the stored reason, in the current language. */
export function disconnectText() {
  return state.disconnectReason ? translate(state.disconnectReason) : '';
}

/** Enters the taken-over state: nothing but a user-requested reconnect leaves it (the connection
 * makes no reconnect of its own while it lasts). */
export function enterTakenOver() {
  state.takenOver = true;
  state.retrying = false;
  cancelPendingOverlay();
  resetStream();
  state.audioEnabled = false;
  services.runAudioDecision(false);
  state.disconnected = true;
  state.disconnectReason = 'takenDescription';
  state.reconnecting = false;
}
