// Routes to the device as the relay reports them, the measured latency with its high-latency
// warning, and the network-check page.
import { reactive, watch } from 'vue';
import { localText } from '../lib/i18n.js';
import { HighLatencyDetector, normalizeNetworkTestConfig } from '../lib/routes.js';
import { matchesRemote } from '../lib/remote.js';
import { callBridge, hasBridge } from './bridge.js';
import { isOpen, sendCtrl } from './transport.js';
import { services } from './services.js';
import { state } from './state.js';

const NOTICE_MS = 3000;
const GLOW_MS = 10000;

export const routes = reactive({
  lines: [],
  defaultURL: '',
  selected: 0,
  noticeShown: false,
  checkShown: false,
  glowing: false,
  dialogURL: '',
});

const detector = new HighLatencyDetector();
let noticeTimer = null;
let glowTimer = null;

export function networkTestConfig() {
  return state.networkTestConfig ?? normalizeNetworkTestConfig(null);
}

export function resetLatencyDetector(withCooldown = false) {
  detector.reset(withCooldown);
  clearTimeout(noticeTimer);
  routes.noticeShown = false;
}

/** Page tear-down: the latency notice and the check button's glow stop with it. */
export function stopRoutes() {
  resetLatencyDetector();
  clearTimeout(glowTimer);
  glowTimer = null;
  routes.glowing = false;
}

function hideCheckButton() {
  clearTimeout(glowTimer);
  routes.glowing = false;
  routes.checkShown = false;
}

export function clearRoutes() {
  routes.lines = [];
  routes.defaultURL = '';
  routes.selected = 0;
}

function showProjectionRoutes(msg) {
  if (msg.ws_url !== state.remoteURL || msg.serial !== state.serial) return;
  const data = msg.data && typeof msg.data === 'object' ? msg.data : {};
  routes.lines = Array.isArray(data.lines) ? data.lines : [];
  routes.defaultURL = data.default_url == null ? '' : String(data.default_url);
  routes.selected = Number(msg.selected_id) || 0;
}

function latencyWarning() {
  routes.noticeShown = true;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    routes.noticeShown = false;
  }, NOTICE_MS);
  routes.checkShown = true;
  routes.glowing = true;
  clearTimeout(glowTimer);
  glowTimer = setTimeout(() => {
    routes.glowing = false;
  }, GLOW_MS);
}

function applyRemoteLatency(msg) {
  if (!matchesRemote(state.remoteURL, msg.ws_url ?? '')) return;
  const ms = msg.latency_ms;
  const sample = typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? Math.round(ms) : NaN;
  if (!Number.isNaN(sample)) state.latencyMs = sample;
  state.serverAddress = msg.server_ip == null ? '' : String(msg.server_ip);
  if (document.hidden || !isOpen() || state.disconnected || state.reconnecting || state.deviceOffline || !state.serial) {
    resetLatencyDetector();
    return;
  }
  const c = networkTestConfig();
  if (detector.update(sample, performance.now(), c.threshold_ms, c.duration_seconds * 1000, c.cooldown_seconds * 1000)) {
    latencyWarning();
  }
}

export function selectRoute(id) {
  sendCtrl({ type: 'select_projection_route', route_id: id, ws_url: state.remoteURL, serial: state.serial });
}

export function applyNetworkTestConfig(config) {
  state.networkTestConfig = normalizeNetworkTestConfig(config);
  resetLatencyDetector(true);
}

// Network check -----------------------------------------------------------------------------------

export function openNetworkCheck() {
  const c = networkTestConfig();
  if (!c.url) return;
  if (c.open_mode === 'internal') routes.dialogURL = c.url;
  else openExternally();
}

export function closeNetworkDialog() {
  routes.dialogURL = '';
}

export async function openExternally() {
  const url = routes.dialogURL || networkTestConfig().url;
  routes.dialogURL = '';
  if (!url) return;
  let ok = false;
  try {
    if (hasBridge('__goOpenExternalURL')) ok = (await callBridge('__goOpenExternalURL', url)) !== false;
    else {
      // With noopener the browser hands back no window, so there is nothing to judge by.
      window.open(url, '_blank', 'noopener,noreferrer');
      ok = true;
    }
  } catch {
    ok = false;
  }
  if (!ok) services.showToast(localText('networkTestOpenFailed'));
}

/** Resets the detector whenever what it measures changes. */
export function watchLatencyInputs() {
  watch(
    () => [state.wsConnected, state.disconnected, state.reconnecting, state.deviceOffline, state.takenOver, state.serial, state.remoteURL, routes.selected],
    () => resetLatencyDetector(),
  );
  watch(
    () => [state.serial, state.remoteURL],
    () => hideCheckButton(),
  );
}

export const routeServices = {
  resetLatencyDetector: () => resetLatencyDetector(),
  stopRoutes,
  clearRoutes,
  applyNetworkTestConfig,
  showProjectionRoutes,
  applyRemoteLatency,
};
