// The web build in a real browser: the system's chromium, headless, driven by puppeteer-core,
// the site served from loopback. Run by scripts/test-web (make test-web), which names:
//   QX_WEB_SITE        the built site (build/web)
//   QX_NATIVE_PROGRAM  the native qx5151, whose render the browser's frames are held against
//   QX_WEB_WORK        a scratch folder of the run's own
//   CHROMIUM           the browser (default /usr/bin/chromium)
//
// Contents: the server and the browser; the page and a key; a gamepad; a whole autoplayed game with its
// sound and its score kept across a reload; a recorded game's frames against the native ones.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {PNG} from 'pngjs';
import {launchBrowser, serve} from './site.mjs';

const SITE = process.env.QX_WEB_SITE;
const NATIVE = process.env.QX_NATIVE_PROGRAM;
const WORK = process.env.QX_WEB_WORK;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
for (const [name, value] of Object.entries({QX_WEB_SITE: SITE, QX_NATIVE_PROGRAM: NATIVE, QX_WEB_WORK: WORK}))
  assert.ok(value, `${name} is not set (scripts/test-web sets it)`);

// A game's frame period in a render, and so the times of a rendered game's frames.
const FRAME_MS = 20;
// A whole autoplayed game takes about a minute of real time; the browser may be slower.
const GAME_TIMEOUT_MS = 5 * 60 * 1000;

// ---- the server and the browser -------------------------------------------------------

let server, browser, origin;

