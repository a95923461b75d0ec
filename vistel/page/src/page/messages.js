// What the relay sends: picture and audio bytes, and the catalogue of JSON text messages.
import { localText, setLocale } from '../lib/i18n.js';
import { matchesRemote } from '../lib/remote.js';
import { checkRelayText } from '../lib/relaySchema.js';
import { applyTheme } from '../lib/theme.js';
import { cancelPendingOverlay, enterTakenOver, hasPendingOverlay, hideOverlay, startPendingOverlay } from './overlays.js';
import { applySwitchResult } from './deviceSwitch.js';
import { applyReportedConfig, onAutoQualityChanged, onQualityChanged } from './quality.js';
import { services } from './services.js';
import { state } from './state.js';
import { recordAudio, recordVideo } from './recording.js';
import { decodeH264, drawJpegPreview, onTransitionComplete, requestChangeSize, resetStream } from './stream.js';

const REMOTE_OVERLAY_DELAY_MS = 1500;
const APP_BLOCK_TOAST_MS = 3500;
const SWITCH_TOAST_MS = 2000;
const AUDIO_TAGS = new Set([0xa1, 0xa2, 0xa3]);
const WHILE_TAKEN_OVER = new Set(['projection_taken_over', 'switch_result', 'switch_toast']);
const REASON_TEXT = { connect_timeout: 'connectionTimeout', read_error: 'serviceUnavailable', retry_failed: 'retryFailed' };

export function handleBinary(buffer) {
  if (state.takenOver) return;
  const bytes = new Uint8Array(buffer);
  if (bytes.length > 1 && AUDIO_TAGS.has(bytes[0])) {
    recordAudio(bytes[0], bytes.subarray(1));
    if (services.isPlayingAudio()) services.feedAudio(bytes[0], bytes.subarray(1));
    return;
  }
  state.deviceOffline = false;
  if (bytes.length > 2 && bytes[0] === 0xff && bytes[1] === 0xd8) {
    if (!state.h264Active) drawJpegPreview(buffer);
    return;
  }
  if (state.disconnected || hasPendingOverlay()) {
    cancelPendingOverlay();
    hideOverlay();
  }
  if (!state.h264Active) {
    state.h264Active = true;
    requestChangeSize();
  }
  recordVideo(bytes);
  // The bytes move to the video engine; nothing here reads them again.
  decodeH264(buffer);
}

const from = (msg) => (msg.payload && typeof msg.payload === 'object' ? msg.payload : msg);
const present = (v) => v !== undefined && v !== null && v !== '';
const isCurrentSerial = (serial) => !present(serial) || serial === state.serial;
const remoteOk = (address) => !present(address) || matchesRemote(state.remoteURL, address);

/** The playback filter: a message about another playback than ours is stale. */
function stalePlayback(m) {
  const id = m.playSessionId;
  return present(id) && state.playSessionId !== '' && String(id) !== state.playSessionId;
}

function showDeviceRecovering() {
  state.deviceOffline = false;
  state.disconnected = true;
  state.disconnectReason = 'reconnecting';
  state.reconnecting = true;
}

