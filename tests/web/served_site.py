# The web build's site served from loopback, and the system's chromium to open it in, driven
# through chromedriver: what the browser tests (web_test.py) and the web frame benchmark
# (bench/web_frame.py) share.
import base64
import http.server
import io
import os
import threading
import time
from urllib.parse import unquote

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
CHROMEDRIVER = os.environ.get('CHROMEDRIVER', '/usr/bin/chromedriver')

TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
         '.png': 'image/png', '.data': 'application/octet-stream', '.qxr': 'text/plain'}


class _Handler(http.server.BaseHTTPRequestHandler):
    """The site, and under /fixtures/ the files of the fixtures folder; nothing outside them."""

    def do_GET(self):
        address = self.path.split('?', 1)[0]
        if address.startswith('/fixtures/'):
            root, rest = self.server.fixtures, address[len('/fixtures/'):]
        else:
            root, rest = self.server.site, address[1:] or 'index.html'
        file = os.path.realpath(os.path.join(root, unquote(rest)))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, 'rb') as f:
            body = f.read()
        self.send_response(200)
        self.send_header('Content-Type', TYPES.get(os.path.splitext(file)[1], 'application/octet-stream'))
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Site:
    """The site served on a port of its own on 127.0.0.1 until close()."""

    def __init__(self, site, fixtures):
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), _Handler)
        self.server.site = os.path.realpath(site)
        self.server.fixtures = os.path.realpath(fixtures)
        self.origin = 'http://127.0.0.1:%d' % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Timeout(AssertionError):
    pass


class Page:
    """One browser with one page of the site: headless, WebGL on SwiftShader, sound allowed
    without a gesture, nothing fetched from outside (this machine's network is closed). Its
    console is watched: errors (uncaught exceptions, failed loads, console.error) are collected
    by errors(), not raised."""

    def __init__(self, width=800, height=600, downloads=None, before_load=None):
        for program in (CHROMIUM, CHROMEDRIVER):
            if not os.path.exists(program):
                raise AssertionError('%s is missing: scripts/install-deps --web installs chromium and chromium-driver'
                                     % program)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
                    '--disable-component-update', '--disable-sync', '--no-first-run',
                    '--autoplay-policy=no-user-gesture-required', '--enable-unsafe-swiftshader',
                    '--window-size=%d,%d' % (width, height)):
            options.add_argument(arg)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self._errors = []
        try:
            self.resize(width, height)
            if downloads:
                self.driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                                            {'behavior': 'allow', 'downloadPath': downloads})
            if before_load:
                self.driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': before_load})
        except BaseException:
            self.driver.quit()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.driver.quit()
        except WebDriverException:
            pass

    def open(self, address):
        self.driver.get(address)

    def reload(self):
        self.driver.refresh()

    def resize(self, width, height):
        """The page's size in CSS pixels, one device pixel each (a window of that inside)."""
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                    {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})

    def eval(self, expression, *args):
        """The value of a JavaScript expression in the page (arguments as arguments[0]...)."""
        return self.driver.execute_script('return (%s);' % expression, *args)

    def wait_for(self, expression, timeout, *args, what=None):
        """Polls a JavaScript expression every 100 ms until it is true; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise Timeout('waited %d s for %s' % (timeout, what or expression))
            time.sleep(0.1)

    def press(self, key):
        """A key pressed and released on the focused canvas (selenium's Keys names)."""
        self.eval("document.getElementById('canvas').focus()")
        ActionChains(self.driver).send_keys(key).perform()

    def screenshot(self, x, y, width, height):
        """That part of the page as an RGB picture."""
        shot = self.driver.execute_cdp_cmd('Page.captureScreenshot', {
            'format': 'png', 'clip': {'x': x, 'y': y, 'width': width, 'height': height, 'scale': 1}})
        return Image.open(io.BytesIO(base64.b64decode(shot['data']))).convert('RGB')

    def errors(self):
        """The page's errors so far, and the ERROR lines the program wrote on its stderr."""
        self._errors += [entry['message'] for entry in self.driver.get_log('browser') if entry['level'] == 'SEVERE']
        program = self.eval("window.qx5151 ? window.qx5151.errors.filter(line => line.startsWith('ERROR')) : []")
        return self._errors + program
