import { createApp } from 'vue';
import App from './App.vue';
import { prepareDocument } from './page/boot.js';

prepareDocument();
createApp(App).mount('#app');
