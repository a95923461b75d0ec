// The messages a broken or hostile relay could send, for the tests in chromium and in vistel's
// window, and the check that everything the page sent back keeps its documented types.
import { expect } from 'vitest';
import { PAGE_MESSAGES, outgoingProblem } from '../../src/lib/relaySchema.js';

const MB = 1024 * 1024;

export const plugin = (over) => ({ id: 1, name: 'Reboot', enabled: 1, show_in_vistel: 1, ...over });
export const bigVariables = Object.fromEntries(Array.from({ length: 50000 }, (_, i) => [`--v${i}`, `${i}px`]));

/**
 * [what, text or message, log line the page writes for it, check in the page after it (optional)].
 * Addresses in theme values point at the relay's own port, so a fetch would be seen there.
 */
export function hostileCases(relayPort) {
  const at = `http://127.0.0.1:${relayPort}`;
  return [
    ['nested quality_changed', { type: 'quality_changed', presetName: { a: 1 }, maxSize: { v: 920 }, fps: [30], bitrate: {} }, 'refused: quality_changed'],
    ['quality_changed with strings', { type: 'quality_changed', presetName: 'hd', maxSize: '920', fps: '30', bitrate: '2000000' }, 'refused: quality_changed'],
    ['switch_result with ok as a string', { type: 'switch_result', ok: 'false', window_id: 'w-1', lease_id: 'stolen', serial: 'DEV9' }, 'refused: switch_result'],
    ['8 MB remark_updated', { type: 'remark_updated', serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device', remark: 'r'.repeat(8 * MB) }, 'refused: remark_updated: longer than'],
    ['16 MB switch_toast', { type: 'switch_toast', message: 't'.repeat(16 * MB) }, 'refused: switch_toast: longer than'],
    ['50,000 theme variables', { type: 'theme', theme: 'dark', variables: bigVariables }, 'refused: theme'],
    ['long switch_toast', { type: 'switch_toast', message: 'x'.repeat(100000) }, 'refused: switch_toast'],
    ['text that is not JSON', '{"type":"quality_changed","maxSize":', 'refused: (no type): not JSON'],
    ['a plugin_list_resp payload that is a string', { type: 'plugin_list_resp', payload: 'plugins' }, 'refused: plugin_list_resp'],
    ['__proto__ members', '{"type":"device_status","__proto__":{"online":false},"serial":{"__proto__":1}}', 'refused: device_status'],
    [
      'theme values that load addresses',
      {
        type: 'theme',
        theme: 'dark',
        variables: {
          '--vt-bg': `url(${at}/a.png)`,
          '--vt-a': `image-set("${at}/b.png" 1x)`,
          '--vt-b': `u\\72l(${at}/c.png)`,
          '--vt-c': `cross-fade(url(${at}/d.png), red)`,
          '--vt-d': `@import "${at}/e.css"`,
          '--vt-ok': '#123456',
        },
      },
      'relay entry skipped: variables.--vt-bg',
      async (v) => {
        const ok = await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--vt-ok'));
        const bad = await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--vt-bg'));
        expect([ok, bad]).toEqual(['#123456', '']);
      },
    ],
  ];
}

/** Every message the page sent fits its documented members, and every type is documented. */
export function expectDocumentedTypes(relay) {
  for (const e of relay.messages()) {
    expect(e.msg, e.raw.slice(0, 200)).not.toBeNull();
    expect(Object.keys(PAGE_MESSAGES), e.raw.slice(0, 200)).toContain(e.type);
    expect(outgoingProblem(e.msg, e.raw), e.raw.slice(0, 200)).toBeNull();
  }
}

