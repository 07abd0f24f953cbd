#!/usr/bin/env python3
"""races.py ADAPTER WORK MODE ROUNDS: runs the adapter against other
programs and other runs of itself, and prints one line of figures per
form; exits non-zero when a rule below was broken.

"concurrent": ten runs at once on the same state file, ROUNDS times, on a
hard-linked file (saved in place) and on a file of one link (replaced).
Every run must exit 0 and the file must then hold the new text; the line
gives the runs, their exits, and the longest run.

"swap": two documents, each with a second link, whose links are swapped
under the state file's name in a tight loop while the adapter runs ROUNDS
times. A run that fails must leave both documents as they were; one that
succeeds must have changed one of them, into a whole text it wrote."""
import os
import subprocess
import sys
import threading
import time

adapter, work, mode, rounds = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])

items = ",".join('{"id":%d,"tags":["a","b"],"ok":true}' % i for i in range(2000))
old_a = ('{"environment":{"scan":{"pull":false}},"adapters":[' + items + "]}").encode()
old_b = ('{"environment":{"scan":{"pull":true}},"adapters":[' + items + ',{"b":1}]}').encode()


def processed(text, name):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(text)
    subprocess.run([adapter, path], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


def put(path, text):
    """Writes the text into the file the path names, keeping its inode."""
    with open(path, "r+b") as f:
        f.write(text)
        f.truncate(len(text))


def concurrent():
    new = processed(old_a, "reference.json")
    ok = True
    for form in ("hard-linked", "one link"):
        folder = os.path.join(work, "concurrent-" + form.replace(" ", "-"))
        os.makedirs(folder)
        state = os.path.join(folder, "state.json")
        exits = {}
        longest = 0.0
        valid = 0
        for _ in range(rounds):
            with open(state, "wb") as f:
                f.write(old_a)
            if form == "hard-linked" and not os.path.exists(os.path.join(work, "link.json")):
                os.link(state, os.path.join(work, "link.json"))
            started = time.monotonic()
            runs = [subprocess.Popen([adapter, state], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    for _ in range(10)]
            for run in runs:
                out, _ = run.communicate()
                longest = max(longest, time.monotonic() - started)
                key = (run.returncode, out.decode(errors="replace").strip())
                exits[key] = exits.get(key, 0) + 1
            with open(state, "rb") as f:
                valid += f.read() == new
            left = [e for e in os.listdir(folder) if e != "state.json"]
            if left:
                print("left after a round: " + " ".join(sorted(left)))
            ok = ok and not left
        if form == "hard-linked":
            os.remove(os.path.join(work, "link.json"))
        failures = sum(n for (code, _), n in exits.items() if code != 0)
        print("concurrent, %s: rounds %d, runs %d, exit 0 %d, failed %d%s, new text after the round %d, longest run %.0f ms"
              % (form, rounds, 10 * rounds, 10 * rounds - failures, failures,
                 "".join(" [%d x exit %d: %s]" % (n, code, text) for (code, text), n in sorted(exits.items()) if code),
                 valid, longest * 1000))
        ok = ok and failures == 0 and valid == rounds
    return ok


def swap():
    new_a, new_b = processed(old_a, "reference-a.json"), processed(old_b, "reference-b.json")
    folder = os.path.join(work, "swap")
    os.makedirs(folder)
    a, b = os.path.join(work, "a.json"), os.path.join(work, "b.json")
    state, spare = os.path.join(folder, "state.json"), os.path.join(folder, "spare.json")
    for path, text in ((a, old_a), (b, old_b)):
        with open(path, "wb") as f:
            f.write(text)
    os.link(a, state)
    stop = threading.Event()

    def swapper():
        while not stop.is_set():
            for target in (b, a):
                try:
                    os.link(target, spare)
                    os.rename(spare, state)
                except OSError:
                    pass

    thread = threading.Thread(target=swapper)
    thread.start()
    counts = {"exit 0, one changed": 0, "exit 1, none changed": 0, "broken": 0}
    broken = []
    try:
        for _ in range(rounds):
            put(a, old_a)
            put(b, old_b)
            run = subprocess.run([adapter, state], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            texts = [open(p, "rb").read() for p in (a, b)]
            changed = [t for t, o in zip(texts, (old_a, old_b)) if t != o]
            whole = all(t in (new_a, new_b) for t in changed)
            if run.returncode == 0 and len(changed) == 1 and whole:
                counts["exit 0, one changed"] += 1
            elif run.returncode == 1 and not changed:
                counts["exit 1, none changed"] += 1
            else:
                counts["broken"] += 1
                broken.append("exit %d, %d changed%s" % (run.returncode, len(changed), "" if whole else ", torn"))
    finally:
        stop.set()
        thread.join()
    left = [e for e in os.listdir(folder) if e not in ("state.json", "spare.json")]
    print("swap: runs %d, %s%s, left %d%s" % (rounds, ", ".join("%s %d" % kv for kv in counts.items()),
                                               " (" + "; ".join(broken[:5]) + ")" if broken else "", len(left),
                                               " (" + " ".join(sorted(left)) + ")" if left else ""))
    return counts["broken"] == 0 and not left


sys.exit(0 if {"concurrent": concurrent, "swap": swap}[mode]() else 1)
