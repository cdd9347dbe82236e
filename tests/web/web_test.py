# The web build in a real browser: the system's chromium, headless, driven through chromedriver
# by selenium, the site served from loopback. Run by scripts/test-web (make test-web), which
# names:
#   QX_WEB_SITE        the built site (build/web)
#   QX_NATIVE_PROGRAM  the native qx5151, whose render the browser's frames are held against
#   QX_WEB_WORK        a scratch folder of the run's own
#   CHROMIUM, CHROMEDRIVER  the browser and its driver (default /usr/bin/chromium, /usr/bin/chromedriver)
#
# Contents: the page and a key; a gamepad; a whole autoplayed game with its sound and its score
# kept across a reload; a recorded game's frames against the native ones.
import base64
import os
import re
import subprocess
import time
import unittest

from PIL import Image, ImageChops
from selenium.webdriver.common.keys import Keys

from served_site import Page, Site

SITE = os.environ.get('QX_WEB_SITE')
NATIVE = os.environ.get('QX_NATIVE_PROGRAM')
WORK = os.environ.get('QX_WEB_WORK')

# A game's frame period in a render, and so the times of a rendered game's frames.
FRAME_MS = 20
# A whole autoplayed game takes about a minute of real time; the browser may be slower.
GAME_TIMEOUT_S = 5 * 60


def setUpModule():
    global served
    for name, value in (('QX_WEB_SITE', SITE), ('QX_NATIVE_PROGRAM', NATIVE), ('QX_WEB_WORK', WORK)):
        if not value:
            raise AssertionError('%s is not set (scripts/test-web sets it)' % name)
    if not os.path.exists(os.path.join(SITE, 'qx5151.wasm')):
        raise AssertionError('no web build in %s: make web builds it' % SITE)
    served = Site(SITE, WORK)


def tearDownModule():
    served.close()


# ---- the page and a key ----------------------------------------------------------------

class PageTest(unittest.TestCase):
    def test_loads_letterboxes_saves_a_picture_and_takes_a_key(self):
        downloads = os.path.join(WORK, 'downloads')
        with Page(downloads=downloads) as page:
            page.open(served.origin + '/?no-sound')
            page.wait_for('window.qx5151.state && window.qx5151.state.frames > 0', 60)
            self.assertEqual(page.eval('window.qx5151.state.screen'), 0, 'the first screen is the title')

            # "press start." follows the title, and takes the key. On a page of another shape
            # the picture keeps its own, in the middle, black bars beside it.
            page.wait_for('window.qx5151.state.screen === 1', 20)
            page.resize(1000, 500)
            page.wait_for("document.getElementById('canvas').width === 1000", 10)
            time.sleep(0.5)
            row = page.screenshot(0, 50, 1000, 1)
            red = [x for x in range(row.width) if row.getpixel((x, 0))[0] > 200 and row.getpixel((x, 0))[1] < 160]
            self.assertTrue(red, 'no picture on the resized page')
            self.assertTrue(abs(red[0] - 167) <= 2 and abs(red[-1] - 833) <= 2 and len(red) == red[-1] - red[0] + 1,
                            'the picture spans x %d..%d of the 1000 pixels, not 167..833' % (red[0], red[-1]))
            page.resize(800, 600)
            page.wait_for("document.getElementById('canvas').width === 800", 10)

            # F12 hands the frame to the player as a PNG download.
            page.press(Keys.F12)
            picture = os.path.join(downloads, 'intro-0001.png')
            for _ in range(100):
                if os.path.exists(picture):
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(picture), 'F12 downloaded no intro-0001.png')
            with Image.open(picture) as saved:
                self.assertEqual(saved.size, (800, 600))

            page.press(Keys.RETURN)
            page.wait_for('window.qx5151.state.inputs > 0 && window.qx5151.state.screen >= 4', 20)
            self.assertEqual(page.errors(), [])

    # Runs before the page's scripts: a standard gamepad on the Gamepad API, as a browser shows
    # a pad once one of its buttons has been pressed.
    FAKE_GAMEPAD = '''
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
            return true;
          },
        };'''

    def test_a_gamepad_on_the_gamepad_api_starts_the_game(self):
        with Page(before_load=self.FAKE_GAMEPAD) as page:
            page.open(served.origin + '/?no-sound')
            page.wait_for('window.qx5151.state && window.qx5151.state.screen === 1', 60)
            page.eval('window.pad.connect()')
            time.sleep(0.5)
            page.eval('window.pad.set(0, true)')  # A
            time.sleep(0.3)
            page.eval('window.pad.set(0, false)')
            page.wait_for('window.qx5151.state.inputs > 0 && window.qx5151.state.screen >= 4', 20)
            self.assertEqual(page.errors(), [])


