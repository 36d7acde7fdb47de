"""The viewer's web page in headless Chromium, checked as the window tests
check the desktop viewer: its title and canvas, demo 1 and its output, the
keys that switch the scene and the keys that change nothing. Screenshots of
the canvas go through the native picture check.

    page_test.py PAGE_DIR PICTURE_CHECK [OUTPUT_DIR]

Each test opens the page in a browser of its own. The screenshots and the
findings of the picture check stay in OUTPUT_DIR (by default a temporary
folder). Exit status 0 when every test passes.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, PageServer  # noqa: E402

TITLE = 'Press 1-7 to switch demos'
# Every line of demo 1: the contact point, the box's collision type 1, the
# other shape's type 0 and the handler's datum 42.
COLLISION_LINE = re.compile(r'^Collision at \( ?-?[0-9]+\.[0-9]{3}, +-?[0-9]+\.[0-9]{3}\)\. \(1 - 0\) 42$')
# What emscripten's GL emulation prints when it starts.
GL_WARNING = 'WARNING: using emscripten GL '
# Demo 1's box starts there.
BOX_START = '-280,240'


class Failure(Exception):
    pass


class Page:
    """The viewer's page in a fresh browser, its screenshots and its output."""

    def __init__(self, server, picture_check, out):
        self.picture_check = picture_check
        self.out = out
        os.makedirs(out)
        self.browser = Browser()
        try:
            self.browser.open(server.url('index.html'))
            if not self.browser.wait_for('Module.calledRun === true'):
                raise Failure('the program did not start')
        except BaseException:
            self.browser.close()
            raise

    def close(self):
        self.browser.close()

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def press(self, *keys):
        for key in keys:
            self.browser.press(key)

    def expect_running(self):
        if self.browser.exceptions:
            raise Failure('uncaught in the page: %s' % self.browser.exceptions[0])

    def lines(self):
        return self.evaluate('window.programOutput.lines')

    def total(self):
        return self.evaluate('window.programOutput.total')

    def collision_lines(self):
        return sum(1 for line in self.lines() if line.startswith('Collision at '))

    def screenshot(self, label):
        """The canvas as LABEL.ppm: binary, 8 bits per channel, no alpha."""
        path = os.path.join(self.out, label + '.ppm')
        png = self.browser.screenshot('#canvas')
        subprocess.run(['convert', 'png:-', '-alpha', 'off', '-depth', '8', 'ppm:' + path], input=png, check=True)
        return path

    def check(self, path, *args):
        """Runs the picture check for the scene ARGS[0], with WebGL's one-pixel
        lines; keeps its findings next to the picture."""
        result = subprocess.run([self.picture_check, path, *args, '--thin-lines'], stdout=subprocess.PIPE, text=True)
        with open('%s.as-%s.check' % (path, args[0]), 'w') as findings:
            findings.write(result.stdout)
        return result.returncode == 0, result.stdout

    def await_picture(self, label, seconds, *args):
        """Screenshots until one passes the check with ARGS; gives its path."""
        deadline = time.time() + seconds
        while True:
            self.expect_running()
            path = self.screenshot(label)
            passed, findings = self.check(path, *args)
            if passed:
                return path
            if time.time() > deadline:
                raise Failure('the picture in %s never passed: picture check %s\n%s'
                              % (path, ' '.join(args), findings))
            time.sleep(0.2)


def test_page_and_demo1(page):
    """The title and the 1024 x 768 canvas; demo 1 runs from the start, drawn
    with its contact dots, and prints well-formed 'Collision at' lines."""
    title = page.evaluate('document.title')
    if title != TITLE:
        raise Failure('the title is %r' % title)
    canvases = page.evaluate('document.querySelectorAll("canvas").length')
    if canvases != 1:
        raise Failure('%d canvases on the page' % canvases)
    size = page.evaluate('(() => { const c = document.getElementById("canvas"), r = c.getBoundingClientRect();'
                         ' return [c.width, c.height, r.width, r.height]; })()')
    if size != [1024, 768, 1024, 768]:
        raise Failure('canvas of %d x %d pixels shown at %g x %g' % tuple(size))

    page.await_picture('demo1', 30, '1', '--contacts')
    lines = page.lines()
    warnings = 0
    while warnings < len(lines) and lines[warnings].startswith(GL_WARNING):
        warnings += 1
    odd = [line for line in lines[warnings:] if not COLLISION_LINE.match(line)]
    if odd:
        raise Failure('unexpected lines in the output:\n  ' + '\n  '.join(odd[:5]))
    if len(lines) == warnings:
        raise Failure("no 'Collision at' line in the output")
    page.expect_running()
    return "%d 'Collision at' lines" % (len(lines) - warnings)


def test_switch_keys(page):
    """Keys '2' to '7' each replace the scene: the picture before the key does
    not pass the new scene's check, a picture after it does; demo 1's lines
    stop once it is replaced."""
    previous = page.await_picture('demo1', 30, '1', '--contacts')
    if page.collision_lines() == 0:
        raise Failure("demo 1 printed no 'Collision at' line")
    for key in '234567':
        if page.check(previous, key)[0]:
            raise Failure('the picture before key %s (%s) already passes the check of demo %s' % (key, previous, key))
        page.press(key)
        previous = page.await_picture('demo' + key, 30, key)
        if key == '2':
            total_after_switch = page.total()
    page.browser.run_frames(30)
    page.expect_running()
    total = page.total()
    if total != total_after_switch:
        raise Failure('the output went on after demo 1 was replaced (%d lines, then %d)'
                      % (total_after_switch, total))
    return 'output stopped at %d lines' % total


def test_ignored_keys(page):
    """Keys other than '1' to '7' change nothing: demo 1 goes on from where it
    was (its box is not put back at the start) and keeps printing."""
    page.await_picture('moved', 30, '1', '--not-near', BOX_START)
    total_before = page.total()
    page.press('0', '8', '9', '!', 'a', 'q', 'x', 'A', 'Escape', ' ', 'Enter', '-')
    # A rebuilt demo 1 shows its box near the start for many frames; look at
    # once, and again a little later.
    for i in range(1, 4):
        passed, findings = page.check(page.screenshot('after-keys-%d' % i), '1', '--not-near', BOX_START)
        if not passed:
            raise Failure('demo 1 changed after the ignored keys (after-keys-%d.ppm)\n%s' % (i, findings))
        page.browser.run_frames(10)
    if not page.browser.wait_for('window.programOutput.total > %d' % total_before, timeout=30):
        raise Failure('demo 1 stopped printing after the ignored keys')
    page.expect_running()
    return '%d lines, then %d' % (total_before, page.total())


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit('usage: page_test.py PAGE_DIR PICTURE_CHECK [OUTPUT_DIR]')
    page_dir, picture_check = sys.argv[1], os.path.abspath(sys.argv[2])
    out = sys.argv[3] if len(sys.argv) == 4 else tempfile.mkdtemp(prefix='rigid2d-page-test-')
    shutil.rmtree(out, ignore_errors=True)
    # A test run ended from outside still closes its browser.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    failed = 0
    with PageServer(page_dir) as server:
        for test in (test_page_and_demo1, test_switch_keys, test_ignored_keys):
            name = test.__name__[len('test_'):]
            try:
                page = Page(server, picture_check, os.path.join(out, name))
                try:
                    note = test(page)
                finally:
                    page.close()
                print('PASS %s: %s' % (name, note))
            except (Failure, RuntimeError, subprocess.CalledProcessError) as failure:
                failed += 1
                print('FAIL %s: %s\n  (its pictures: %s)' % (name, failure, os.path.join(out, name)))
            sys.stdout.flush()
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
