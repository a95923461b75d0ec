// Input in a real browser engine: what presses, drags, wheel turns, keys and typed text become
// on the relay's side, with the page's clock paused so move spacing and key releases are exact.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));
const paused = { clock: true, stream: { auto: false } };

/** The window fit waits for an animation frame, which the paused clock holds back. */
async function finishFit(v, resizesBefore) {
  await waitUntil(async () => (await v.bridgeCalls('__goResize')).length > resizesBefore, 10000, 'window fit');
  await v.runFor(20);
  const shown = () => v.page.evaluate(() => getComputedStyle(document.querySelector('.vt-canvas')).visibility === 'visible');
  await waitUntil(shown, 10000, 'canvas shown');
}

/** Starts the picture so the canvas takes input, and forgets what was sent so far. */
async function showPicture(v) {
  await v.relay.waitForMessage('start_all_streams');
  v.relay.sendBinary(v.relay.clipUnits()[0].data);
  await waitUntil(async () => (await v.count('.vt-loading')) === 0, 15000, 'first picture');
  await finishFit(v, 0);
  v.relay.clear();
  return v.page.locator('.vt-canvas').boundingBox();
}

const payloads = (v, type) => v.relay.messages(type).map((e) => e.msg.payload);
const round = (p) => ({ ...p, x: Math.round(p.x * 1000) / 1000, y: Math.round(p.y * 1000) / 1000 });

