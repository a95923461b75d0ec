// Per-file browser lifecycle and a viewer wrapper that prints the page log when a test fails.
import { afterAll, beforeAll } from 'vitest';
import { launchBrowser, openViewer } from './harness.js';

export function useViewers() {
  let browser;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return async function withViewer(opts, fn) {
    const v = await openViewer(browser, opts);
    try {
      await fn(v);
    } catch (e) {
      console.log(`page log (last lines):\n${v.logs.slice(-80).join('\n')}`);
      throw e;
    } finally {
      await v.close();
    }
  };
}