const handlers = {
  locale: (msg) => setLocale(msg.locale ?? 'zh-CN'),

  control_clipboard_response: (msg) => {
    const p = msg.payload ?? {};
    // Clipboard contents never reach the log; only their size.
    console.log('[Vistel] control_clipboard_response serial=', msg.serial ?? p.serial, 'length=', String(p.text ?? '').length);
  },

  control_focus_event: (msg) => {
    const p = msg.payload ?? {};
    console.log('[Vistel] control_focus_event serial=', msg.serial ?? p.serial, 'focused=', p.focused, 'package=', p.package_name);
  },

  app_block_notice: (msg) => {
    const p = msg.payload ?? {};
    if (p.status !== 'blocked') return;
    if ((p.serial ?? msg.serial) !== state.serial) return;
    if (state.localKey && p.local_key !== state.localKey) return;
    if (!matchesRemote(state.remoteURL, p.ws_url ?? msg.ws_url ?? '')) return;
    services.showToast(localText('appBlocked', { name: p.name || p.package || '' }), APP_BLOCK_TOAST_MS);
  },

  transition_complete: () => onTransitionComplete(),

  projection_route_failed: (msg) => {
    if (msg.serial === state.serial && msg.lease_id === state.lease) services.showToast(localText('routeSwitchFailed'));
  },

  vistel_video_ready: (msg) => {
    const m = from(msg);
    if (present(m.serial) && m.serial !== state.serial) return;
    if (typeof m.swap_pending === 'boolean') state.swapPending = m.swap_pending;
    state.playSessionId = m.playSessionId == null ? '' : String(m.playSessionId);
  },

  switch_result: (msg) => {
    if (!msg.ok) return;
    if (present(msg.window_id) && msg.window_id !== state.windowID) return;
    applySwitchResult(msg);
  },

  remark_updated: (msg) => {
    if (msg.serial !== state.serial || !matchesRemote(state.remoteURL, msg.ws_url ?? '')) return;
    state.remark = msg.remark == null ? '' : String(msg.remark);
  },

  stream_created: (msg) => {
    const p = msg.payload ?? {};
    const id = typeof p.streamId === 'number' ? p.streamId.toString(16) : '??';
    console.log('[Vistel] stream_created:', p.serial, 'streamId=0x' + id);
  },

  switch_toast: (msg) => services.showToast(String(msg.message ?? ''), SWITCH_TOAST_MS),

  plugin_changed: () => services.requestPluginList(),

  quality_changed: (msg) => onQualityChanged(msg),

  auto_quality_changed: (msg) => onAutoQualityChanged(msg),

  vistel_video_config: (msg) => {
    const m = from(msg);
    if (stalePlayback(m)) return;
    if (present(m.serial) && m.serial !== state.serial) return;
    applyReportedConfig(m, true);
  },

  vistel_media_reconnect: (msg) => {
    const m = from(msg);
    if (stalePlayback(m) || !isCurrentSerial(m.serial) || !remoteOk(m.ws_url)) return;
    resetStream();
    state.reconnecting = true;
  },

  vistel_device_online: (msg) => {
    const m = from(msg);
    if (stalePlayback(m) || !isCurrentSerial(m.serial)) return;
    showDeviceRecovering();
  },

  vistel_recovery_ready: (msg) => {
    const m = from(msg);
    if (stalePlayback(m) || !isCurrentSerial(m.serial)) return;
    resetStream();
    showDeviceRecovering();
  },

  remote_disconnected: (msg) => {
    if (!matchesRemote(state.remoteURL, msg.ws_url ?? '')) return;
    console.log('[Vistel] 收到 remote_disconnected:', msg.ws_url, msg.reason);
    state.serverAddress = '';
    const reason = msg.reason;
    startPendingOverlay(REMOTE_OVERLAY_DELAY_MS, () => {
      state.disconnected = true;
      state.disconnectReason = REASON_TEXT[reason] ?? 'connectionInterrupted';
      state.reconnecting = reason !== 'retry_failed';
    });
    resetStream();
    state.reconnecting = true;
  },

  remote_reconnected: (msg) => {
    if (!matchesRemote(state.remoteURL, msg.ws_url ?? '')) return;
    console.log('[Vistel] 收到 remote_reconnected:', msg.ws_url);
    cancelPendingOverlay();
    hideOverlay();
    resetStream();
    services.runAudioDecision(true);
    services.requestPluginList();
  },

  projection_taken_over: (msg) => {
    const p = msg.payload ?? {};
    const serial = msg.serial ?? p.serial;
    const address = msg.ws_url ?? p.ws_url;
    const projection = msg.projection_id ?? p.projectionId;
    if (present(serial) && serial !== state.serial) return;
    if (present(address) && !matchesRemote(state.remoteURL, address)) return;
    if (present(projection) && projection !== state.projectionId) return;
    enterTakenOver();
  },

  vistel_video_closed: (msg) => {
    if (state.takenOver || !isCurrentSerial(msg.serial) || !remoteOk(msg.ws_url)) return;
    console.log('[Vistel] 收到 vistel_video_closed:', msg.serial);
    cancelPendingOverlay();
    resetStream();
    state.disconnected = true;
    state.disconnectReason = 'videoClosed';
    state.reconnecting = true;
  },

  swap_devices: (msg) => {
    state.swapList = Array.isArray(msg.devices) ? msg.devices : [];
  },

  device_swap_state: (msg) => {
    const m = from(msg);
    if (m.serial !== state.serial || !matchesRemote(state.remoteURL, msg.ws_url ?? '')) return;
    state.swapPending = m.swap_pending === true;
  },

  device_status: (msg) => {
    const m = from(msg);
    if (m.serial !== state.serial) return;
    state.deviceOffline = m.online === false;
  },

  projection_network_test_updated: (msg) => services.applyNetworkTestConfig(msg.config),

  group_ctrl: (msg) => services.applyGroupControl(msg),

  projection_routes: (msg) => services.showProjectionRoutes(msg),

  remote_latency: (msg) => services.applyRemoteLatency(msg),

  btn_config_update: (msg) => services.applyRelayButtonConfig(msg),

  plugin_list_resp: (msg) => services.showPluginList(msg),

  plugin_result: (msg) => services.showPluginResult(msg),
};

export function handleText(textData) {
  // Checked against the protocol's members before anything reads it; a refused message is logged.
  const msg = checkRelayText(textData);
  if (!msg) return;
  try {
    if (msg.type === 'theme') {
      applyTheme(msg.theme, msg.variables);
      return;
    }
    if (state.takenOver && !WHILE_TAKEN_OVER.has(msg.type)) return;
    const handler = Object.hasOwn(handlers, msg.type) ? handlers[msg.type] : null;
    handler?.(msg);
  } catch (e) {
    console.warn('[Vistel] 消息处理失败:', e);
  }
}