before(async () => {
  assert.ok(fs.existsSync(CHROMIUM),
            `the browser ${CHROMIUM} is missing: scripts/install-deps --web installs chromium`);
  assert.ok(fs.existsSync(path.join(SITE, 'qx5151.wasm')), `no web build in ${SITE}: make web builds it`);
  server = await serve(SITE, WORK);
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser(CHROMIUM, GAME_TIMEOUT_MS);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page of the site with its console watched: errors (the program's own error lines among
// them) are collected, not thrown.
async function openPage(query, {beforeLoad} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width: 800, height: 600});
  const errors = [];
  page.on('console', message => {
    if (message.type() === 'error')
      errors.push(message.text());
  });
  page.on('pageerror', error => errors.push(error.message));
  page.on('requestfailed', request => errors.push(`${request.url()}: ${request.failure()?.errorText}`));
  if (beforeLoad)
    await page.evaluateOnNewDocument(beforeLoad);
  await page.goto(`${origin}/${query}`);
  return {page, errors};
}

// The program's ERROR lines reach the page's stderr as console warnings; they count as errors.
async function programErrors(page) {
  return page.evaluate(() => window.qx5151.errors.filter(line => line.startsWith('ERROR')));
}

function waitFor(page, predicate, timeout, ...args) {
  return page.waitForFunction(predicate, {timeout, polling: 100}, ...args);
}

// ---- the page and a key ----------------------------------------------------------------

test('the page loads with no error, shows the title on a page of any shape, saves a picture and takes a key', async () => {
  const {page, errors} = await openPage('?no-sound');
  await waitFor(page, () => window.qx5151.state && window.qx5151.state.frames > 0, 60000);
  const title = await page.evaluate(() => window.qx5151.state);
  assert.equal(title.screen, 0, 'the first screen is the title');

  // "press start." follows the title, and takes the key. On a page of another shape the
  // picture keeps its own, in the middle, black bars beside it.
  await waitFor(page, () => window.qx5151.state.screen === 1, 20000);
  await page.setViewport({width: 1000, height: 500});
  await waitFor(page, () => document.getElementById('canvas').width === 1000, 10000);
  await new Promise(resolve => setTimeout(resolve, 500));
  const shot = PNG.sync.read(Buffer.from(await page.screenshot({clip: {x: 0, y: 50, width: 1000, height: 1}})));
  const red = [];
  for (let x = 0; x < shot.width; x++)
    if (shot.data[4 * x] > 200 && shot.data[4 * x + 1] < 160)
      red.push(x);
  assert.ok(red.length > 0, 'no picture on the resized page');
  assert.ok(Math.abs(red[0] - 167) <= 2 && Math.abs(red[red.length - 1] - 833) <= 2 && red.length === red[red.length - 1] - red[0] + 1,
            `the picture spans x ${red[0]}..${red[red.length - 1]} of the 1000 pixels, not 167..833`);
  await page.setViewport({width: 800, height: 600});
  await waitFor(page, () => document.getElementById('canvas').width === 800, 10000);

  // F12 hands the frame to the player as a PNG download.
  const downloads = path.join(WORK, 'downloads');
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.focus('#canvas');
  await page.keyboard.press('F12');
  const picture = path.join(downloads, 'intro-0001.png');
  for (let i = 0; i < 100 && !fs.existsSync(picture); i++)
    await new Promise(resolve => setTimeout(resolve, 100));
  assert.ok(fs.existsSync(picture), 'F12 downloaded no intro-0001.png');
  const saved = PNG.sync.read(fs.readFileSync(picture));
  assert.deepEqual([saved.width, saved.height], [800, 600]);

  await page.keyboard.press('Enter');
  await waitFor(page, () => window.qx5151.state.inputs > 0 && window.qx5151.state.screen >= 4, 20000);
  assert.deepEqual(errors, []);
  assert.deepEqual(await programErrors(page), []);
  await page.close();
});

// Runs before the page's scripts: a standard gamepad on the Gamepad API, as a browser shows a
// pad once one of its buttons has been pressed; window.pad.press(button) holds a button for
// a moment.
function fakeGamepad() {
  const pad = {id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 1,
               axes: [0, 0, 0, 0], buttons: Array.from({length: 17}, () => ({pressed: false, touched: false, value: 0}))};
  navigator.getGamepads = () => [pad, null, null, null];
  window.pad = {
    connect: () => {
      const event = new Event('gamepadconnected');
      event.gamepad = pad;
      window.dispatchEvent(event);
    },
    set: (button, down) => {
      pad.buttons[button] = {pressed: down, touched: down, value: down ? 1 : 0};
      pad.timestamp++;
    },
  };
}

test('a gamepad on the browser\'s Gamepad API starts the game', async () => {
  const {page, errors} = await openPage('?no-sound', {beforeLoad: fakeGamepad});
  await waitFor(page, () => window.qx5151.state && window.qx5151.state.screen === 1, 60000);
  await page.evaluate(() => window.pad.connect());
  await new Promise(resolve => setTimeout(resolve, 500));
  await page.evaluate(() => window.pad.set(0, true));  // A
  await new Promise(resolve => setTimeout(resolve, 300));
  await page.evaluate(() => window.pad.set(0, false));
  await waitFor(page, () => window.qx5151.state.inputs > 0 && window.qx5151.state.screen >= 4, 20000);
  assert.deepEqual(errors, []);
  assert.deepEqual(await programErrors(page), []);
  await page.close();
});

// ---- a whole game, its sound and its score ----------------------------------------------

// Runs before the page's scripts: keeps a copy of every buffer the page's audio processor
// puts out (SDL's Web Audio output), channel 0.
function tapAudio() {
  window.audioTap = {rate: 0, chunks: []};
  const create = AudioContext.prototype.createScriptProcessor;
  AudioContext.prototype.createScriptProcessor = function (...args) {
    const node = create.apply(this, args);
    window.audioTap.rate = this.sampleRate;
    let handler = null;
    Object.defineProperty(node, 'onaudioprocess', {
      get: () => handler,
      set: given => {
        // The page's handler fills the buffer; the copy is taken after it.
        handler = given;
        node.addEventListener('audioprocess', given);
        node.addEventListener('audioprocess', event => {
          window.audioTap.chunks.push(Array.from(event.outputBuffer.getChannelData(0)));
        });
      },
    });
    return node;
  };
}

// Bursts of sound in samples: [onset, end] in ms, a gap of 10 ms ending one.
function bursts(samples, rate) {
  const found = [];
  const gap = Math.round(0.010 * rate);
  let start = -1, last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) < 1e-4)
      continue;
    if (start >= 0 && i - last > gap) {
      found.push([start * 1000 / rate, last * 1000 / rate]);
      start = -1;
    }
    if (start < 0)
      start = i;
    last = i;
  }
  if (start >= 0)
    found.push([start * 1000 / rate, last * 1000 / rate]);
  return found;
}

