#!/usr/bin/python3
"""The index page of `sb0 extract --index` in a real browser: headless Chromium over the DevTools
protocol (tests/support/devtools_pipe.py).

    index_page_browser_test.py --sb0 SB0 --game MAKE_INDEX_GAME --demo MAKE_DEMO_BANK --work DIR
                               [--screenshot PNG]

A small game of three banks (make_index_game) is extracted with --index, one of its files kept by
--no-clobber and one failing. Its page must show one row per file on disk and the failed one,
every name as written and no markup or script from a name, a link per file that the browser
plays for the duration its header gives, waveforms in view, a filter that matches in any letter
case, sorting, the keyboard, the copies' marks, and no request outside file:, data: and blob:;
and it must still work after its folder moves. A run of 3000 sounds shows its windowed list.
The demo bank's page is photographed into --screenshot. Each check says what it found when it
fails; the exit status is 1 when any failed, 0 when all passed.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from devtools_pipe import Browser  # noqa: E402

FAILURES = []


def check(condition, what, found=None):
    if not condition:
        FAILURES.append(what + ("" if found is None else f": found {found!r}"))
        print(f"FAIL {what}" + ("" if found is None else f": found {found!r}"), flush=True)
    return condition


# The page's text form of bank bytes, written out here from its documented rule: valid UTF-8
# without controls or direction marks stays text (a backslash doubled), anything else is
# printable ASCII with \\ and \xNN.
def page_text(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    marks = {0x061C, 0x200E, 0x200F} | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))
    if text is not None and not any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or ord(c) in marks
                                    for c in text):
        return text.replace("\\", "\\\\")
    return "".join("\\\\" if b == 0x5C else chr(b) if 0x20 <= b <= 0x7E else f"\\x{b:02x}"
                   for b in raw)


def wav_info(path):
    """(channels, bits, rate, data bytes, frames) from the file's RIFF chunks."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, fmt, chunk = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif tag == b"data":
            chunk = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    _, channels, rate, _, align, bits = fmt
    return channels, bits, rate, chunk, len(chunk) // align if align else 0


def run(args, cwd, expect):
    done = subprocess.run(args, cwd=cwd, capture_output=True)
    if done.returncode not in expect:
        sys.exit(f"{args} exited {done.returncode}:\n{done.stderr.decode(errors='replace')}")
    return done


def page_json(html_path):
    html = open(html_path, "rb").read().decode("utf-8")
    block = re.search(r'<script type="application/json" id="sb0-index">(.*?)</script>', html, re.S)
    script = re.search(r"<script>(.*?)</script>", html, re.S)
    return html, json.loads(block.group(1)), script.group(1)


def files_on_disk(out):
    """The paths below `out` (bytes, '/' between levels), the page itself left out."""
    found = []
    for root, _, names in os.walk(os.fsencode(out)):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), os.fsencode(out))
            if rel != b"index.html":
                found.append(rel)
    return sorted(found)


ROWS = "[...document.querySelectorAll('#sizer .row')]"


def shown_rows(page):
    """The rows in the DOM, top to bottom: data-file, status, link, file cell text."""
    return page.evaluate(
        f"{ROWS}.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map(r => ({{"
        " file: r.dataset.file, status: r.dataset.status,"
        " href: r.querySelector('.col-file a') ? r.querySelector('.col-file a').href : null,"
        " text: r.querySelector('.col-file').textContent,"
        " duration: r.querySelector('.col-duration').textContent,"
        " same: r.querySelector('.same') ? r.querySelector('.same').textContent : null }))")


def play_and_measure(page, file_text):
    """Clicks the row's play control; gives the duration its <audio> loads with, once it plays."""
    found = page.evaluate(
        f"(() => {{ const r = {ROWS}.find(r => r.dataset.file === {json.dumps(file_text)});"
        " const b = r && r.querySelector('button.play'); if (b) b.click(); return !!b; })()")
    if not found:
        return None
    return page.wait_for(
        "(() => { const a = document.querySelectorAll('#player audio');"
        f" return a.length === 1 && a[0].dataset.file === {json.dumps(file_text)} &&"
        " a[0].readyState >= 1 && a[0].currentTime > 0 && {duration: a[0].duration}; })()")


