import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.js';

// Two projects: logic and components under happy-dom, and the built page in a real chromium.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      projects: [
        {
          extends: true,
          test: { name: 'unit', environment: 'happy-dom', include: ['tests/unit/**/*.test.js'] },
        },
        {
          test: {
            name: 'browser',
            environment: 'node',
            include: ['tests/browser/**/*.test.js'],
            globalSetup: ['tests/browser/globalSetup.js'],
            setupFiles: ['tests/browser/setup.js'],
            testTimeout: 60000,
            hookTimeout: 60000,
            fileParallelism: false,
          },
        },
      ],
    },
  }),
);