# ---- a whole game, its sound and its score ----------------------------------------------

# Runs before the page's scripts: keeps a copy of every buffer the page's audio processor puts
# out (SDL's Web Audio output), channel 0.
TAP_AUDIO = '''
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
            window.audioTap.chunks.push(Float32Array.from(event.outputBuffer.getChannelData(0)));
          });
        },
      });
      return node;
    };'''

# The tapped stream's bursts of sound, read in the page where the samples are: [onset, end] in
# ms, a gap of 10 ms ending one.
TAPPED_BURSTS = '''(() => {
    const rate = window.audioTap.rate, chunks = window.audioTap.chunks;
    const found = [];
    const gap = Math.round(0.010 * rate);
    let start = -1, last = -1, i = 0, sound = false;
    for (const chunk of chunks) {
      for (const sample of chunk) {
        if (Math.abs(sample) >= 1e-4) {
          sound = true;
          if (start >= 0 && i - last > gap) {
            found.push([start * 1000 / rate, last * 1000 / rate]);
            start = -1;
          }
          if (start < 0)
            start = i;
          last = i;
        }
        i++;
      }
    }
    if (start >= 0)
      found.push([start * 1000 / rate, last * 1000 / rate]);
    return {rate: rate, sound: sound, bursts: found, clicks: window.qx5151.clicks,
            bufferFrames: chunks.length ? chunks[0].length : 0};
  })()'''


class GameTest(unittest.TestCase):
    def test_an_autoplayed_game_plays_to_game_over_with_its_clicks_on_time_and_its_score_outlives_a_reload(self):
        with Page(before_load=TAP_AUDIO) as page:
            page.open(served.origin + '/?autoplay&seed=12')
            page.wait_for('window.qx5151.state && window.qx5151.state.ended', GAME_TIMEOUT_S, what='game over')
            result = page.eval('window.qx5151.state')
            self.assertTrue(0 <= result['score'] <= 100, 'score %s' % result['score'])
            # Not a pass or fail: the machine may be busy.
            print('# %d frames in %.1f s of game: %.1f a second'
                  % (result['frames'], result['time'] / 1000, 1000 * result['frames'] / result['time']))
            self.assertGreater(result['playTime'], 10000)

            # The clicks: every click the game asked for starts a burst of its own, or sounds
            # inside the burst of a click just before it; every burst starts with a click. The
            # game's clock and the tapped stream differ by the silence before the sound started:
            # one offset for all. A click starts within a frame of its time (the world moves in
            # steps of a frame, and gives an event its step's time), unless the browser drew no
            # frame between two of its audio buffers (a busy machine): then the click waits for
            # the next buffer. So: all within a buffer, three in four within a frame (a clock
            # that lets clicks wait for the next buffer puts them anywhere in it, and fails that).
            tap = page.eval(TAPPED_BURSTS)
            self.assertGreater(tap['rate'], 0, 'the page made no audio processor')
            self.assertTrue(tap['sound'], 'the page put out silence only')
            clicks, heard = tap['clicks'], tap['bursts']
            self.assertGreaterEqual(len(clicks), 8, 'the game asked for %d clicks' % len(clicks))
            buffer_ms = 1000 * tap['bufferFrames'] / tap['rate']

            def started_within(offset, click, ms):
                return next((b for b in heard if click + offset <= b[0] <= click + offset + ms), None)

            def within(offset, click):
                return next((b for b in heard if b[0] <= click + offset <= b[1]), None)

            def on_time(offset):
                return sum(1 for c in clicks if started_within(offset, c, FRAME_MS))

            offsets = sorted({onset - c for onset, _ in heard for c in clicks})
            offset = max(offsets, key=lambda o: (on_time(o), -o))
            missed = [c for c in clicks if not started_within(offset, c, buffer_ms) and not within(offset, c)]
            self.assertEqual(missed, [], 'clicks without their burst (the stream %.1f ms behind the game)' % offset)
            stray = [b for b in heard if not any(c + offset <= b[0] <= c + offset + buffer_ms for c in clicks)]
            self.assertEqual(stray, [], 'bursts no click started')
            late = [started_within(offset, c, buffer_ms)[0] - (c + offset)
                    for c in clicks if started_within(offset, c, buffer_ms)]
            print('# %d clicks in %d bursts, each started %.1f to %.1f ms after its time, %d within a frame '
                  '(the stream %.1f ms behind the game\'s clock; buffers of %.1f ms)'
                  % (len(clicks), len(heard), min(late), max(late), on_time(offset), offset, buffer_ms))
            self.assertGreaterEqual(on_time(offset) * 4, len(late) * 3,
                                    'only %d of %d clicks started within a frame of their time'
                                    % (on_time(offset), len(late)))
            for onset, end in heard:
                self.assertGreaterEqual(end - onset, 40, 'a burst of %.1f ms, not a 50 ms click' % (end - onset))

            # The score table reached the browser's storage and is there after a reload.
            page.wait_for('window.qx5151.stored > 0', 30)
            self.assertEqual(page.errors(), [])
            page.reload()
            page.wait_for('window.qx5151.ready', 60)
            table = page.eval("new TextDecoder().decode(FS.readFile('/persist/data/qx5151/scores'))")
            self.assertRegex(table, re.escape(' %.2f %.2f ' % (result['score'], result['playTime'] / 1000)))


