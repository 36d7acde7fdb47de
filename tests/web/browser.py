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

    def open(self, url):
        self.call('Page.enable')
        self.call('Page.navigate', url=url)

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

    def press(self, key):
        """Types one character: key down, its character, key up."""
        code = ord(key) if len(key) == 1 else 0
        names = {'Escape': 27}
        code = names.get(key, code)
        text = key if len(key) == 1 else ''
        common = {'key': key, 'windowsVirtualKeyCode': code, 'nativeVirtualKeyCode': code}
        self.call('Input.dispatchKeyEvent', type='keyDown', text=text, **common)
        self.call('Input.dispatchKeyEvent', type='keyUp', **common)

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
