// Loopback HTTP control endpoint, for tests that drive the simulator from another process.
//   GET  /received[?type=T]     recorded messages
//   GET  /state                 connections
//   POST /send      {message, conn?}         JSON text message to the page
//   POST /text      {text, conn?}            text message to the page, exactly as given
//   POST /binary    {base64, conn?}          binary message to the page
//   POST /stream    {options?, conn?}        (re)start streaming
//   POST /stop      {conn?}                  stop streaming
//   POST /configure {stream?, stallUpgrades?}
//   POST /close     {code?, conn?}           close connections from the relay's side
//   POST /clear                              forget recorded messages
import http from 'node:http';

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text ? JSON.parse(text) : {});
      } catch (e) {
        reject(e);
      }
    });
    req.on('error', reject);
  });
}

function routes(relay) {
  return {
    'GET /received': (_b, url) => relay.messages(url.searchParams.get('type') || undefined),
    'GET /state': () => ({
      port: relay.port,
      connections: relay.connections.map((c) => ({ id: c.id, url: c.url, open: c.open, streaming: c.streaming })),
    }),
    'POST /send': (b) => relay.send(b.message, b.conn),
    'POST /text': (b) => relay.sendText(String(b.text ?? ''), b.conn),
    'POST /binary': (b) => relay.sendBinary(Buffer.from(b.base64 ?? '', 'base64'), b.conn),
    'POST /stream': (b) => relay.stream(b.options ?? {}, b.conn),
    'POST /stop': (b) => relay.stopStream(b.conn),
    'POST /configure': (b) => {
      if (b.stream) Object.assign(relay.streamOptions, b.stream);
      if (typeof b.stallUpgrades === 'boolean') relay.stallUpgrades = b.stallUpgrades;
    },
    'POST /close': (b) => relay.closeConnections(b.code ?? 1000, b.conn),
    'POST /clear': () => relay.clear(),
  };
}

export async function startControlServer(relay, port = 0) {
  const table = routes(relay);
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const handler = table[`${req.method} ${url.pathname}`];
    if (!handler) return res.writeHead(404).end('not found\n');
    try {
      const result = handler(await readBody(req), url);
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(result ?? { ok: true }));
    } catch (e) {
      res.writeHead(400, { 'content-type': 'text/plain' }).end(`${e.message}\n`);
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