def check_game_page(page, out, doc, failed_text, kept_text):
    rows = shown_rows(page)
    disk = files_on_disk(out)
    want = sorted([page_text(p) for p in disk] + [failed_text])
    check(sorted(r["file"] for r in rows) == want, "one row per file on disk and the failed one",
          sorted(r["file"] for r in rows))
    check(doc["sounds"] == len(rows) == len(doc["files"]), "the page says how many sounds it holds")
    check(page.evaluate("document.getElementById('count').textContent") ==
          f"{len(rows)} of {len(rows)}", "the count before any filter")

    # Statuses, links and the names as written.
    for row in rows:
        if row["file"] == failed_text:
            check(row["status"] == "failed" and row["href"] is None, "the failed row, no link", row)
            continue
        check(row["status"] == ("kept" if row["file"] == kept_text else "complete"),
              f"status of {row['file']}", row["status"])
        raw = next(p for p in disk if page_text(p) == row["file"])
        target = urllib.parse.unquote_to_bytes(urllib.parse.urlparse(row["href"]).path)
        check(target == os.fsencode(os.path.abspath(out)) + b"/" + raw,
              f"the link of {row['file']} names the file's bytes", target)
        check(row["text"] == row["file"], f"the name shown as written: {row['file']}", row["text"])
    check(page.evaluate("window.pwned === undefined && !document.querySelector('img')"),
          "no markup or script from a name")

    # Every link plays for the duration its header gives.
    for row in rows:
        if row["href"] is None:
            continue
        raw = next(p for p in disk if page_text(p) == row["file"])
        channels, bits, rate, _, frames = wav_info(os.path.join(os.fsencode(out), raw))
        played = play_and_measure(page, row["file"])
        check(played and abs(played["duration"] - frames / rate) <= 0.002,
              f"{row['file']} plays for {frames / rate:.6f} s", played)
        if row["status"] == "complete":
            check(row["duration"] == f"{frames / rate:.3f} s", f"the duration of {row['file']}",
                  row["duration"])
    check(page.evaluate("document.querySelectorAll('audio').length") == 1,
          "one sound at a time")

    # The waveforms of the rows in view.
    drawn = page.evaluate(
        f"{ROWS}.filter(r => {{ const b = r.getBoundingClientRect(),"
        " v = document.getElementById('scroller').getBoundingClientRect();"
        " return r.dataset.status === 'complete' && b.bottom > v.top + 30 && b.top < v.bottom; })"
        ".map(r => { const c = r.querySelector('canvas'); if (!c) return [r.dataset.file, 0];"
        " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let ink = 0;"
        " for (let i = 3; i < d.length; i += 4) ink += d[i] > 0; return [r.dataset.file, ink]; })")
    check(len(drawn) >= 10, "rows with waveforms in view", len(drawn))
    check(all(ink > 50 for _, ink in drawn), "each row in view shows its waveform", drawn)

    # The filter, typed in another letter case, against the same rule applied to the page's data.
    for typed in ("DOOR", "\u00c9T\u00c9", "LEVEL2.SB0", "\\XE9", "%41 BACK", "zzz-nothing"):
        page.evaluate("(() => { const f = document.getElementById('filter'); f.focus();"
                      " f.value = ''; f.dispatchEvent(new Event('input')); })()")
        page.type_text(typed)
        query = typed.lower()
        want = sorted(f["file"] for f in doc["files"]
                      if any(query in s.lower() for s in [f["file"], *f["names"], f["bank"]]))
        page.wait_for(f"document.getElementById('count').textContent.startsWith('{len(want)} of')")
        got = sorted(r["file"] for r in shown_rows(page))
        check(got == want, f"the filter {typed!r}", got)
        check(page.evaluate("document.getElementById('count').textContent") ==
              f"{len(want)} of {len(doc['files'])}", f"the count for {typed!r}")
    page.evaluate("(() => { const f = document.getElementById('filter'); f.value = '';"
                  " f.dispatchEvent(new Event('input')); f.blur(); })()")

    # Sorting by a column's head, both ways.
    seconds = {f["file"]: f["duration_seconds"] for f in doc["files"]}
    for way in ("ascending", "descending"):
        page.evaluate("document.querySelector('#head button[data-sort=duration]').click()")
        order = [seconds[r["file"]] for r in shown_rows(page)]
        known = [s for s in order if s is not None]
        check(order == sorted(known, reverse=way == "descending") + [None] * (len(order) - len(known)),
              f"sorted by duration, {way}, the unknown last", order)
    page.evaluate("document.querySelector('#head button[data-sort=file]').click()")

    # The copies' marks against the samples on disk, and the click that filters to them.
    groups = {}
    for p in disk:
        if page_text(p) == kept_text:
            continue
        channels, bits, _, data, _ = wav_info(os.path.join(os.fsencode(out), p))
        key = (channels, bits, hashlib.sha256(data).hexdigest())
        groups.setdefault(key, []).append(page_text(p))
    copies = {f: len(g) - 1 for g in groups.values() if len(g) > 1 for f in g}
    for row in shown_rows(page):
        n = copies.get(row["file"], 0)
        want = None if n == 0 else f"same as {n} other" + ("" if n == 1 else "s")
        check(row["same"] == want, f"the copies mark of {row['file']}", row["same"])
    door = next(f for f in copies if f == "level1/door.wav")
    page.evaluate(f"{ROWS}.find(r => r.dataset.file === {json.dumps(door)})"
                  ".querySelector('.same').click()")
    group = next(g for g in groups.values() if door in g)
    got = sorted(r["file"] for r in shown_rows(page))
    check(got == sorted(group), "a click on the mark filters to the copies", got)
    check(page.evaluate("document.getElementById('count').textContent") ==
          f"{len(group)} of {len(doc['files'])}", "the count of the copies")
    page.evaluate("document.getElementById('copies-off').click()")
    check(len(shown_rows(page)) == len(doc["files"]), "every row again")

    # The keyboard: two rows down, Enter plays the second row's sound.
    page.evaluate("document.getElementById('scroller').focus()")
    page.key("ArrowDown")
    page.key("ArrowDown")
    page.key("Enter")
    second = shown_rows(page)[1]["file"]
    check(page.wait_for("(() => { const a = document.querySelector('#player audio');"
                        " return a && a.dataset.file; })()") == second,
          "Enter plays the selected row", second)
    page.key("Escape")


