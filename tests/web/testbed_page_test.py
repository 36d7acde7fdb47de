"""The testbed's web page in headless Chromium: worlds loaded from its list,
a body dragged with the mouse, the timeline scrubbed back 2 s and played
again to the checksums of the first pass, a recording downloaded and replayed
by run-scene --replay (and in the page) to the checksum the page showed, and
a screenshot of the canvas through the native picture check.

    testbed_page_test.py PAGE_DIR PICTURE_CHECK RUN_SCENE [OUTPUT_DIR]

RUN_SCENE is a native run-scene, or run-scene.js, which runs under node.
TESTBED_ONLY=NAME runs only the test of that name (worlds, drag, scrub,
recording, ring). Each test opens the page in a browser of its own; the screenshots, the
downloads and the findings stay in OUTPUT_DIR (by default a temporary folder).
Exit status 0 when every test passes.
"""

import glob
import math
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

FRAMES_PER_SECOND = 60
SCENES = 7


class Failure(Exception):
    pass


class Page:
    """The testbed page in a fresh browser."""

    def __init__(self, server, picture_check, out):
        self.picture_check = picture_check
        self.out = out
        os.makedirs(out)
        self.browser = Browser()
        try:
            self.browser.open(server.url('testbed.html'))
            if not self.browser.wait_for('window.testbed !== undefined && window.testbed.ready'):
                raise Failure('the program did not start')
        except BaseException:
            self.browser.close()
            raise

    def close(self):
        self.browser.close()

    def evaluate(self, expression):
        value = self.browser.evaluate(expression)
        if self.browser.exceptions:
            raise Failure('uncaught in the page: %s' % self.browser.exceptions[0])
        return value

    def choose_world(self, index):
        """Picks the world from the page's list, as a user does."""
        self.evaluate('(() => { const list = document.getElementById("worlds"); list.value = "%d";'
                      ' list.dispatchEvent(new Event("change")); })()' % index)
        if self.evaluate('testbed.frame()') > 5:
            raise Failure('world %d did not start at its first frame' % index)

    def wait_frames(self, frame, timeout=60):
        if not self.browser.wait_for('testbed.frame() >= %d' % frame, timeout):
            raise Failure('the page did not reach frame %d (at %d)' % (frame, self.evaluate('testbed.frame()')))

    def mouse(self, kind, point, buttons):
        self.browser.call('Input.dispatchMouseEvent', type=kind, x=point[0], y=point[1], button='left',
                          buttons=buttons, clickCount=1 if kind != 'mouseMoved' else 0)

    def canvas_pixel(self, world_point):
        """The page coordinates of a world point on the canvas."""
        return self.evaluate('(() => { const r = document.getElementById("canvas").getBoundingClientRect();'
                             ' const p = testbed.toPixel(%r, %r); return [r.left + p[0], r.top + p[1]]; })()'
                             % tuple(world_point))

    def drag(self, body, target, frames):
        """Holds the body with the mouse and moves the cursor to the target,
        for the given number of frames while the page plays."""
        start = self.evaluate('testbed.bodyPosition(%d)' % body)
        self.mouse('mousePressed', self.canvas_pixel(start), 1)
        self.mouse('mouseMoved', self.canvas_pixel(target), 1)
        self.wait_frames(self.evaluate('testbed.frame()') + frames)
        self.mouse('mouseReleased', self.canvas_pixel(target), 0)
        return start

    def screenshot(self, label):
        path = os.path.join(self.out, label + '.ppm')
        png = self.browser.screenshot('#canvas')
        subprocess.run(['convert', 'png:-', '-alpha', 'off', '-depth', '8', 'ppm:' + path], input=png, check=True)
        return path

    def check(self, path, scene):
        result = subprocess.run([self.picture_check, path, str(scene), '--thin-lines'], stdout=subprocess.PIPE,
                                text=True)
        with open('%s.as-%d.check' % (path, scene), 'w') as findings:
            findings.write(result.stdout)
        return result.returncode == 0, result.stdout


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def scrub_and_compare(page, seconds):
    """Pauses, keeps the checksums of the last SECONDS, scrubs back by them
    with the slider and plays again: every frame must come back with its
    checksum. Returns the frames compared."""
    page.evaluate('testbed.pause()')
    last = page.evaluate('testbed.frame()')
    back = last - seconds * FRAMES_PER_SECOND
    if back < page.evaluate('testbed.first()'):
        raise Failure('the timeline does not reach back %d s from frame %d' % (seconds, last))
    first_pass = page.evaluate('Array.from({length: %d}, (_, i) => testbed.checksumAt(%d + i))'
                               % (last - back + 1, back))
    page.evaluate('(() => { const s = document.getElementById("timeline"); s.value = "%d";'
                  ' s.dispatchEvent(new Event("input")); })()' % back)
    if page.evaluate('testbed.frame()') != back or page.evaluate('testbed.checksum()') != first_pass[0]:
        raise Failure('the slider did not put the world back at frame %d with its checksum' % back)
    replayed_before = page.evaluate('testbed.replayed()')
    page.evaluate('testbed.play()')
    page.wait_frames(last)
    page.evaluate('testbed.pause()')
    second_pass = page.evaluate('Array.from({length: %d}, (_, i) => testbed.checksumAt(%d + i))'
                                % (last - back + 1, back))
    differing = [back + i for i, (a, b) in enumerate(zip(first_pass, second_pass)) if a != b]
    if differing:
        raise Failure('%d frames replayed to other checksums, the first %d' % (len(differing), differing[0]))
    if page.evaluate('testbed.mismatches()') != 0:
        raise Failure('the page counted %d differing frames' % page.evaluate('testbed.mismatches()'))
    replayed = page.evaluate('testbed.replayed()') - replayed_before
    if replayed < last - back:
        raise Failure('only %d of %d frames were replayed from the timeline' % (replayed, last - back))
    return last - back


