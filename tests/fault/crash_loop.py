#!/usr/bin/env python3
"""crash_loop.py ADAPTER WORK [KILLS [PLACES]]: kills the adapter at random
moments of a multi-MiB save, KILLS times (default 24) for each of the places
(default: a short name, a 244-byte name, a folder whose path is longer than
4,096 bytes, and a hard-linked file, which is written in place and grows;
"hard-linked-shrink", a hard-linked file whose new text is shorter, may be
named too, comma-separated). After every kill the
state file must hold exactly the old bytes or exactly the new ones (the
hard-linked file: the old document followed by spaces while its tail is
claimed, or a mix only once the overwrite began), and once the next run has
passed, no temporary file may remain. Prints one line per place (kills, old,
new, torn, kills after which a named temporary file was seen, left after the
next run) and exits non-zero when anything was torn, read as neither
document before the overwrite, or was left behind. A file written in place
that a kill tore inside the overwrite must be put back by the next run from
its undo copy: that run must then succeed and leave the new text; after
every kill of a file written in place the next run must succeed so ("next
run failed or torn" counts those that did not)."""
import json
import os
import random
import signal
import subprocess
import sys
import time

adapter, work = os.path.abspath(sys.argv[1]), sys.argv[2]
kills = int(sys.argv[3]) if len(sys.argv) > 3 else 24
places = sys.argv[4].split(",") if len(sys.argv) > 4 else ["short-name", "long-name", "deep", "hard-linked"]

# About 1.2 MiB of compact list elements; the new text is 3 MiB.
items = ",".join('{"id":%d,"tags":["a","b"],"ok":true}' % i for i in range(30000))
grow = ('{"environment":{"scan":{"pull":false}},"adapters":[' + items + "]}").encode()
old = grow


def expected_new():
    os.makedirs(os.path.join(work, "reference"), exist_ok=True)
    path = os.path.join(work, "reference", "state.json")
    with open(path, "wb") as f:
        f.write(old)
    subprocess.run([adapter, path], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


new = expected_new()


def enter(place):
    """Makes the place's folder the working directory; gives the file's name."""
    os.chdir(work)
    os.makedirs(place, exist_ok=True)
    os.chdir(place)
    if place == "deep":
        # Relative steps: the absolute path is too long for one system call.
        for _ in range(22):
            os.makedirs("d" * 200, exist_ok=True)
            os.chdir("d" * 200)
        return "state.json"
    if place == "long-name":
        return "s" * 239 + ".json"
    if place.startswith("hard-linked"):
        with open("state.json", "wb") as f:
            f.write(old)
        if not os.path.exists("../%s.json" % place):
            os.link("state.json", "../%s.json" % place)
    return "state.json"


def outcome_of(content):
    """old, new, "claimed" (the old document followed by spaces: it reads as
    the old one), "padded" (the new document followed by the spaces that
    padded it to the old length: killed before the cut), "overwriting" (a
    mix after the overwrite began: the one window where a kill tears a file
    written in place), or torn."""
    if content == old:
        return "old"
    if content == new:
        return "new"
    if content.startswith(old):
        if content[len(old):].strip(b" ") == b"":
            json.loads(content)
            return "claimed"
        return "torn"
    if content.startswith(new) and content[len(new):].strip(b" ") == b"":
        return "padded"
    return "overwriting"


def saving(pid):
    """True once the process holds its temporary file: while it saves it has
    the state file, the folder and the temporary file open (while it reads,
    only the state file)."""
    try:
        return len(os.listdir("/proc/%d/fd" % pid)) >= 6
    except OSError:
        return False


def run_once(name, moment):
    """Runs the adapter on the old text and kills it `moment` seconds after
    its start, or, with `in_save`, that long after its save began. Gives
    whether it was killed, the outcome, and when the save began (or None)."""
    delay, in_save = moment
    with open(name, "wb") as f:
        f.write(old)
    started = time.monotonic()
    child = subprocess.Popen([adapter, name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    save_began = None
    if in_save:
        while child.poll() is None and not saving(child.pid):
            time.sleep(0.0005)
        save_began = time.monotonic() - started
    try:
        child.wait(timeout=delay)
        killed = False
    except subprocess.TimeoutExpired:
        child.send_signal(signal.SIGKILL)
        child.wait()
        killed = True
    with open(name, "rb") as f:
        content = f.read()
    return killed, outcome_of(content), save_began


def others(name):
    return [e for e in os.listdir(".") if e != name and e != "d" * 200]


failed = False
for place in places:
    in_place = place.startswith("hard-linked")
    # Shrinking: the old text followed by spaces, longer than the new one.
    old = grow + b" " * (4 << 20) if place == "hard-linked-shrink" else grow
    name = enter(place)
    assert len(os.path.abspath(name)) > 4096 if place == "deep" else True
    # A whole run, timed, sets the range of the random moments: a third of
    # them anywhere in the run, the others inside the save.
    with open(name, "wb") as f:
        f.write(old)
    before = os.stat(name).st_ino
    start = time.monotonic()
    _, outcome, save_began = run_once(name, (60, not in_place))
    whole = time.monotonic() - start
    # Written in place, the save holds no more descriptors than the read:
    # its moments are taken over the whole run, the later half more often.
    save = whole - save_began if save_began is not None else whole / 2
    # The file was replaced, not written over; a hard-linked one keeps its
    # identity.
    assert outcome == "new" and (os.stat(name).st_ino == before) == in_place, place
    counts = {"old": 0, "new": 0, "torn": 0, "claimed": 0, "padded": 0, "overwriting": 0}
    done = named = put_back = not_put_back = 0
    rng = random.Random(place)
    while done < kills:
        anywhere = rng.random() < 1 / 3
        if in_place:
            moment = (rng.uniform(0, whole) if anywhere else rng.uniform(whole - save, whole), False)
        else:
            moment = (rng.uniform(0, whole), False) if anywhere else (rng.uniform(0, save), True)
        killed, outcome, _ = run_once(name, moment)
        if not killed:
            continue
        done += 1
        counts[outcome] += 1
        named += len([e for e in others(name) if ".tmp-" in e]) > 0
        if in_place:
            # The next run acts on what the kill left, before it reads the
            # file: the old text put back where the file was torn, the new
            # one kept where it was whole. It must then save as ever.
            again = subprocess.run([adapter, name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            with open(name, "rb") as f:
                recovered = again.returncode == 0 and f.read() == new
            if outcome == "overwriting":
                recovered = recovered and b"was put back" in again.stdout
                put_back += recovered
            not_put_back += not recovered
    # The next run removes what a killed run may have left.
    subprocess.run([adapter, name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    left = others(name)
    extra = ""
    if in_place:
        extra = (", old with its tail claimed %d, new with its padding %d, torn inside the overwrite %d (put back by the next run %d),"
                 " next run failed or torn %d") % (counts["claimed"], counts["padded"], counts["overwriting"], put_back,
                                                   not_put_back)
    elif counts["claimed"] + counts["padded"] + counts["overwriting"] > 0:
        counts["torn"] += counts["claimed"] + counts["padded"] + counts["overwriting"]  # a replacement never mixes
    print("%s (%d-byte name, save %.0f of %.0f ms): kills %d, old %d, new %d, torn %d%s, named temporary right after a kill %d, left %d"
          % (place, len(name), save * 1000, whole * 1000, done, counts["old"], counts["new"], counts["torn"], extra, named,
             len(left)))
    failed = failed or counts["torn"] > 0 or len(left) > 0 or not_put_back > 0
sys.exit(1 if failed else 0)
