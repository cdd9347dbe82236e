// A frame of the web build against the same frame of the native build, side by side in one run:
// the same recorded game is played back live by both, three times each, alternately, and each
// run says at its end how long its frames took to draw and show on average ("N frames drawn
// and shown, in X ms each on average."). Prints the medians and their ratio (web / native; the
// goal is 2 or less). Run by scripts/bench-web (make bench), which names:
//   QX_WEB_SITE        the built site (build/web)
//   QX_NATIVE_PROGRAM  the native qx5151 (Release)
//   QX_WEB_WORK        a scratch folder of the run's own
//   CHROMIUM           the browser (default /usr/bin/chromium)
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {launchBrowser, serve} from './site.mjs';

const SITE = process.env.QX_WEB_SITE;
const NATIVE = process.env.QX_NATIVE_PROGRAM;
const WORK = process.env.QX_WEB_WORK;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const RUNS = 3;
const GAME_SECONDS = 20;
const LONGEST_RUN_MS = 3 * 60 * 1000;
const FRAME_LINE = /(\d+) frames drawn and shown, in ([0-9.]+) ms each on average/;
// The run's information lines, that one among them.
const LOG = 'MOBR_DEMOS_SYSTEM.thresh=3';

function fail(message) {
  console.error(`web_frame: ${message}`);
  process.exit(1);
}

for (const [name, value] of Object.entries({QX_WEB_SITE: SITE, QX_NATIVE_PROGRAM: NATIVE, QX_WEB_WORK: WORK}))
  if (!value)
    fail(`${name} is not set (scripts/bench-web sets it)`);
if (!fs.existsSync(CHROMIUM))
  fail(`the browser ${CHROMIUM} is missing: scripts/install-deps --web installs chromium`);

const home = path.join(WORK, 'home');
fs.mkdirSync(home, {recursive: true});
const env = {...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home};

// The game both play: an autoplayed one, recorded as the native program renders it.
const replay = path.join(WORK, 'game.qxr');
const recorded = spawnSync(NATIVE, ['--render', path.join(WORK, 'render'), '--format', 'tga', '--autoplay', '--seed', '12',
                                    '--no-sound', '--length', String(GAME_SECONDS), '--record', replay, '--overwrite'],
                           {env: {...env, SDL_VIDEODRIVER: 'offscreen'}, encoding: 'utf8'});
if (recorded.status !== 0)
  fail(`the native program could not record the game: ${recorded.stderr}`);

// Natively in a window (under Xvfb when there is no display: buffer swaps then cost what they
// cost on a screen).
function nativeRun() {
  const command = [NATIVE, '--replay', replay, '--no-sound', '--log', LOG];
  const run = process.env.DISPLAY ? spawnSync(command[0], command.slice(1), {env, encoding: 'utf8'})
                                  : spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1024x768x24', ...command],
                                              {env, encoding: 'utf8'});
  const line = FRAME_LINE.exec(run.stderr);
  if (run.status !== 0 || !line)
    fail(`the native replay failed: ${run.stderr}`);
  return Number(line[2]);
}

async function webRun(browser, origin) {
  const page = await browser.newPage();
  await page.setViewport({width: 800, height: 600});
  let line = null;
  page.on('console', message => line = line || FRAME_LINE.exec(message.text()));
  await page.goto(`${origin}/?no-sound&replay=/fixtures/game.qxr&log=${LOG}`);
  await page.waitForFunction(() => window.qx5151.exited !== null, {timeout: LONGEST_RUN_MS, polling: 200});
  await page.close();
  if (!line)
    fail('the web replay said nothing of its frames');
  return Number(line[2]);
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serve(SITE, WORK);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchBrowser(CHROMIUM, LONGEST_RUN_MS);
const native = [], web = [];
for (let run = 0; run < RUNS; run++) {
  native.push(nativeRun());
  web.push(await webRun(browser, origin));
}
await browser.close();
server.close();

const ratio = median(web) / median(native);
console.log(`web_frame/native  ${median(native).toFixed(3)} ms  (runs: ${native.map(v => v.toFixed(3)).join(', ')})`);
console.log(`web_frame/web     ${median(web).toFixed(3)} ms  (runs: ${web.map(v => v.toFixed(3)).join(', ')})`);
console.log(`web_frame ratio   ${ratio.toFixed(2)} (web / native, medians of ${RUNS}; goal: 2 or less)`);