def test_worlds(page):
    """Every world of the list loads and runs: the frame count and the
    checksum move on; the scenes pass the viewer's picture check."""
    names = page.evaluate('testbed.worldNames()')
    if len(names) <= SCENES:
        raise Failure('the list has %d worlds: no benchmark world' % len(names))
    for index in range(len(names)):
        page.choose_world(index)
        checksum = page.evaluate('testbed.checksum()')
        page.wait_frames(20)
        if page.evaluate('testbed.checksum()') == checksum:
            raise Failure('%s did not move in 20 frames' % names[index])
        if page.evaluate('testbed.stat(4)') <= 0 or page.evaluate('testbed.stat(3)') <= 0:
            raise Failure('%s shows no bodies or no state size' % names[index])
        if index < SCENES:
            deadline = time.time() + 30
            while True:
                passed, findings = page.check(page.screenshot('world%d' % (index + 1)), index + 1)
                if passed:
                    break
                if time.time() > deadline:
                    raise Failure('the picture of %s never passed the check\n%s' % (names[index], findings))
    return '%d worlds' % len(names)


def test_drag(page):
    """A box of scene 2 held with the mouse follows the cursor up and to the
    left, where it would not go by itself."""
    page.choose_world(1)
    page.wait_frames(30)
    body = page.evaluate('(() => { for (let i = 0; i < testbed.stat(4); i++) {'
                         ' const p = testbed.bodyPosition(i); if (p[1] > 0 && p[1] < 200 && Math.abs(p[0]) < 200) return i; } return -1; })()')
    if body < 0:
        raise Failure('no box above the middle to drag')
    target = [-250.0, 150.0]
    start = page.drag(body, target, 40)
    end = page.evaluate('testbed.bodyPosition(%d)' % body)
    if distance(end, target) > 0.25 * distance(start, target):
        raise Failure('the box went from %s to %s, not towards %s' % (start, end, target))
    return 'box %d from (%.0f, %.0f) to (%.0f, %.0f)' % (body, start[0], start[1], end[0], end[1])


def test_scrub(page):
    """Scene 2 with a drag in its first pass: scrubbed back 2 s, it plays
    again through the same checksums, the drag replayed from the timeline."""
    page.choose_world(1)
    page.wait_frames(3 * FRAMES_PER_SECOND)
    page.drag(5, [200.0, 100.0], 30)  # within the last 2 s when the slider goes back
    page.wait_frames(page.evaluate('testbed.frame()') + FRAMES_PER_SECOND)
    compared = scrub_and_compare(page, 2)
    return '%d frames replayed to the same checksums' % compared


