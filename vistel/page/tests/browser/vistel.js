// Starts the real window host so the page can be served by it: data directory of its own, the relay
// port in its environment, commands on a stdin pipe. Its HTTP port comes from its log.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitUntil } from './harness.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');

/**
 * The vistel binary to use: $VISTEL_BIN, else the shared build's; null when there is none or it
 * was built before it had its page server (no start-up log text in it).
 */
export function findVistel() {
  const bin = process.env.VISTEL_BIN || path.join(repo, 'build/bin/vistel');
  if (!existsSync(bin)) return null;
  return readFileSync(bin).includes(Buffer.from('[HTTP] 服务启动')) ? bin : null;
}

/**
 * The program in a folder of its own: vistel keeps settings and screenshots beside itself, and a
 * test must leave the build as the build made it.
 */
function privateProgram(bin) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vistel-program-'));
  const copy = path.join(dir, path.basename(bin));
  try {
    linkSync(bin, copy);
  } catch {
    copyFileSync(bin, copy); // another file system
  }
  return { dir, copy };
}

export async function startVistel({ relayPort, bin = findVistel(), env = {} }) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'vistel-data-'));
  const program = privateProgram(bin);
  const child = spawn(program.copy, [], {
    env: { ...process.env, ...env, ORVANE_DATA_DIR: dataDir, ORVANE_WSRELAY_PORT: String(relayPort) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // Messages on stdout, one JSON object a line.
  const messages = [];
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) if (line.trim()) messages.push(JSON.parse(line));
  });
  const logFile = path.join(dataDir, 'logs', 'vistel.log');
  let port = 0;
  await waitUntil(
    () => {
      if (!existsSync(logFile)) return false;
      const m = /\[HTTP\] 服务启动 :(\d+)/.exec(readFileSync(logFile, 'utf8'));
      port = m ? Number(m[1]) : 0;
      return port > 0;
    },
    15000,
    'vistel HTTP server',
  );
  return {
    pid: child.pid,
    port,
    /** The program's private folder: what it keeps beside itself lands here. */
    programDir: program.dir,
    url: (query) => `http://127.0.0.1:${port}/?${query}`,
    log: () => readFileSync(logFile, 'utf8'),
    messages,
    send: (command) => child.stdin.write(`${JSON.stringify(command)}\n`),
    waitForMessage: (pred, timeout = 20000) => waitUntil(() => messages.some(pred), timeout, 'vistel message').then(() => messages.find(pred)),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      rmSync(dataDir, { recursive: true, force: true });
      rmSync(program.dir, { recursive: true, force: true });
    },
  };
}
