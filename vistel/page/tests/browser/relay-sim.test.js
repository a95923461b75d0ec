// The relay simulator as other processes use it: its command line and its HTTP control endpoint.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import WebSocket from '../../../../tools/relay-sim/node_modules/ws/wrapper.mjs';

const cli = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../tools/relay-sim/src/cli.js');

function startCli() {
  const child = spawn(process.execPath, [cli, '--clips', globalThis.__vistelTestPaths.clipDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /relay-sim ws=(\d+) control=(\d+)/.exec(out);
      if (m) resolve({ child, ws: Number(m[1]), control: Number(m[2]) });
    });
    child.on('exit', (code) => reject(new Error(`relay-sim exited ${code}`)));
  });
}

describe('relay simulator', () => {
  it('streams on start_all_streams and is driven over its control endpoint', async () => {
    const sim = await startCli();
    const control = (p, body) =>
      fetch(`http://127.0.0.1:${sim.control}${p}`, body ? { method: 'POST', body: JSON.stringify(body) } : undefined).then((r) => r.json());
    try {
      const ws = new WebSocket(`ws://127.0.0.1:${sim.ws}/ws?mode=raw&serial=S1`);
      const got = [];
      ws.on('message', (d, binary) => got.push(binary ? d[0] : JSON.parse(d.toString()).type));
      await new Promise((r) => ws.on('open', r));
      await control('/configure', { stream: { previews: 1, frames: 3 } });
      ws.send(JSON.stringify({ type: 'start_all_streams', devices: [{ serial: 'S1' }] }));
      await control('/send', { message: { type: 'remote_disconnected', ws_url: 'ws://x', reason: 'read_error' } });
      await expect.poll(() => got.length, { timeout: 5000 }).toBe(5);
      expect(got.filter((b) => b === 0xff)).toHaveLength(1);
      expect(got.filter((b) => b === 0)).toHaveLength(3);
      expect(got).toContain('remote_disconnected');
      const received = await control('/received?type=start_all_streams');
      expect(received).toHaveLength(1);
      expect(received[0].msg.devices).toEqual([{ serial: 'S1' }]);
      // The stream ends at its next tick after the last of its frames.
      await expect.poll(() => control('/state').then((s) => s.connections), { timeout: 5000 }).toEqual([{ id: 1, url: '/ws?mode=raw&serial=S1', open: true, streaming: false }]);
      ws.close();
    } finally {
      sim.child.kill('SIGTERM');
    }
  });
});
