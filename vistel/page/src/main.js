import { createApp } from 'vue';
import App from './App.vue';
import { prepareDocument } from './page/boot.js';
import { installFeatures } from './page/features.js';

installFeatures();
prepareDocument();
createApp(App).mount('#app');