def check_requests_and_policy(page, html, script):
    urls = [e["request"]["url"] for e in page.events("Network.requestWillBeSent")]
    check(urls and all(u.split(":", 1)[0] in ("file", "data", "blob") for u in urls),
          "no request outside file:, data: and blob:", [u for u in urls
                                                        if not u.startswith("file:")])
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', html).group(1)
    digest = base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
    check(f"script-src 'sha256-{digest}'" in policy, "the policy names the script by its hash",
          policy)
    check("default-src 'none'" in policy, "the policy allows nothing else by default", policy)
    blocked = [e["entry"]["text"] for e in page.events("Log.entryAdded")
               if "Content Security Policy" in e["entry"]["text"]]
    check(not blocked, "nothing the policy blocked", blocked)
    thrown = page.events("Runtime.exceptionThrown")
    check(not thrown, "no script error", thrown[:1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sb0", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    sb0 = os.path.abspath(args.sb0)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    game = os.path.join(work, "game")
    os.makedirs(game)
    run([os.path.abspath(args.game), game], work, {0})
    out = os.path.join(game, "out")
    # A file of the user's at one output's name, kept by --no-clobber: a WAV file of its own.
    os.makedirs(os.path.join(out, "level1"))
    with open(os.path.join(out, "level1", "rain.wav"), "wb") as f:
        pcm = b"\x10\x00" * 4410
        f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16) + b"data" +
                struct.pack("<I", len(pcm)) + pcm)
    extract = run([sb0, "extract", "-q", "-o", "out", "--index", "--no-clobber", "--jobs", "3",
                   "level1.sb0", "level2.sb0", "menu.sb0"], game, {2})
    check(b"missing.str: error:" in extract.stderr, "the missing stream file's failure",
          extract.stderr)
    html, doc, script = page_json(os.path.join(out, "index.html"))

    with Browser() as browser:
        page = browser.open("file://" + urllib.parse.quote(os.path.join(out, "index.html")))
        page.wait_for("document.documentElement.dataset.ready")
        check_game_page(page, out, doc, "level2/level2_1.wav", "level1/rain.wav")
        check_requests_and_policy(page, html, script)

        # The folder moved: the relative links still lead to the files.
        moved = os.path.join(work, "moved", "copy of out")
        os.makedirs(os.path.dirname(moved))
        shutil.move(out, moved)
        page = browser.open("file://" + urllib.parse.quote(os.path.join(moved, "index.html")))
        page.wait_for("document.documentElement.dataset.ready")
        check(len(shown_rows(page)) == len(doc["files"]), "the moved page's rows")
        _, _, rate, _, frames = wav_info(os.path.join(moved, "level1", "door.wav"))
        played = play_and_measure(page, "level1/door.wav")
        check(played and abs(played["duration"] - frames / rate) <= 0.002,
              "a link of the moved page plays", played)

        # A run of 3000 sounds: a windowed list, with a count and a filter over every sound.
        many = os.path.join(work, "many")
        os.makedirs(many)
        run([os.path.abspath(args.game), many, "3000"], work, {0})
        banks = sorted(n for n in os.listdir(many) if n.endswith(".sb0"))
        run([sb0, "extract", "-q", "-o", "out", "--index", *banks], many, {0})
        page = browser.open("file://" + urllib.parse.quote(os.path.join(many, "out",
                                                                        "index.html")))
        page.wait_for("document.documentElement.dataset.ready")
        check(page.evaluate("document.getElementById('count').textContent") == "3000 of 3000",
              "the count of a large run")
        in_dom = page.evaluate(f"{ROWS}.length")
        check(0 < in_dom < 200, "only the rows near the view are in the page", in_dom)
        page.evaluate("document.getElementById('filter').focus()")
        page.type_text("BANK0029_SOUND099")
        page.wait_for("document.getElementById('count').textContent === '1 of 3000'")
        check([r["file"] for r in shown_rows(page)] == ["bank_0029/bank0029_sound099.wav"],
              "the filter reaches the last sound", shown_rows(page))
        page.evaluate("(() => { const f = document.getElementById('filter'); f.value = '';"
                      " f.dispatchEvent(new Event('input')); f.blur();"
                      " const s = document.getElementById('scroller');"
                      " s.scrollTop = s.scrollHeight; })()")
        last = page.wait_for(f"{ROWS}.some(r => r.dataset.file === "
                             "'bank_0029/bank0029_sound099.wav') && "
                             "document.querySelectorAll('#sizer .row').length")
        check(0 < last < 200, "scrolled to the end, the last rows are drawn", last)

        # The demo bank's page, photographed.
        demo = os.path.join(work, "demo")
        os.makedirs(demo)
        run([os.path.abspath(args.demo), demo], work, {0})
        run([sb0, "extract", "-q", "-o", "out", "--index", "demo.sb0"], demo, {0})
        page = browser.open("file://" + urllib.parse.quote(os.path.join(demo, "out",
                                                                        "index.html")))
        page.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 300, "deviceScaleFactor": 1, "mobile": False})
        page.wait_for("document.documentElement.dataset.ready")
        if args.screenshot:
            page.screenshot(args.screenshot)
            print(f"screenshot: {args.screenshot}")

    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed", flush=True)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
