// Moving this window to another device (or back to the pool) on the existing connection.
import { localText } from '../lib/i18n.js';
import { isPlaceholderSerial } from '../lib/displayName.js';
import { setRelayQuery } from '../lib/remote.js';
import { cancelPendingOverlay, hideOverlay } from './overlays.js';
import { fetchParams } from './params.js';
import { services } from './services.js';
import { newProjectionId, state } from './state.js';
import { expectPicture, resetStream } from './stream.js';

const text = (v) => (v == null ? '' : String(v));
const screenSide = (v) => typeof v === 'number' && v >= 1 && v <= 32768;

/** Forgets everything about the device shown so far. */
function resetDeviceView() {
  state.deviceScreenSize = null;
  cancelPendingOverlay();
  hideOverlay();
  state.retrying = false;
  state.deviceOffline = false;
  state.latencyMs = -1;
  state.serverAddress = '';
  state.actualVideoConfig = { ...state.actualVideoConfig, automatic: false };
  state.rotation = 0;
  state.qualityMenuOpen = false;
  services.closePopups();
  services.clearPluginList();
  services.dropInputState();
  resetStream();
}

export async function applySwitchResult(msg) {
  state.serverAddress = '';
  state.takenOver = false;
  const serial = text(msg.serial);
  const remote = text(msg.ws_url);
  const lease = text(msg.lease_id);
  if (serial === state.serial && remote === state.remoteURL && (!lease || lease === state.lease) && state.h264Active) {
    state.localKey = text(msg.local_key);
    state.remark = text(msg.remark);
    return;
  }
  const oldSerial = state.serial;
  console.log('[Vistel] 切换结果:', serial, 'localKey:', text(msg.local_key), 'oldSerial:', oldSerial);
  state.projectionId = msg.projection_id ? String(msg.projection_id) : newProjectionId();
  if (serial !== oldSerial) services.stopAudio(oldSerial);
  services.muteUntilReady();
  if (isPlaceholderSerial(serial)) services.markClosingForAudio();

  resetDeviceView();

  if (lease) state.lease = lease;
  state.serial = serial;
  state.localKey = text(msg.local_key);
  state.remark = text(msg.remark);
  state.remoteURL = remote;

  if (screenSide(msg.screen_width) && screenSide(msg.screen_height)) {
    state.deviceScreenSize = { width: msg.screen_width, height: msg.screen_height };
    state.videoSize = { width: msg.screen_width, height: msg.screen_height };
    expectPicture(msg.screen_width, msg.screen_height);
    if (!msg.initial_sized) services.fitWindowToVideo();
  }
  services.clearRoutes();
  state.relayURL = setRelayQuery(state.relayURL, {
    window_id: state.windowID,
    lease_id: state.lease,
    serial: state.serial,
    local_key: state.localKey,
  });
  services.requestPluginList();

  if (isPlaceholderSerial(serial)) return;
  await fetchParams();
  if (state.serial !== serial || state.remoteURL !== remote) return;
  services.takeAudioFocus(globalThis.__vistelAudioFocus);
  services.runAudioDecision(true);
  services.showToast(localText('switchedTo', { device: state.localKey || state.serial }));
}
