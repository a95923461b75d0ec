// Installs input, sidebar and plugins, audio, routes and latency, and window chrome into the
// services the connection, the stream and the relay's message handlers call.
import { watch } from 'vue';
import { audioServices, closeAudio } from './audio.js';
import { chromeServices } from './chrome.js';
import { applyGroupControl, dropInputState, endInput } from './input.js';
import { routeServices, watchLatencyInputs } from './routes.js';
import { provideServices } from './services.js';
import { sidebar, sidebarServices } from './sidebar.js';
import { state } from './state.js';
import { fitCanvas } from './stream.js';

export function installFeatures() {
  provideServices({
    ...audioServices,
    ...chromeServices,
    ...routeServices,
    ...sidebarServices,
    dropInputState,
    endInput,
    applyGroupControl,
    closeAudio,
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