# ---- the same game, natively and in the browser -------------------------------------------

# The share of pixels that may differ between the browser's frame and the native one: the
# rasterisers round the edges of shapes differently, nothing else.
PIXELS_THAT_MAY_DIFFER = 0.01


def difference(a, b):
    """The share of pixels whose colours differ by more than a rasteriser's rounding, and the
    mean difference (of 255)."""
    assert a.size == b.size, (a.size, b.size)
    r, g, b_ = ImageChops.difference(a.convert('RGB'), b.convert('RGB')).split()
    counts = ImageChops.lighter(ImageChops.lighter(r, g), b_).histogram()
    pixels = a.width * a.height
    return sum(counts[25:]) / pixels, sum(d * n for d, n in enumerate(counts)) / pixels


class SameGameTest(unittest.TestCase):
    def test_a_recorded_game_shows_the_same_title_level_and_game_over_as_the_native_render(self):
        # The native render of an autoplayed game, recorded as it renders: every recorded
        # frame's time is a render frame's.
        folder = os.path.join(WORK, 'native')
        home = os.path.join(WORK, 'home')
        os.makedirs(home, exist_ok=True)
        replay = os.path.join(WORK, 'game.qxr')
        render = subprocess.run([NATIVE, '--render', folder, '--autoplay', '--seed', '12', '--no-sound',
                                 '--record', replay, '--overwrite'],
                                env=dict(os.environ, SDL_VIDEODRIVER='offscreen', XDG_DATA_HOME=home,
                                         XDG_CONFIG_HOME=home),
                                capture_output=True, text=True, timeout=GAME_TIMEOUT_S)
        self.assertEqual(render.returncode, 0, render.stderr)
        with open(replay) as f:
            times = [int(line.split()[2]) for line in f if line.startswith('f ')]
        self.assertGreater(len(times), 1000, 'recorded frames')
        wanted = [times[int(share * (len(times) - 1))] for share in (0.01, 0.3, 0.5, 0.7)] + [times[-1] - 1000]

        with Page() as page:
            page.open('%s/?no-sound&replay=/fixtures/game.qxr&pictures=%s' % (served.origin, ','.join(map(str, wanted))))
            page.wait_for('window.qx5151.pictures.length >= arguments[0] || window.qx5151.exited !== null',
                          GAME_TIMEOUT_S, len(wanted), what='the frames asked for')
            shown = page.eval('window.qx5151.pictures.map(p => [p.time, p.screen])')
            self.assertEqual([time for time, _ in shown], wanted, 'the frames drawn at the times asked for')
            screens = [screen for _, screen in shown]
            self.assertIn(screens[0], (0, 1), 'title')
            self.assertIn(5, screens[1:4], 'a level')
            self.assertIn(screens[4], (6, 7), 'game over')

            far = []
            for index, (time_ms, screen) in enumerate(shown):
                picture = page.eval('''(() => {
                    const p = window.qx5151.pictures[arguments[0]];
                    let text = '';
                    for (let i = 0; i < p.rgba.length; i += 32768)
                      text += String.fromCharCode.apply(null, p.rgba.subarray(i, i + 32768));
                    return {width: p.width, height: p.height, rgba: btoa(text)};
                  })()''', index)
                web = Image.frombytes('RGBA', (picture['width'], picture['height']), base64.b64decode(picture['rgba']))
                with Image.open(os.path.join(folder, 'intro-%010d.png' % round(time_ms / FRAME_MS))) as native:
                    share, mean = difference(web, native)
                print('# %d ms (screen %d): %.3f%% of the pixels differ, mean difference %.3f of 255'
                      % (time_ms, screen, 100 * share, mean))
                if share >= PIXELS_THAT_MAY_DIFFER:
                    web.save(os.path.join(WORK, 'web-%d.png' % time_ms))
                    far.append('%d ms: %.2f%%' % (time_ms, 100 * share))
            self.assertEqual(far, [], 'frames unlike the native ones (web-*.png in %s, the native ones in %s)'
                             % (WORK, folder))
            self.assertEqual(page.errors(), [])


if __name__ == '__main__':
    unittest.main()
