// A small HTTPS update server for the updater tests. It answers from a routes
// file that the test rewrites between requests, so one server serves every
// scenario, and it logs each request so the test can see what was asked.
//
//   node update_server.mjs CERT KEY ROUTES LOG [PORT]
//
// Prints the port it listens on (127.0.0.1; the system chooses one when PORT
// is absent) on the first line of standard output. A route is
//   { "status": 200, "body": "text", "body_file": "path", "headers": {},
//     "truncate": N,    (announce the whole body but send only N bytes)
//     "delay_ms": N }   (answer only after N milliseconds)
import { readFileSync, appendFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [cert, key, routesFile, logFile, port = '0'] = process.argv.slice(2);

const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (request, response) => {
  answer(request, response);
});

function answer(request, response) {
  const path = request.url;
  appendFileSync(logFile, JSON.stringify({
    method: request.method, path, user_agent: request.headers['user-agent'] ?? null,
  }) + '\n');
  let routes = {};
  try {
    routes = JSON.parse(readFileSync(routesFile, 'utf8'));
  } catch {
    routes = {};
  }
  const route = routes[path];
  if (!route) {
    response.writeHead(404, { 'content-type': 'text/plain' });
    response.end('no such route');
    return;
  }
  if (route.delay_ms) {
    setTimeout(() => send(response, route), route.delay_ms);
    return;
  }
  send(response, route);
}

function send(response, route) {
  const body = route.body_file !== undefined ? readFileSync(route.body_file)
    : Buffer.from(route.body ?? '', 'utf8');
  const headers = { 'content-length': String(body.length), ...(route.headers ?? {}) };
  response.writeHead(route.status ?? 200, headers);
  if (route.truncate !== undefined) {
    response.write(body.subarray(0, route.truncate), () => response.socket.destroy());
    return;
  }
  response.end(body);
}

server.listen(Number(port), '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
