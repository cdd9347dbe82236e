// The web build's site served from loopback, and the system's chromium to open it in: what the
// browser tests (web_test.mjs) and the web frame benchmark (bench/web_frame.mjs) share.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.png': 'image/png', '.data': 'application/octet-stream', '.qxr': 'text/plain'};

// The site, and under /fixtures/ the files of the fixtures folder (a recorded game); resolves
// to the listening server, on a port of its own.
export function serve(site, fixtures) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const [root, rest] = url.pathname.startsWith('/fixtures/')
      ? [fixtures, url.pathname.slice('/fixtures/'.length)] : [site, url.pathname.slice(1) || 'index.html'];
    const file = path.join(root, path.normalize(decodeURIComponent(rest)));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Headless, with WebGL on SwiftShader, sound allowed without a gesture, and nothing fetched from
// outside (this machine's network is closed). A wait for a whole game is one call into a page:
// longestWaitMs bounds it.
export function launchBrowser(executable, longestWaitMs) {
  return puppeteer.launch({
    executablePath: executable,
    headless: true,
    protocolTimeout: longestWaitMs + 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
           '--enable-unsafe-swiftshader', '--window-size=800,600'],
  });
}
