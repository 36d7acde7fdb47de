"""Headless Debian Chromium driven through its DevTools protocol, for the
tests of the web pages. Everything listens on 127.0.0.1 only: a static file
server for the pages, and the browser's debugging port.

    with PageServer(folder) as server, Browser() as browser:
        browser.open(server.url('index.html'))
        browser.evaluate('document.title')
"""

import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import websocket

CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')


class PageServer:
    """Serves a folder over HTTP on 127.0.0.1, on a free port."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def url(self, path):
        return 'http://127.0.0.1:%d/%s' % (self.httpd.server_address[1], path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, '.wasm': 'application/wasm'}

    def log_message(self, *args):
        pass


class Browser:
    """One headless Chromium with one page, driven over its DevTools socket."""

    def __init__(self, width=1280, height=1024):
        self.profile = tempfile.mkdtemp(prefix='rigid2d-chromium-')
        args = [
            CHROMIUM, '--headless=new', '--no-sandbox', '--no-first-run', '--no-default-browser-check',
            '--disable-extensions', '--disable-background-networking', '--disable-component-update',
            '--disable-sync', '--metrics-recording-only', '--mute-audio',
            # WebGL in software, as the desktop tests use Mesa's.
            '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
            # Timers and animation frames run at full rate in a hidden page.
            '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
            '--disable-backgrounding-occluded-windows',
            '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
            '--user-data-dir=' + self.profile, '--window-size=%d,%d' % (width, height), 'about:blank',
        ]
        self.log = open(os.path.join(self.profile, 'chromium.log'), 'wb')
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.socket = websocket.create_connection(self._page_socket(), timeout=60, suppress_origin=True)
        self.next_id = 0
        self.exceptions = []  # uncaught in the page, as Chromium describes them

    def _page_socket(self):
        port_file = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.time() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.process.poll() is not None or time.time() > deadline:
                raise RuntimeError('Chromium did not start; see ' + self.log.name)
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        import urllib.request
        while True:
            targets = json.load(urllib.request.urlopen('http://127.0.0.1:%d/json' % port))
            pages = [t for t in targets if t.get('type') == 'page']
            if pages:
                return pages[0]['webSocketDebuggerUrl']
            if time.time() > deadline:
                raise RuntimeError('Chromium opened no page')
            time.sleep(0.1)

    def call(self, method, **params):
        """Sends one protocol command and returns its result."""
        self.next_id += 1
        self.socket.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError('%s: %s' % (method, message['error']))
                return message.get('result', {})
            if message.get('method') == 'Runtime.exceptionThrown':
                details = message['params']['exceptionDetails']
                self.exceptions.append(details.get('exception', {}).get('description', details.get('text')))

    def open(self, url, timeout=60.0):
        """Loads the page and waits until its document has loaded."""
        self.call('Page.enable')
        self.call('Runtime.enable')
        self.call('Page.navigate', url=url)
        loaded = 'location.href === %s && document.readyState === "complete"' % json.dumps(url)
        deadline = time.time() + timeout
        while True:
            try:
                if self.evaluate(loaded):
                    return
            except RuntimeError:
                pass  # no document to ask while the navigation commits
            if time.time() > deadline:
                raise RuntimeError('%s did not load' % url)
            time.sleep(0.1)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page."""
        result = self.call('Runtime.evaluate', expression=expression, returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('%s: %s' % (expression, result['exceptionDetails']))
        return result['result'].get('value')

    def wait_for(self, expression, timeout=60.0):
        """Waits until the expression is true in the page; gives its last value."""
        deadline = time.time() + timeout
        while True:
            value = self.evaluate(expression)
            if value or time.time() > deadline:
                return value
            time.sleep(0.1)

    # Code, virtual-key code, text and shift of the keys that are not a
    # letter or a digit.
    OTHER_KEYS = {
        ' ': ('Space', 32, ' ', False),
        '-': ('Minus', 189, '-', False),
        '!': ('Digit1', 49, '!', True),
        'Enter': ('Enter', 13, '\r', False),
        'Escape': ('Escape', 27, '', False),
    }

    def press(self, key):
        """Types one key as a US keyboard would: a letter, a digit, ' ', '-',
        '!' (Shift+1), 'Enter' or 'Escape'. Emscripten's GLUT reads the virtual-key code,
        which for a letter is that of its capital: 97, a lower-case 'a', would
        be the numeric pad's 1 to it."""
        if len(key) == 1 and key.isascii() and key.isalnum():
            code, virtual, text = ('Digit' if key.isdigit() else 'Key') + key.upper(), ord(key.upper()), key
            shift = key.isupper()
        else:
            code, virtual, text, shift = self.OTHER_KEYS[key]
        common = {'key': key, 'code': code, 'windowsVirtualKeyCode': virtual, 'nativeVirtualKeyCode': virtual,
                  'modifiers': 8 if shift else 0}  # 8: Shift
        self.call('Input.dispatchKeyEvent', type='keyDown', text=text, **common)
        self.call('Input.dispatchKeyEvent', type='keyUp', **common)

    def run_frames(self, count):
        """Waits until the page has shown this many more animation frames."""
        self.evaluate('new Promise(done => { let left = %d; const next = () => --left > 0 ?'
                      ' requestAnimationFrame(next) : done(true); requestAnimationFrame(next); })' % count)

    def screenshot(self, selector):
        """PNG bytes of the element's box on the page."""
        box = self.evaluate(
            '(() => { const r = document.querySelector(%s).getBoundingClientRect();'
            ' return [r.x, r.y, r.width, r.height]; })()' % json.dumps(selector))
        clip = {'x': box[0], 'y': box[1], 'width': box[2], 'height': box[3], 'scale': 1}
        return base64.b64decode(self.call('Page.captureScreenshot', format='png', clip=clip)['data'])

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