def test_recording(page, run_scene, out):
    """A recording of scene 3 (random rain) with a drag, downloaded through
    the page's button, replays to the page's checksum in run-scene --replay
    and again in the page."""
    downloads = os.path.join(out, 'downloads')
    os.makedirs(downloads)
    page.browser.call('Browser.setDownloadBehavior', behavior='allow', downloadPath=downloads)
    page.choose_world(2)
    page.wait_frames(60)
    page.drag(1, [0.0, 200.0], 30)
    page.wait_frames(page.evaluate('testbed.frame()') + 60)
    page.evaluate('testbed.pause()')
    checksum = page.evaluate('testbed.checksum()')
    frame = page.evaluate('testbed.frame()')
    page.evaluate('document.getElementById("download").click()')
    deadline = time.time() + 30
    while not [f for f in glob.glob(os.path.join(downloads, '*.r2drec'))]:
        if time.time() > deadline:
            raise Failure('no recording was downloaded')
        time.sleep(0.1)
    path = glob.glob(os.path.join(downloads, '*.r2drec'))[0]
    time.sleep(0.5)  # the download's last bytes
    command = ['node', run_scene] if run_scene.endswith('.js') else [run_scene]
    result = subprocess.run(command + ['--replay', path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(os.path.join(out, 'replay.txt'), 'w') as log:
        log.write(result.stdout)
    match = re.search(r'^checksum +([0-9a-f]{16})$', result.stdout, re.M)
    if result.returncode != 0 or match is None or match.group(1) != checksum:
        raise Failure('run-scene --replay did not end on the page\'s %s at frame %d:\n%s'
                      % (checksum, frame, result.stdout))
    # In the page: the downloaded bytes, played from their start.
    data = list(open(path, 'rb').read())
    if page.evaluate('testbed.playRecording(new Uint8Array(%s))' % data) != 2:
        raise Failure('the page did not load its own recording')
    if not page.browser.wait_for('testbed.stat(16) >= 2', 60) or page.evaluate('testbed.stat(16)') != 2:
        raise Failure('the page replayed its recording to %s, not %s'
                      % (page.evaluate('testbed.checksum()'), checksum))
    return 'frame %d, checksum %s natively and in the page' % (frame, checksum)


def test_ring(page):
    """The 5 050-box pyramid's timeline holds its last 30 s: 30 s of frames
    stepped, the first of them is still kept, and the slider goes back to it
    with its checksum."""
    names = page.evaluate('testbed.worldNames()')
    index = next((i for i, name in enumerate(names) if 'base 100' in name), -1)
    if index < 0:
        raise Failure('no 5 050-box pyramid in the list')
    page.choose_world(index)
    page.evaluate('testbed.pause()')
    start = page.evaluate('testbed.frame()')
    frames = 30 * FRAMES_PER_SECOND
    while page.evaluate('testbed.frame()') < start + frames:
        page.evaluate('testbed.step(60)')
    last = page.evaluate('testbed.frame()')
    if page.evaluate('testbed.first()') > last - frames:
        raise Failure('the timeline keeps frames %d to %d, not the last 30 s' % (page.evaluate('testbed.first()'), last))
    checksum = page.evaluate('testbed.checksumAt(%d)' % (last - frames))
    page.evaluate('testbed.seek(%d)' % (last - frames))
    if page.evaluate('testbed.frame()') != last - frames or page.evaluate('testbed.checksum()') != checksum:
        raise Failure('the timeline did not go back 30 s to its checksum')
    return '%d frames kept, back to frame %d' % (last - page.evaluate('testbed.first()') + 1, last - frames)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit('usage: testbed_page_test.py PAGE_DIR PICTURE_CHECK RUN_SCENE [OUTPUT_DIR]')
    page_dir, picture_check, run_scene = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    out = sys.argv[4] if len(sys.argv) == 5 else tempfile.mkdtemp(prefix='rigid2d-testbed-test-')
    shutil.rmtree(out, ignore_errors=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    only = os.environ.get('TESTBED_ONLY')
    tests = [
        ('worlds', test_worlds),
        ('drag', test_drag),
        ('scrub', test_scrub),
        ('recording', lambda page: test_recording(page, run_scene, page.out)),
        ('ring', test_ring),
    ]
    failed = 0
    with PageServer(page_dir) as server:
        for name, test in tests:
            if only and name != only:
                continue
            try:
                page = Page(server, picture_check, os.path.join(out, name))
                try:
                    note = test(page)
                finally:
                    page.close()
                print('PASS %s: %s' % (name, note))
            except (Failure, RuntimeError, subprocess.CalledProcessError) as failure:
                failed += 1
                print('FAIL %s: %s\n  (its files: %s)' % (name, failure, os.path.join(out, name)))
            sys.stdout.flush()
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
