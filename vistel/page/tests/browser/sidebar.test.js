// The sidebar in a real browser: plugin list requests and retries, plugin buttons with hostile
// icons, confirmation and running, the settings popup with its list, options and help.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { SOLID_ICON, hostileIcons, iconPlugins, startCanary } from './hostileIcons.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

const HOSTILE_ICONS = [
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><script>window.__pwned="script"</script><path d="M2 2h20v20H2z" fill="#f00"/></svg>',
  '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=\'onload\'" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" stroke="red" onmouseover="window.__pwned=\'hover\'"/></svg>',
  '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 24 24"><image href="http://ICON_HOST/a.png" width="24" height="24"/><use xlink:href="http://ICON_HOST/b.svg#x"/><a href="javascript:window.__pwned=1"><rect width="5" height="5"/></a></svg>',
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><foreignObject width="24" height="24"><img xmlns="http://www.w3.org/1999/xhtml" src="http://ICON_HOST/c.png" onerror="window.__pwned=\'fo\'"/></foreignObject><style>@import url(http://ICON_HOST/d.css); rect{fill:url(http://ICON_HOST/e.svg#g)}</style><rect width="4" height="4" style="fill:url(http://ICON_HOST/f.svg#g)" fill="url(http://ICON_HOST/g.svg#g)"/></svg>',
];

function plugins(iconHost) {
  const icon = (i) => HOSTILE_ICONS[i].replaceAll('ICON_HOST', iconHost);
  return [
    { id: 1, name: 'Reboot', enabled: 1, show_in_vistel: 1, sort_order: 2, icon: icon(0), confirm_prompt: '{count} devices: {devices}\nsure?' },
    { id: 2, name: 'Panel', vistel_button_name: 'UI', enabled: 1, show_in_vistel: 1, sort_order: 1, icon: icon(1), exec_type: 'ui' },
    { id: 3, name: 'Hidden', enabled: 1, show_in_vistel: 0, icon: icon(2) },
    { id: 4, name: 'Clean', enabled: 1, show_in_vistel: 1, sort_order: 3, icon: icon(3) },
    { id: 5, name: 'Bare', enabled: 1, show_in_vistel: 1, sort_order: 4 },
  ];
}

describe('plugins', () => {
  it('asks until answered, renders icons inertly, confirms and runs plugins', async () => {
    const saved = JSON.stringify([{ id: 'plugin:4', label: 'Clean', visible: true, order: 0 }, { id: 'rotate', label: 'rotate', visible: true, order: 1 }]);
    await withViewer({ clock: true, stream: { auto: false }, bridge: { __goGetBtnConfig: saved } }, async (v) => {
      const fetched = [];
      v.page.on('request', (r) => {
        // The video worker's script comes from a blob: address of the page itself.
        if (!r.url().startsWith(v.server.url) && !r.url().startsWith('blob:')) fetched.push(r.url());
      });
      const first = await v.relay.waitForMessage('plugin_list_req');
      expect(first.msg.payload).toEqual({ type_code: '' });
      expect(first.msg.id).toMatch(/^vistel-plugins-\d+-1$/);
      // The saved plugin button waits for its plugin.
      expect(await v.page.locator('.vt-side-group .vt-side-btn').evaluateAll((els) => els.map((e) => e.dataset.buttonId))).toEqual([
        'rotate', 'switchPrev', 'switchNext', 'screenshot', 'upload', 'record', undefined,
      ]);
      await v.runFor(1499);
      await settle();
      expect(v.relay.messages('plugin_list_req')).toHaveLength(1);
      await v.runFor(1);
      await waitUntil(() => v.relay.messages('plugin_list_req').length === 2, 10000, 'retry');
      const second = v.relay.messages('plugin_list_req')[1].msg;

      // An answer to the old request is ignored; the current one, incomplete, asks again later.
      v.relay.send({ type: 'plugin_list_resp', id: first.msg.id, payload: { plugins: [] } });
      v.relay.send({ type: 'plugin_list_resp', id: second.id, payload: { plugins: plugins(`127.0.0.1:${v.relay.port}`), incomplete: true } });
      await waitUntil(async () => (await v.count('.vt-plugin-btn')) === 4, 10000, 'plugin buttons');
      expect(await v.page.locator('.vt-side-group .vt-side-btn').evaluateAll((els) => els.map((e) => e.dataset.buttonId))).toEqual([
        'plugin:4', 'rotate', 'switchPrev', 'switchNext', 'screenshot', 'upload', 'record', 'plugin:2', 'plugin:1', 'plugin:5', undefined,
      ]);
      const savedText = (await v.bridgeCalls('__goSaveBtnConfig')).at(-1).args[0];
      expect(JSON.parse(savedText).map((e) => e.id)).toContain('plugin:4');
      expect(v.relay.messages('btn_config_update')).toHaveLength(0);
      await v.runFor(1500);
      await waitUntil(() => v.relay.messages('plugin_list_req').length === 3, 10000, 'follow-up for incomplete');

      // Icons keep their drawing only.
      await v.page.locator('.vt-plugin-btn').first().hover();
      await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] svg circle').hover();
      await settle(500);
      expect(await v.page.evaluate(() => window.__pwned)).toBeUndefined();
      expect(fetched).toEqual([]);
      const html = await v.page.locator('.vt-side-group').innerHTML();
      for (const bad of ['script', 'onload', 'onmouseover', 'foreignObject', 'href', 'style', '127.0.0.1', 'javascript']) expect(html).not.toContain(bad);
      expect(await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] circle').getAttribute('stroke')).toBe('currentColor');
      expect(await v.text('.vt-plugin-btn[data-button-id="plugin:5"] .vt-plugin-letter')).toBe('B');
      expect(await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"]').getAttribute('title')).toBe('UI');

      // Confirmation with placeholders, under group control over three devices.
      v.relay.send({ type: 'group_ctrl', enabled: true, serials: ['DEV1', 'DEV2', 'DEV3'] });
      await waitUntil(async () => (await v.count('.vt-ctrl-btn.active')) === 1, 10000, 'group on');
      await v.page.locator('.vt-plugin-btn[data-button-id="plugin:1"]').click();
      expect(await v.text('.vt-plugin-prompt')).toBe('3 devices: DEV1, DEV2, DEV3\nsure?');
      await v.page.locator('.vt-plugin-cancel').click();
      expect(await v.count('.vt-plugin-confirm-dialog')).toBe(0);
      await v.page.locator('.vt-plugin-btn[data-button-id="plugin:1"]').click();
      await v.page.locator('.vt-plugin-confirm').click();
      const run = await v.relay.waitForMessage('plugin_execute');
      expect(run.msg).toMatchObject({
        id: expect.stringMatching(/^vistel-plugin-1-\d+$/),
        plugin_id: 1,
        payload: { plugin_id: 1, serial: 'DEV1', serials: ['DEV1'], sync: true, ws_url: 'ws://10.0.0.5:7000/device' },
      });
      await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"]').click();
      const open = await v.bridgeCalls('__goOpenPlugin');
      expect(JSON.parse(open[0].args[0])).toMatchObject({ plugin: { id: 2, exec_type: 'ui' }, serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device', group_control: true });

      v.relay.send({ type: 'plugin_result', payload: { success: false } });
      await waitUntil(async () => (await v.count('.vt-toast')) === 1, 10000, 'result toast');
      expect(await v.text('.vt-toast')).toBe('插件执行失败');
    });
  });
});

describe('plugin icons', () => {
  const DRAWING = new Set(['svg', 'g', 'path', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'rect', 'defs', 'linearGradient', 'radialGradient', 'stop', 'clipPath', 'mask', 'symbol', 'title', 'desc']);
  const GRADIENT_ICON =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Tool</title><defs><linearGradient id="ok-g"><stop offset="0" stop-color="#0f0"/></linearGradient></defs><circle cx="12" cy="12" r="9" fill="url(#ok-g)" stroke="#00f" stroke-width="2"/></svg>';

  it('inserts nothing of hostile icons but drawing and text, runs and loads nothing, and draws benign icons', async () => {
    const canary = await startCanary();
    try {
      await withViewer({ stream: { auto: false } }, async (v) => {
        const outside = [];
        v.page.on('request', (r) => {
          if (!r.url().startsWith(v.server.url)) outside.push(r.url());
        });
        const hostile = hostileIcons(canary.url);
        const req = await v.relay.waitForMessage('plugin_list_req');
        v.relay.send({ type: 'plugin_list_resp', id: req.msg.id, payload: { plugins: iconPlugins([SOLID_ICON, GRADIENT_ICON], hostile) } });
        await waitUntil(async () => (await v.count('.vt-plugin-btn')) === hostile.length + 2, 10000, 'plugin buttons');
        // Handlers get their events: every icon is hovered and focused once.
        for (const icon of await v.page.locator('.vt-plugin-btn').all()) await icon.hover();
        await v.page.evaluate(() => document.querySelectorAll('.vt-plugin-icon *').forEach((e) => e.focus?.()));
        await settle(1500);

        expect(await v.page.evaluate(() => window.__pwned)).toBeUndefined();
        expect(canary.hits).toEqual([]);
        expect(outside).toEqual([]);
        expect(v.server.requests.filter((p) => !['/', '/favicon.ico'].includes(p) && !p.startsWith('/api/'))).toEqual([]);

        // What was inserted: SVG drawing elements, their plain attributes, text; nothing else.
        const found = await v.page.evaluate(() => {
          const out = { nodes: new Set(), attributes: new Set() };
          const walk = (n) => {
            for (const c of n.childNodes) {
              out.nodes.add(c.nodeType === 1 ? `${c.namespaceURI} ${c.localName}` : String(c.nodeType));
              for (const a of c.attributes ?? []) out.attributes.add(`${a.name}=${a.value}`);
              walk(c);
            }
          };
          document.querySelectorAll('.vt-plugin-icon').forEach(walk);
          return { nodes: [...out.nodes], attributes: [...out.attributes] };
        });
        for (const n of found.nodes) {
          if (n === '3') continue;
          const [ns, name] = n.split(' ');
          expect(ns, n).toBe('http://www.w3.org/2000/svg');
          expect(DRAWING.has(name), n).toBe(true);
        }
        for (const a of found.attributes) {
          expect(a, a).not.toMatch(/^(on|style|href|xlink|xmlns:)|javascript|127\.0\.0\.1|\\|data:/i);
        }

        // The benign icons draw as before: an 18 px icon in the button's text colour, the
        // gradient kept.
        const solid = await v.page.evaluate(() => {
          const btn = document.querySelector('.vt-plugin-btn[data-button-id="plugin:1"]');
          const svg = btn.querySelector('.vt-plugin-icon svg');
          const rect = svg.querySelector('rect');
          const box = svg.getBoundingClientRect();
          return { w: box.width, h: box.height, fill: getComputedStyle(rect).fill, colour: getComputedStyle(btn).color, bbox: rect.getBBox().width };
        });
        expect(solid).toMatchObject({ w: 18, h: 18, bbox: 24 });
        expect(solid.fill).toBe(solid.colour);
        const circle = v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] circle');
        // The gradient is still the circle's paint, under an id of the icon's own: the icon's
        // markup cannot name a global of the page.
        const gradientId = await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] linearGradient').getAttribute('id');
        expect(gradientId).not.toBe('ok-g');
        expect(await circle.getAttribute('fill')).toBe(`url(#${gradientId})`);
        expect(await v.page.evaluate(() => 'ok-g' in window)).toBe(false);
        expect(await circle.getAttribute('stroke')).toBe('currentColor');
        expect(await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] stop').getAttribute('stop-color')).toBe('currentColor');
        expect(await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] title').textContent()).toBe('Tool');
        expect(await v.page.locator('.vt-plugin-btn[data-button-id="plugin:2"] svg').getAttribute('viewBox')).toBe('0 0 24 24');
      });
    } finally {
      await canary.close();
    }
  });
});

describe('settings popup', () => {
  it('hides and reorders buttons, restores defaults, ignores relay updates while open, and opens help', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const shown = () => v.page.locator('.vt-side-group .vt-side-btn').evaluateAll((els) => els.map((e) => e.dataset.buttonId).filter(Boolean));
      await v.page.locator('.vt-side-settings').click();
      expect(await v.count('.vt-side-settings.active')).toBe(1);
      await v.page.locator('.vt-settings-item[data-button-id="upload"] input').uncheck();
      const update = await v.relay.waitForMessage('btn_config_update');
      expect(update.msg.config.find((e) => e.id === 'upload')).toEqual({ id: 'upload', label: 'upload', visible: false, order: 4 });
      expect(await shown()).toEqual(['switchPrev', 'switchNext', 'rotate', 'screenshot', 'record']);

      // Drag the upload row to the top.
      const handle = await v.page.locator('.vt-settings-item').nth(4).locator('.vt-drag-handle').boundingBox();
      const top = await v.page.locator('.vt-settings-item').nth(0).boundingBox();
      await v.page.mouse.move(handle.x + 4, handle.y + 4);
      await v.page.mouse.down();
      await v.page.mouse.move(handle.x + 4, top.y + 10, { steps: 6 });
      await v.page.mouse.up();
      await waitUntil(() => v.relay.messages('btn_config_update').length === 2, 10000, 'saved order');
      expect(v.relay.messages('btn_config_update')[1].msg.config.map((e) => [e.id, e.order])).toEqual([
        ['upload', 0], ['switchPrev', 1], ['switchNext', 2], ['rotate', 3], ['screenshot', 4], ['record', 5],
      ]);

      // The relay's list is ignored while the popup is open.
      v.relay.send({ type: 'btn_config_update', config: [{ id: 'screenshot', visible: true, order: 0 }] });
      await settle();
      expect((await shown())[0]).toBe('switchPrev');

      await v.page.locator('.vt-settings-restore').click();
      await waitUntil(() => v.relay.messages('btn_config_update').length === 3, 10000, 'restored');
      expect(await shown()).toEqual(['switchPrev', 'switchNext', 'rotate', 'screenshot', 'upload', 'record']);

      // Help: the button takes the focus, Tab keeps it, Escape returns it to the help button.
      const help = v.page.locator('[data-setting="clipboard"] .vt-settings-help');
      expect(await help.getAttribute('title')).toBe('剪贴板同步说明');
      await help.click();
      expect(await v.text('.vt-help-dialog .vt-modal-text')).toContain('开启后，自动将电脑剪贴板同步到手机。');
      expect(await v.page.evaluate(() => document.activeElement.className)).toContain('vt-help-ok');
      await v.page.keyboard.press('Tab');
      expect(await v.page.evaluate(() => document.activeElement.className)).toContain('vt-help-ok');
      await v.page.keyboard.press('Escape');
      expect(await v.count('.vt-help-dialog')).toBe(0);
      expect(await v.page.evaluate(() => document.activeElement.className)).toContain('vt-settings-help');

      // Auto input method is saved as a boolean; a click elsewhere in the sidebar closes the popup.
      await v.page.locator('[data-setting="autoInputMethod"] input').uncheck();
      expect((await v.bridgeCalls('__goSaveAutoInputMethodConfig')).map((c) => c.args)).toEqual([[false]]);
      await v.page.locator('.vt-side-primary').click({ position: { x: 2, y: 2 } });
      expect(await v.count('.vt-settings-popup')).toBe(0);
      await v.page.locator('.vt-side-btn[data-button-id="screenshot"]').click();
      await waitUntil(async () => (await v.bridgeCalls('__goSaveScreenshot')).length === 1, 10000, 'screenshot');
      const [serial, png] = (await v.bridgeCalls('__goSaveScreenshot'))[0].args;
      expect(serial).toBe('DEV1');
      expect(Buffer.from(png, 'base64').subarray(1, 4).toString()).toBe('PNG');
      expect(await v.text('.vt-toast')).toBe('截图已保存');
    });
  });
});

describe('labels', () => {
  it('wraps English labels between words and cuts only a word that cannot fit', async () => {
    await withViewer({ stream: { auto: false }, locale: 'en-US' }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const words = await v.page.evaluate(() =>
        [...document.querySelectorAll('.vt-side-btn[data-button-id="switchPrev"] .vt-side-word')].map((w) => {
          const r = w.getBoundingClientRect();
          return { text: w.textContent, top: Math.round(r.top), cut: w.scrollWidth > w.clientWidth, ellipsis: getComputedStyle(w).textOverflow };
        }),
      );
      expect(words.map((w) => w.text)).toEqual(['Previous', 'device']);
      // Each word whole on its own line; a word wider than the button ends in an ellipsis.
      expect(words[0].top).toBeLessThan(words[1].top);
      expect(words[1].cut).toBe(false);
      for (const w of words) expect(w.ellipsis).toBe('ellipsis');
    });
  });
});