test('an autoplayed game plays to game over with its clicks on time, and its score outlives a reload', async () => {
  const {page, errors} = await openPage('?autoplay&seed=12', {beforeLoad: tapAudio});
  await waitFor(page, () => window.qx5151.state && window.qx5151.state.ended, GAME_TIMEOUT_MS);
  const result = await page.evaluate(() => window.qx5151.state);
  assert.ok(result.score >= 0 && result.score <= 100, `score ${result.score}`);
  // Not a pass or fail: the machine may be busy.
  console.log(`# ${result.frames} frames in ${(result.time / 1000).toFixed(1)} s of game: ` +
              `${(1000 * result.frames / result.time).toFixed(1)} a second`);
  assert.ok(result.playTime > 10000, `play time ${result.playTime} ms`);

  // The clicks: every click the game asked for starts a burst of its own, or sounds inside the
  // burst of a click just before it; every burst starts with a click. The game's clock and the
  // tapped stream differ by the silence before the sound started: one offset for all. A click
  // starts within a frame of its time (the world moves in steps of a frame, and gives an event
  // its step's time), unless the browser drew no frame between two of its audio buffers (a
  // busy machine): then the click waits for the next buffer. So: all within a buffer, three in
  // four within a frame (a clock that lets clicks wait for the next buffer puts them anywhere
  // in it, and fails that).
  const {rate, samples, clicks, bufferFrames} = await page.evaluate(() => ({
    rate: window.audioTap.rate, samples: window.audioTap.chunks.flat(), clicks: window.qx5151.clicks,
    bufferFrames: window.audioTap.chunks.length ? window.audioTap.chunks[0].length : 0}));
  assert.ok(rate > 0, 'the page made no audio processor');
  assert.ok(samples.some(x => x !== 0), 'the page put out silence only');
  assert.ok(clicks.length >= 8, `the game asked for ${clicks.length} clicks`);
  const bufferMs = 1000 * bufferFrames / rate;
  const heard = bursts(samples, rate);
  const startedWithin = (offset, click, ms) =>
    heard.find(([onset]) => onset >= click + offset && onset <= click + offset + ms);
  const within = (offset, click) => heard.find(([onset, end]) => onset <= click + offset && click + offset <= end);
  const onTime = offset => clicks.filter(c => startedWithin(offset, c, FRAME_MS)).length;
  const offset = heard.flatMap(([onset]) => clicks.map(c => onset - c))
    .reduce((best, o) => onTime(o) > onTime(best) || (onTime(o) === onTime(best) && o < best) ? o : best);
  const missed = clicks.filter(c => !startedWithin(offset, c, bufferMs) && !within(offset, c));
  assert.deepEqual(missed, [], `clicks without their burst (the stream ${offset.toFixed(1)} ms behind the game)`);
  const stray = heard.filter(([onset]) => !clicks.some(c => onset >= c + offset && onset <= c + offset + bufferMs));
  assert.deepEqual(stray, [], 'bursts no click started');
  const started = clicks.filter(c => startedWithin(offset, c, bufferMs));
  const late = started.map(c => startedWithin(offset, c, bufferMs)[0] - (c + offset));
  console.log(`# ${clicks.length} clicks in ${heard.length} bursts, each started ${Math.min(...late).toFixed(1)} to ` +
              `${Math.max(...late).toFixed(1)} ms after its time, ${onTime(offset)} within a frame ` +
              `(the stream ${offset.toFixed(1)} ms behind the game's clock; buffers of ${bufferMs.toFixed(1)} ms)`);
  assert.ok(onTime(offset) * 4 >= started.length * 3,
            `only ${onTime(offset)} of ${started.length} clicks started within a frame of their time`);
  for (const [onset, end] of heard)
    assert.ok(end - onset >= 40, `a burst of ${(end - onset).toFixed(1)} ms, not a 50 ms click`);

  // The score table reached the browser's storage and is there after a reload.
  await waitFor(page, () => window.qx5151.stored > 0, 30000);
  assert.deepEqual(errors, []);
  assert.deepEqual(await programErrors(page), []);
  await page.reload();
  await waitFor(page, () => window.qx5151.ready, 60000);
  const table = await page.evaluate(() => new TextDecoder().decode(FS.readFile('/persist/data/qx5151/scores')));
  assert.match(table, new RegExp(` ${result.score.toFixed(2)} ${(result.playTime / 1000).toFixed(2)} `));
  await page.close();
});

// ---- the same game, natively and in the browser -------------------------------------------

// The frame the native render drew at time ms.
function nativeFrame(folder, ms) {
  const file = path.join(folder, `intro-${String(Math.round(ms / FRAME_MS)).padStart(10, '0')}.png`);
  return PNG.sync.read(fs.readFileSync(file));
}

