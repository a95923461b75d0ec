#!/usr/bin/env node
// relay-sim [--port N] [--control-port N] [--clips DIR] [--clip NAME]
// Prints "relay-sim ws=<port> control=<port>" once listening; runs until killed.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startRelay } from './relay.js';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const here = path.dirname(fileURLToPath(import.meta.url));
const clipDir = opt('--clips', null) ?? execFileSync(path.join(here, '../../clips/make-clips.sh'), { encoding: 'utf8' }).trim();
const relay = await startRelay({
  clipDir,
  port: Number(opt('--port', 0)),
  control: true,
  controlPort: Number(opt('--control-port', 0)),
  streamOptions: opt('--clip') ? { clip: opt('--clip') } : {},
});
console.log(`relay-sim ws=${relay.port} control=${relay.control.port}`);
const stop = async () => {
  await relay.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
