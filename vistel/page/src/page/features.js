// Installs input, sidebar and plugins, audio, routes and latency, and window chrome into the
// services the connection and the stream call.
import { watch } from 'vue';
import { audioServices, closeAudio } from './audio.js';
import { chromeServices } from './chrome.js';
import { applyGroupControl, dropInputState } from './input.js';
import { routeServices, watchLatencyInputs } from './routes.js';
import { provideServices } from './services.js';
import { sidebar, sidebarServices } from './sidebar.js';
import { state } from './state.js';
import { fitCanvas } from './stream.js';

const messageHandlers = {
  projection_routes: routeServices.onProjectionRoutes,
  remote_latency: routeServices.onRemoteLatency,
  btn_config_update: sidebarServices.onRelayButtonConfig,
  plugin_list_resp: sidebarServices.onPluginList,
  plugin_result: sidebarServices.onPluginResult,
  group_ctrl: applyGroupControl,
};

export function installFeatures() {
  provideServices({
    ...audioServices,
    ...chromeServices,
    ...routeServices,
    loadBtnConfig: sidebarServices.loadBtnConfig,
    requestPluginList: sidebarServices.requestPluginList,
    clearPluginList: sidebarServices.clearPluginList,
    closePopups: sidebarServices.closePopups,
    applyButtonConfigFromDefaults: sidebarServices.applyButtonConfigFromDefaults,
    dropInputState,
    closeAudio,
    onFeatureMessage(type, msg) {
      messageHandlers[type]?.(msg);
    },
  });
  watchLatencyInputs();
  watch(
    () => [state.buttons, sidebar.plugins],
    () => chromeServices.recheckSidebarOverflow(),
    { deep: true, flush: 'post' },
  );
  // The picture's place follows every rotation once the window has had time to change size.
  watch(
    () => state.rotation,
    () => requestAnimationFrame(() => requestAnimationFrame(() => fitCanvas())),
  );
}
