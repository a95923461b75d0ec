// The record button in a real browser against the relay simulator, the host's recording functions
// answered by the harness: the title bar's time, the stop on the same button, the fragments the
// page hands the host (put together, a file ffmpeg plays), and the toasts when it ends by itself.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';
import { decodeErrors, probe } from '../unit/support/mp4Probe.js';

const withViewer = useViewers();
const RECORDING = { __goStartRecording: '/r/DEV1/20270101000000.mp4', __goAppendRecording: null, __goStopRecording: null, __goOpenRecordingDir: null };
// The host's append fails from its second call on: the disk filled up.
const DISK_FILLS = `(() => {
  const append = window.__goAppendRecording;
  let n = 0;
  window.__goAppendRecording = (...args) => (++n > 1 ? (window.__bridgeCalls.push({ name: 'failedAppend', args }), Promise.reject(new Error('disk full'))) : append(...args));
})();`;

const button = '.vt-side-group [data-button-id="record"]';
const started = (v) => waitUntil(async () => (await v.count('.vt-recording-badge')) === 1, 10000, 'recording badge');

describe('recording', () => {
  it('shows the time recorded, stops on the same button and hands the host a file that plays', async () => {
    await withViewer({ bridge: RECORDING }, async (v) => {
      await v.relay.waitForMessage('control_change_size', 20000);
      await v.page.locator(button).click();
      await started(v);
      expect(await v.page.locator(button).getAttribute('title')).toBe('停止录屏');
      expect(await v.text('.vt-toast')).toBe('开始录屏');
      await waitUntil(async () => (await v.text('.vt-recording-badge')) === '0:03', 10000, 'three seconds shown');
      await v.page.locator(button).click();
      await waitUntil(async () => (await v.bridgeCalls('__goStopRecording')).length === 1, 10000, 'stop');
      expect(await v.count('.vt-recording-badge')).toBe(0);
      expect(await v.page.locator(button).getAttribute('title')).toBe('录屏');
      expect((await v.bridgeCalls('__goStartRecording')).map((c) => c.args)).toEqual([['DEV1']]);
      const dir = mkdtempSync(path.join(os.tmpdir(), 'vistel-page-rec-'));
      try {
        const file = path.join(dir, 'r.mp4');
        const parts = (await v.bridgeCalls('__goAppendRecording')).map((c) => Buffer.from(c.args[0], 'base64'));
        writeFileSync(file, Buffer.concat(parts));
        expect(decodeErrors(file)).toBe('');
        const p = probe(file);
        expect(p.streams.map((s) => [s.codec_name, s.width, s.height])).toEqual([['h264', 720, 1280]]);
        expect(Number(p.format.duration)).toBeGreaterThan(1.5);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }, 60000);

  it('ends by itself with a toast when the host cannot write or the stream breaks', async () => {
    const cases = [
      { name: 'disk full', initScript: DISK_FILLS, toast: '录屏失败，已保存录到的部分' },
      { name: 'truncated unit', hostile: [0, 0, 1, 0x41, 0, 0, 1], toast: '视频流异常，录屏已停止并保存' },
    ];
    for (const c of cases) {
      await withViewer({ bridge: RECORDING, initScript: c.initScript }, async (v) => {
        await v.relay.waitForMessage('control_change_size', 20000);
        await v.page.locator(button).click();
        await started(v);
        if (c.hostile) {
          await new Promise((r) => setTimeout(r, 1500));
          v.relay.sendBinary(Buffer.from(c.hostile));
        }
        await waitUntil(async () => (await v.count('.vt-recording-badge')) === 0, 15000, `${c.name}: recording ended`);
        await waitUntil(async () => (await v.count('.vt-toast')) === 1 && (await v.text('.vt-toast')) === c.toast, 10000, `${c.name}: toast`);
        await waitUntil(async () => (await v.bridgeCalls('__goStopRecording')).length === 1, 10000, `${c.name}: file closed`);
      });
    }
  }, 90000);

  // 20 ms of a 440 Hz tone, 48 kHz stereo, 16-bit: what a PCM device sends.
  function pcmPacket() {
    const pcm = Buffer.alloc(1 + 960 * 4);
    pcm[0] = 0xa2;
    for (let i = 0; i < 960; i++) {
      const x = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 48000));
      pcm.writeInt16LE(x, 1 + 4 * i);
      pcm.writeInt16LE(x, 3 + 4 * i);
    }
    return pcm;
  }
  // 480 IMA ADPCM samples per channel (20 ms at 24 kHz), codes that step up and down.
  function adpcmPacket() {
    const n = 480;
    const p = Buffer.alloc(1 + 11 + n);
    p[0] = 0xa3;
    p[1] = 1;
    p.writeUInt16LE(n, 3);
    for (let i = 0; i < n - 1; i++) p[13 + i] = i % 8 < 4 ? 0x33 : 0xbb;
    return p;
  }

  it('encodes PCM and ADPCM sound to Opus beside the picture, and stops when the window switches device', async () => {
    for (const [name, packet] of [
      ['pcm', pcmPacket()],
      ['adpcm', adpcmPacket()],
    ]) {
      await withViewer({ bridge: RECORDING }, async (v) => {
        await v.relay.waitForMessage('control_change_size', 20000);
        const sound = setInterval(() => v.relay.sendBinary(packet), 20);
        try {
          await new Promise((r) => setTimeout(r, 300));
          await v.page.locator(button).click();
          await started(v);
          await new Promise((r) => setTimeout(r, 3000));
          v.relay.send({ type: 'switch_result', ok: true, window_id: 'w-1', serial: 'DEV2', ws_url: 'ws://10.0.0.5:7000/device', lease_id: 'lease-1' });
          await waitUntil(async () => (await v.bridgeCalls('__goStopRecording')).length === 1, 10000, `${name}: stopped by the switch`);
        } finally {
          clearInterval(sound);
        }
        expect(await v.count('.vt-recording-badge')).toBe(0);
        const dir = mkdtempSync(path.join(os.tmpdir(), 'vistel-page-rec-'));
        try {
          const file = path.join(dir, 'r.mp4');
          writeFileSync(file, Buffer.concat((await v.bridgeCalls('__goAppendRecording')).map((c) => Buffer.from(c.args[0], 'base64'))));
          expect(decodeErrors(file), name).toBe('');
          const p = probe(file);
          expect(p.streams.map((s) => s.codec_name), name).toEqual(['h264', 'opus']);
          expect(p.packets.filter((k) => k.stream === 'audio').length, name).toBeGreaterThan(25);
        } finally {
          rmSync(dir, { recursive: true, force: true });
        }
      });
    }
  }, 90000);

  it('stops when the projection is taken over elsewhere', async () => {
    await withViewer({ bridge: RECORDING }, async (v) => {
      await v.relay.waitForMessage('control_change_size', 20000);
      await v.page.locator(button).click();
      await started(v);
      await new Promise((r) => setTimeout(r, 1500));
      v.relay.send({ type: 'projection_taken_over', serial: 'DEV1' });
      await waitUntil(async () => (await v.bridgeCalls('__goStopRecording')).length === 1, 10000, 'stopped');
      expect(await v.count('.vt-recording-badge')).toBe(0);
    });
  }, 30000);

  it('opens the recordings folder and explains recording from the settings', async () => {
    await withViewer({ bridge: RECORDING, stream: { auto: false } }, async (v) => {
      await v.page.locator('.vt-side-settings').click();
      await v.page.locator('.vt-recording-dir').click();
      expect((await v.bridgeCalls('__goOpenRecordingDir')).map((c) => c.args)).toEqual([['DEV1']]);
      await v.page.locator('.vt-recording-dir-row .vt-settings-help').click();
      expect(await v.text('.vt-help-dialog .vt-modal-title')).toBe('录屏说明');
      expect(await v.text('.vt-help-dialog .vt-modal-text')).toContain('Ctrl+Alt+R');
    });
  }, 30000);
});
