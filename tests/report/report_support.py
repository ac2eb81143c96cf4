"""What the tests of morvix-report share beyond tests/support/morvix_testing.py:
runs of the built morvix-report, the display rule undone, and directories of
generated results, hostile values among them.
"""

import hashlib
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import morvix_testing as mt  # noqa: E402


def run_report(args, cwd=None, **env):
    """(exit status, standard output, standard error) of morvix-report."""
    result = subprocess.run([mt.program("morvix-report")] + list(args), cwd=cwd,
                            env=mt.environment(**env), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return result.returncode, result.stdout, result.stderr


def share(count, total, decimals):
    """count / total in per cent, rounded half up, as the text of `decimals` places."""
    unit = 10 ** decimals
    scaled = (count * 100 * unit * 2 + total) // (2 * total) if total else 0
    whole, fraction = divmod(scaled, unit)
    return "%d.%0*d" % (whole, decimals, fraction) if decimals else "%d" % whole


ESCAPE = re.compile(rb"\\(x[0-9a-f]{2}|[tnr\\])")


def unescape(shown):
    """The bytes behind a text shown by the display rule (UTF-8 bytes)."""
    def one(m):
        code = m.group(1)
        if code.startswith(b"x"):
            return bytes([int(code[1:], 16)])
        return {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[code]
    return ESCAPE.sub(one, shown)


def snapshot(directory):
    """Names, sizes, times and contents of the files of a directory."""
    state = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.stat(path)
        with open(path, "rb") as f:
            state[name] = (st.st_size, st.st_mtime_ns, hashlib.sha256(f.read()).hexdigest())
    return state


# Values a log can carry that must stay inert everywhere they are shown.
HOSTILE = [
    b"<script>document.title='pwned'</script>",
    b"<img src=x onerror=\"document.title='pwned'\">",
    b"</svg></table><svg onload=alert(1)>",
    b"\"quoted\" & 'single' &amp; &lt;",
    b"M\x81ller \x84rger \xe1",               # code page 437 letters
    b"caf\xe9",                               # Latin-1, not UTF-8
    b"\xff\xfe\xc0\xaf\xed\xa0\x80",          # bytes that are never UTF-8
    b"\x1b[31mred\x1b[0m\x1b]0;title\x07",    # terminal sequences
    b"\x9b2J raw C1",                         # a C1 control byte
    b"\xc2\x9b2J C1 as UTF-8",
    b"tab\there lf\nthere",
    b"back\\slash \\x41 \\n",
    b"\x00nul \x7fdel \x08bs",
    b"euro \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac",
    b"\xe2\x80\xa8line separator",
    b"",
    b"A" * 32767,
]


def write_results(directory, channels, log="complete", start_offset=-5):
    """Writes morvix.Ks for K in `channels` ({K: [(count, value)]}, most
    frequent first) with count width from the largest total, and a run log:
    "complete", "incomplete" or None. The Start record is `start_offset`
    seconds from now; the files get the current time."""
    total = max(sum(c for c, _ in lines) for lines in channels.values()) if channels else 1
    width = len(str(total))
    for k, lines in channels.items():
        with open(os.path.join(directory, mt.FREQUENCY_FILES[k - 1]), "wb") as f:
            for count, value in lines:
                f.write(b"%*d %s\r\n" % (width, count, value))
    if log is None:
        return
    stamp = lambda t: time.strftime("%m-%d-%Y %H:%M:%S", time.localtime(t)).encode()
    now = time.time()
    text = b"===\r\nStart " + stamp(now + start_offset) + b"\r\n"
    if log == "complete":
        text += b"End " + stamp(now) + b"\r\n"
    with open(os.path.join(directory, "morvix.log"), "wb") as f:
        f.write(text)


def hostile_channels():
    """Channel 1 holds the hostile values (counts falling, ties included); the
    others a few plain ones; every channel counts the same lines."""
    lines = [(len(HOSTILE) - i // 2, value) for i, value in enumerate(HOSTILE)]
    total = sum(c for c, _ in lines)
    plain = [(total - 3, b"x"), (2, b"y"), (1, b"z")]
    channels = {k: plain for k in range(2, 11)}
    channels[1] = lines
    return channels
