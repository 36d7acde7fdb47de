"""The golden results in headless Chromium: golden.html runs the golden check
(golden_check_page.js) in the page, and every case must end in its recorded
state, as under node.

    golden_page_test.py PAGE_DIR

PAGE_DIR holds golden.html, page_output.js and the program. Exit status 0 when
the program exits with 0 and its last line says that all cases match.
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, PageServer  # noqa: E402

ALL_MATCH = 'golden: 14 of 14 cases match'


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: golden_page_test.py PAGE_DIR')
    # A test run ended from outside still closes its browser.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    with PageServer(sys.argv[1]) as server, Browser() as browser:
        browser.open(server.url('golden.html'))
        browser.wait_for('window.programStatus !== null', timeout=240)
        status = browser.evaluate('window.programStatus')
        lines = browser.evaluate('window.programOutput.lines')
        exceptions = browser.exceptions

    last = lines[-1] if lines else '(no output)'
    if status == 0 and last == ALL_MATCH:
        print('PASS golden results in the browser: ' + last)
        return
    print('FAIL golden results in the browser: exit status %s, last line %r (%r expected)' % (status, last, ALL_MATCH))
    # A differing case is followed by its expected checksum.
    for i, line in enumerate(lines):
        if 'DIFFERS' in line:
            print('  ' + '\n  '.join(lines[i:i + 2]))
    if status is None or status == 'aborted':
        print('  the last lines:\n    ' + '\n    '.join(lines[-10:]))
    for exception in exceptions:
        print('  uncaught in the page: %s' % exception)
    sys.exit(1)


if __name__ == '__main__':
    main()
