# A frame of the web build against the same frame of the native build, side by side in one run:
# the same recorded game is played back live by both, three times each, alternately, and each
# run says at its end how long its frames took to draw and show on average ("N frames drawn
# and shown, in X ms each on average."). Prints the medians and their ratio (web / native; the
# goal is 2 or less). Run by scripts/bench-web (make bench), which names:
#   QX_WEB_SITE        the built site (build/web)
#   QX_NATIVE_PROGRAM  the native qx5151 (Release)
#   QX_WEB_WORK        a scratch folder of the run's own
# and puts tests/web (the served site and the browser) on the module path.
import os
import re
import statistics
import subprocess
import sys

from served_site import Page, Site

RUNS = 3
GAME_SECONDS = 20
LONGEST_RUN_S = 3 * 60
FRAME_LINE = re.compile(r'(\d+) frames drawn and shown, in ([0-9.]+) ms each on average')
# The run's information lines, that one among them.
LOG = 'MOBR_DEMOS_SYSTEM.thresh=3'


def fail(message):
    sys.exit('web_frame: ' + message)


SITE, NATIVE, WORK = (os.environ.get(name) or fail('%s is not set (scripts/bench-web sets it)' % name)
                      for name in ('QX_WEB_SITE', 'QX_NATIVE_PROGRAM', 'QX_WEB_WORK'))
home = os.path.join(WORK, 'home')
os.makedirs(home, exist_ok=True)
env = dict(os.environ, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home)

# The game both play: an autoplayed one, recorded as the native program renders it.
replay = os.path.join(WORK, 'game.qxr')
recorded = subprocess.run([NATIVE, '--render', os.path.join(WORK, 'render'), '--format', 'tga', '--autoplay',
                           '--seed', '12', '--no-sound', '--length', str(GAME_SECONDS), '--record', replay,
                           '--overwrite'], env=dict(env, SDL_VIDEODRIVER='offscreen'), capture_output=True, text=True)
if recorded.returncode != 0:
    fail('the native program could not record the game: ' + recorded.stderr)


def native_run():
    """Natively in a window (under Xvfb when there is no display: buffer swaps then cost what
    they cost on a screen)."""
    command = [NATIVE, '--replay', replay, '--no-sound', '--log', LOG]
    if not os.environ.get('DISPLAY'):
        command = ['xvfb-run', '-a', '-s', '-screen 0 1024x768x24'] + command
    run = subprocess.run(command, env=env, capture_output=True, text=True)
    line = FRAME_LINE.search(run.stderr)
    if run.returncode != 0 or not line:
        fail('the native replay failed: ' + run.stderr)
    return float(line.group(2))


def web_run(served):
    with Page() as page:
        page.open('%s/?no-sound&replay=/fixtures/game.qxr&log=%s' % (served.origin, LOG))
        page.wait_for('window.qx5151.exited !== null', LONGEST_RUN_S, what='the replay to end')
        line = FRAME_LINE.search('\n'.join(page.eval('window.qx5151.errors')))
    if not line:
        fail('the web replay said nothing of its frames')
    return float(line.group(2))


served = Site(SITE, WORK)
native, web = [], []
try:
    for _ in range(RUNS):
        native.append(native_run())
        web.append(web_run(served))
finally:
    served.close()

ratio = statistics.median(web) / statistics.median(native)
print('web_frame/native  %.3f ms  (runs: %s)' % (statistics.median(native), ', '.join('%.3f' % v for v in native)))
print('web_frame/web     %.3f ms  (runs: %s)' % (statistics.median(web), ', '.join('%.3f' % v for v in web)))
print('web_frame ratio   %.2f (web / native, medians of %d; goal: 2 or less)' % (ratio, RUNS))