// The share of pixels that may differ between the browser's frame and the native one: the
// rasterisers round the edges of shapes differently, nothing else.
const PIXELS_THAT_MAY_DIFFER = 0.01;

// Pixels whose colours differ by more than a rasteriser's rounding, and the mean difference.
function difference(a, b) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  let differing = 0, total = 0;
  for (let i = 0; i < a.width * a.height * 4; i += 4) {
    const d = Math.max(Math.abs(a.data[i] - b.data[i]), Math.abs(a.data[i + 1] - b.data[i + 1]),
                       Math.abs(a.data[i + 2] - b.data[i + 2]));
    total += d;
    if (d > 24)
      differing++;
  }
  return {share: differing / (a.width * a.height), mean: total / (a.width * a.height)};
}

test('a recorded game shows the same title, level and game over as the native render', async () => {
  // The native render of an autoplayed game, recorded as it renders: every recorded frame's
  // time is a render frame's.
  const folder = path.join(WORK, 'native');
  fs.rmSync(folder, {recursive: true, force: true});
  const home = path.join(WORK, 'home');
  fs.mkdirSync(home, {recursive: true});
  const render = spawnSync(NATIVE, ['--render', folder, '--autoplay', '--seed', '12', '--no-sound',
                                    '--record', path.join(WORK, 'game.qxr'), '--overwrite'], {
    env: {...process.env, SDL_VIDEODRIVER: 'offscreen', XDG_DATA_HOME: home, XDG_CONFIG_HOME: home},
    encoding: 'utf8', timeout: GAME_TIMEOUT_MS});
  assert.equal(render.status, 0, render.stderr);
  const times = fs.readFileSync(path.join(WORK, 'game.qxr'), 'utf8').split('\n')
    .filter(line => /^f /.test(line)).map(line => Number(line.split(' ')[2]));
  assert.ok(times.length > 1000, `${times.length} recorded frames`);
  const at = share => times[Math.floor(share * (times.length - 1))];
  const wanted = [at(0.01), at(0.3), at(0.5), at(0.7), times[times.length - 1] - 1000];

  const {page, errors} = await openPage(`?no-sound&replay=/fixtures/game.qxr&pictures=${wanted.join(',')}`);
  await waitFor(page, n => window.qx5151.pictures.length >= n || window.qx5151.exited !== null,
                GAME_TIMEOUT_MS, wanted.length);
  const pictures = await page.evaluate(() => window.qx5151.pictures.map(p => {
    let text = '';
    for (let i = 0; i < p.rgba.length; i += 32768)
      text += String.fromCharCode.apply(null, p.rgba.subarray(i, i + 32768));
    return {time: p.time, screen: p.screen, width: p.width, height: p.height, rgba: btoa(text)};
  }));
  assert.deepEqual(pictures.map(p => p.time), wanted, 'the frames drawn at the times asked for');
  const screens = pictures.map(p => p.screen);
  assert.ok(screens[0] === 0 || screens[0] === 1, `title: screen ${screens[0]}`);
  assert.ok(screens.slice(1, 4).includes(5), `a level among ${screens}`);
  assert.ok(screens[4] === 6 || screens[4] === 7, `game over: screen ${screens[4]}`);

  const far = [];
  for (const picture of pictures) {
    const web = {width: picture.width, height: picture.height, data: Buffer.from(picture.rgba, 'base64')};
    const {share, mean} = difference(web, nativeFrame(folder, picture.time));
    console.log(`# ${picture.time} ms (screen ${picture.screen}): ${(100 * share).toFixed(3)}% of the pixels differ, ` +
                `mean difference ${mean.toFixed(3)} of 255`);
    if (share >= PIXELS_THAT_MAY_DIFFER) {
      const png = new PNG({width: web.width, height: web.height});
      web.data.copy(png.data);
      fs.writeFileSync(path.join(WORK, `web-${picture.time}.png`), PNG.sync.write(png));
      far.push(`${picture.time} ms: ${(100 * share).toFixed(2)}%`);
    }
  }
  assert.deepEqual(far, [], `frames unlike the native ones (web-*.png in ${WORK}, the native ones in ${folder})`);
  assert.deepEqual(errors, []);
  assert.deepEqual(await programErrors(page), []);
  await page.close();
});
