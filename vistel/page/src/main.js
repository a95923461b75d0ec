import { createApp } from 'vue';
import App from './App.vue';
import { prepareDocument } from './page/boot.js';
import { installFeatures } from './page/features.js';

// Benchmark builds only; the condition is a build-time constant, so other builds drop the probe.
if (import.meta.env.VITE_PAINT_PROBE === '1') (await import('./probe/paintProbe.js')).installPaintProbe();

installFeatures();
prepareDocument();
createApp(App).mount('#app');
