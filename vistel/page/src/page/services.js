// What the connection and the stream need from the rest of the page: audio, plugins, routes,
// latency, window fitting, input and popups. Each feature installs its own implementation with
// provideServices; until then these defaults keep the page working without the feature.
import { state } from './state.js';
import { sendRaw } from './transport.js';

const TOAST_MS = 2000;
let toastTimer = null;

export const services = {
  /** Shows a transient message (a plain text or a localText) for the given time. */
  showToast(message, ms = TOAST_MS) {
    clearTimeout(toastTimer);
    state.toast = { message, id: Date.now() };
    toastTimer = setTimeout(() => {
      state.toast = null;
    }, ms);
  },
  clearToast() {
    clearTimeout(toastTimer);
    state.toast = null;
  },
  // audio
  takeAudioFocus() {},
  runAudioDecision() {},
  /** Tells the relay to stop sending this device's sound to us. */
  stopAudio(serial) {
    sendRaw({ type: 'audio_stop', id: `as-${Date.now()}`, serial });
  },
  muteUntilReady() {},
  markClosingForAudio() {},
  closeAudio() {},
  isPlayingAudio: () => false,
  handleAudioFocusChanged() {},
  feedAudio() {},
  // sidebar, plugins and popups
  loadBtnConfig: async () => {},
  requestPluginList() {},
  clearPluginList() {},
  closePopups() {},
  stopSidebar() {},
  // input
  dropInputState() {},
  endInput() {},
  // routes and latency
  resetLatencyDetector() {},
  clearRoutes() {},
  stopRoutes() {},
  showProjectionRoutes() {},
  applyRemoteLatency() {},
  // window chrome
  fitWindowToVideo: async () => {},
  cancelPendingFits() {},
  recheckSidebarOverflow() {},
  stopChrome() {},
  // settings, buttons and other features' relay messages
  applyNetworkTestConfig(config) {
    state.networkTestConfig = config;
  },
  applyButtonConfigFromDefaults() {},
  applyRelayButtonConfig() {},
  showPluginList() {},
  showPluginResult() {},
  applyGroupControl() {},
};

export function provideServices(implementations) {
  Object.assign(services, implementations);
}