describe('touch', () => {
  it('sends one finger as pointer -2, spaces moves by 16 ms and flushes the held one within 50 ms', async () => {
    await withViewer(paused, async (v) => {
      const box = await showPicture(v);
      const at = (fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
      await v.page.mouse.move(...at(0.25, 0.5));
      await v.page.mouse.down();
      await v.page.mouse.move(...at(0.3, 0.5));
      await v.page.mouse.move(...at(0.35, 0.5));
      await v.page.mouse.move(...at(0.4, 0.5));
      await waitUntil(() => v.relay.messages('control_touch').length === 2, 10000, 'down and first move');
      await settle();
      expect(v.relay.messages('control_touch')).toHaveLength(2);
      await v.runFor(50);
      await waitUntil(() => v.relay.messages('control_touch').length === 3, 10000, 'flushed move');
      await v.page.mouse.up();
      await waitUntil(() => v.relay.messages('control_touch').length === 4, 10000, 'up');
      const got = payloads(v, 'control_touch').map(round);
      expect(got).toEqual([
        { serial: 'DEV1', action: 0, x: 0.25, y: 0.5, pointerId: -2 },
        { serial: 'DEV1', action: 2, x: 0.3, y: 0.5, pointerId: -2 },
        { serial: 'DEV1', action: 2, x: 0.4, y: 0.5, pointerId: -2 },
        { serial: 'DEV1', action: 1, x: 0.4, y: 0.5, pointerId: -2 },
      ]);
      const first = v.relay.messages('control_touch')[0].msg;
      expect(first.id).toMatch(/^t-\d+--2$/);
      expect(first).toMatchObject({ window_id: 'w-1', lease_id: 'lease-1' });
      expect(v.logs).toContain('[Vistel] canvas click → hiddenInput.focus()');
      expect((await v.bridgeCalls('__goNotifyFocus')).length).toBeGreaterThan(0);
    });
  });

  it('sends two mirrored fingers with Ctrl, shows markers 1 and 2, and applies the rotation', async () => {
    await withViewer(paused, async (v) => {
      let box = await showPicture(v);
      await v.page.keyboard.down('Control');
      await v.page.mouse.move(box.x + 0.2 * box.width, box.y + 0.1 * box.height);
      await v.page.mouse.down();
      await waitUntil(() => v.relay.messages('control_touch').length === 2, 10000, 'two downs');
      expect(await v.page.locator('.vt-touch-point').allInnerTexts()).toEqual(['1', '2']);
      const marker = await v.page.locator('.vt-touch-point').nth(1).boundingBox();
      expect(Math.abs(marker.x + 16 - (box.x + 0.8 * box.width))).toBeLessThan(2);
      await v.page.mouse.up();
      await v.page.keyboard.up('Control');
      await waitUntil(() => v.relay.messages('control_touch').length === 4, 10000, 'two ups');
      expect(await v.count('.vt-touch-point')).toBe(0);
      expect(payloads(v, 'control_touch').map(round)).toEqual([
        { serial: 'DEV1', action: 0, x: 0.2, y: 0.1, pointerId: 0 },
        { serial: 'DEV1', action: 0, x: 0.8, y: 0.9, pointerId: 1 },
        { serial: 'DEV1', action: 1, x: 0.2, y: 0.1, pointerId: 0 },
        { serial: 'DEV1', action: 1, x: 0.8, y: 0.9, pointerId: 1 },
      ]);

      // A quarter turn: the displayed top-left corner is the device's bottom-left.
      const resizes = (await v.bridgeCalls('__goResize')).length;
      await v.page.locator('.vt-side-btn[data-button-id="rotate"]').click();
      await finishFit(v, resizes);
      await v.runFor(50);
      await waitUntil(async () => {
        const b = await v.page.locator('.vt-canvas').boundingBox();
        return b.width > b.height;
      }, 10000, 'rotated canvas');
      box = await v.page.locator('.vt-canvas').boundingBox();
      v.relay.clear();
      // Just inside the corner: the window's resize border covers the outermost pixels.
      await v.page.mouse.move(box.x + 6, box.y + 6);
      await v.page.mouse.down();
      await v.page.mouse.up();
      await waitUntil(() => v.relay.messages('control_touch').length === 2, 10000, 'rotated press');
      const p = payloads(v, 'control_touch')[0];
      // Displayed (6/w, 6/h) is the device's (6/h, 1 - 6/w).
      expect(p.x).toBeCloseTo(6 / box.height, 2);
      expect(p.y).toBeCloseTo(1 - 6 / box.width, 2);
    });
  });

  it('turns the wheel into signs, the right button into Back, and sends sync payloads under group control', async () => {
    await withViewer(paused, async (v) => {
      const box = await showPicture(v);
      await v.page.mouse.move(box.x + box.width / 2, box.y + box.height / 4);
      await v.page.mouse.wheel(0, 120);
      await v.page.mouse.wheel(40, -120);
      await waitUntil(() => v.relay.messages('control_scroll').length === 2, 10000, 'scrolls');
      expect(payloads(v, 'control_scroll').map(round)).toEqual([
        { serial: 'DEV1', x: 0.5, y: 0.25, h: -1, v: 1 },
        { serial: 'DEV1', x: 0.5, y: 0.25, h: 1, v: -1 },
      ]);

      await v.page.mouse.click(box.x + 10, box.y + 10, { button: 'right' });
      await waitUntil(() => v.relay.messages('control_keycode').length === 1, 10000, 'Back down');
      await v.runFor(50);
      await waitUntil(() => v.relay.messages('control_keycode').length === 2, 10000, 'Back up');
      const back = v.relay.messages('control_keycode').map((e) => e.msg);
      expect(back.map((m) => m.payload)).toEqual([
        { serial: 'DEV1', action: 0, keyCode: 4 },
        { serial: 'DEV1', action: 1, keyCode: 4 },
      ]);
      expect(back[0].id).toMatch(/^k-\d+$/);
      expect(back[1].id).toBe('k2-' + back[0].id.slice(2));
      expect(v.relay.messages('control_touch')).toHaveLength(0);

      // The screen wall turns group control on for three devices.
      v.relay.send({ type: 'group_ctrl', enabled: true, serials: ['DEV1', 'DEV2', 'DEV3'] });
      await waitUntil(async () => (await v.count('.vt-ctrl-btn.active')) === 1, 10000, 'group on');
      expect(await v.page.locator('.vt-ctrl-btn').getAttribute('title')).toBe('群控已开启（3 台）');
      v.relay.clear();
      await v.page.mouse.wheel(0, 10);
      await waitUntil(() => v.relay.messages('control_scroll').length === 1, 10000, 'group scroll');
      expect(Object.keys(payloads(v, 'control_scroll')[0]).slice(0, 2)).toEqual(['sync', 'serial']);
      expect(payloads(v, 'control_scroll')[0].sync).toBe(true);

      // Our own button turns it off and says so, keeping the list.
      await v.page.locator('.vt-ctrl-btn').click();
      const off = await v.relay.waitForMessage('group_ctrl');
      expect(off.msg).toMatchObject({ type: 'group_ctrl', enabled: false, serials: ['DEV1'] });
      await v.page.locator('.vt-ctrl-btn').click();
      const on = await v.relay.waitForMessage((e) => e.type === 'group_ctrl' && e.msg.enabled);
      expect(on.msg.serials).toEqual(['DEV1', 'DEV2', 'DEV3']);
      expect(v.logs).toContain('[Vistel] 群控开启，目标设备: DEV1,DEV2,DEV3');
    });
  });
});

describe('keyboard', () => {
  it('sends characters as text, other keys as key codes with the meta state, and Ctrl+C once', async () => {
    await withViewer(paused, async (v) => {
      await showPicture(v);
      await v.page.locator('.vt-hidden-input').focus();
      const kb = v.page.keyboard;
      await kb.type('a');
      await kb.press('Shift+KeyA');
      await kb.press('Control+KeyA');
      await kb.press('Enter');
      await kb.press('Tab');
      await kb.press('Control+KeyW');
      await kb.down('Control');
      await kb.down('KeyC');
      await kb.down('KeyC'); // auto-repeat
      await kb.up('KeyC');
      await kb.up('Control');
      await waitUntil(() => v.relay.messages('control_get_clipboard').length === 1, 10000, 'clipboard request');
      await settle();
      expect(payloads(v, 'control_text').map((p) => p.text)).toEqual(['a', 'A']);
      const keys = payloads(v, 'control_keycode').map((p) => [p.action, p.keyCode, p.metaState]);
      // Modifiers travel as keys of their own; the letter with Shift is text; Tab, W with Ctrl and
      // C with Ctrl send no key.
      expect(keys).toEqual([
        [0, 59, 64],
        [1, 59, 0],
        [0, 113, 4096],
        [0, 29, 4096],
        [1, 29, 4096],
        [1, 113, 0],
        [0, 66, 0],
        [1, 66, 0],
        [0, 113, 4096],
        [1, 113, 0],
        [0, 113, 4096],
        [1, 113, 0],
      ]);
      const clip = v.relay.messages('control_get_clipboard')[0].msg;
      expect(clip.payload).toEqual({ serial: 'DEV1', local_key: 'K1', seq: 1 });
      expect(clip.id).toMatch(/^clip-copy-\d+$/);
      expect(v.logs).toContain('[Vistel] keydown 跳过: 浏览器快捷键');
      // Typed text reaches the log only as its length.
      expect(v.logs.filter((l) => l.startsWith('[Vistel] >>> sendText:'))).toEqual(['[Vistel] >>> sendText: 1', '[Vistel] >>> sendText: 1']);
    });
  });

  it('pastes the PC clipboard with sync off and forwards Ctrl+V with sync on', async () => {
    await withViewer({ ...paused, bridge: { __goReadPCClipboard: 'from the PC' } }, async (v) => {
      await showPicture(v);
      await v.page.locator('.vt-hidden-input').focus();
      await v.page.keyboard.press('Control+KeyV');
      await waitUntil(() => v.relay.messages('control_keycode').filter((e) => e.msg.payload.keyCode === 50).length === 2, 10000, 'V forwarded');
      expect(payloads(v, 'control_keycode').filter((p) => p.keyCode === 50)).toEqual([
        { serial: 'DEV1', action: 0, keyCode: 50, metaState: 4096 },
        { serial: 'DEV1', action: 1, keyCode: 50, metaState: 4096 },
      ]);

      await v.page.locator('.vt-side-settings').click();
      await v.page.locator('[data-setting="clipboard"] input').uncheck();
      const saved = await v.bridgeCalls('__goSaveClipboardConfig');
      expect(saved.map((c) => c.args)).toEqual([['{"pc_to_device":false}']]);
      const change = await v.relay.waitForMessage('screen_options_update');
      expect(change.msg.changes).toEqual({ clipboard_sync: false });
      await v.page.locator('.vt-side-settings').click();
      v.relay.clear();
      await v.page.locator('.vt-hidden-input').focus();
      await v.page.keyboard.press('Control+KeyV');
      await waitUntil(() => v.relay.messages('control_text').length === 1, 10000, 'pasted text');
      expect(payloads(v, 'control_text')).toEqual([{ serial: 'DEV1', text: 'from the PC' }]);
      expect(v.logs).toContain('[Vistel] Ctrl+V 直接粘贴(sendText): len=11');
      expect(v.logs.some((l) => l.includes('from the PC'))).toBe(false);
    });
  });

  it('holds composed text until the last composition ends', async () => {
    await withViewer(paused, async (v) => {
      await showPicture(v);
      await v.page.evaluate(() => {
        const input = document.querySelector('.vt-hidden-input');
        const fire = (type, data) => input.dispatchEvent(new CompositionEvent(type, { data }));
        fire('compositionstart', '');
        input.value = '你';
        input.dispatchEvent(new InputEvent('input', { data: '你', isComposing: true }));
        fire('compositionend', '你');
        // The next composition starts before the zero-delay timer fires.
        fire('compositionstart', '');
        input.value = '你好';
        fire('compositionend', '你好');
      });
      await v.runFor(1);
      await waitUntil(() => v.relay.messages('control_text').length === 1, 10000, 'composed text');
      await settle();
      expect(payloads(v, 'control_text')).toEqual([{ serial: 'DEV1', text: '你好' }]);
      expect(await v.page.locator('.vt-hidden-input').inputValue()).toBe('');
    });
  });

  it('drops text composed for the old device when the window moves to another one', async () => {
    // The input method's composition, driven through the engine's own IME interface, is under way
    // or has just ended (its zero-delay send still due) when the switch arrives.
    const cases = [
      { name: 'still composing', endsBeforeSwitch: false },
      { name: 'ended, send still due', endsBeforeSwitch: true },
    ];
    await withViewer(paused, async (v) => {
      await showPicture(v);
      const ime = await v.page.context().newCDPSession(v.page);
      const input = v.page.locator('.vt-hidden-input');
      for (const [i, c] of cases.entries()) {
        const serial = `DEV${i + 2}`;
        await input.focus();
        const starts = v.logs.filter((l) => l === '[Vistel] compositionstart').length;
        await ime.send('Input.imeSetComposition', { text: '你好', selectionStart: 2, selectionEnd: 2 });
        await waitUntil(() => v.logs.filter((l) => l === '[Vistel] compositionstart').length > starts, 10000, `${c.name}: composing`);
        if (c.endsBeforeSwitch) await ime.send('Input.insertText', { text: '你好' });
        v.relay.send({ type: 'switch_result', ok: true, window_id: 'w-1', serial, lease_id: `L${i + 2}`, ws_url: `ws://10.0.0.${i + 8}:7000/device` });
        await v.waitForLog(`oldSerial: ${i ? 'DEV2' : 'DEV1'}`);
        // Leaving the input commits a composition the engine still holds.
        if (!c.endsBeforeSwitch) await input.evaluate((el) => el.blur());
        await v.runFor(10);
        await settle();
        expect(v.relay.messages('control_text'), c.name).toEqual([]);
        expect(await input.inputValue(), c.name).toBe('');

        // Typing afterwards reaches the new device.
        await input.focus();
        await v.page.keyboard.type('a');
        await waitUntil(() => v.relay.messages('control_text').length === 1, 10000, `${c.name}: typed text`);
        expect(payloads(v, 'control_text'), c.name).toEqual([{ serial, text: 'a' }]);
        v.relay.clear();
      }
    });
  });
});
