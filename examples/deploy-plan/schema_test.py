#!/usr/bin/python3
"""Generates documents for the planner's record, valid ones and ones with
faults (members missing, values of the wrong kind, numbers out of range,
values at and just past each declared limit, target names that are DNS
labels and that are not, times that are RFC 3339 date-times and that are
not, texts that are none of a choice's, null at any place, keys in another
case, repeated keys, keys of the strategy-keyed map that are no strategy's
text, whole numbers written as 2.0 or 1e1, at every depth), validates each
against deploy-plan.schema.json with jsonschema, its format checker on (and
with ajv in draft 2020-12 mode, with ajv-formats, where a node that can load
them is found), and has schema_check run json::check on them: each validator
and the check must find a document valid or not alike, at the same places
(the failures' JSON Pointers against the validators' instance locations,
byte for byte).

    schema_test.py SCHEMA CHECKER [COUNT [SEED]]

A disagreement is allowed only in a class README lists as what a schema
cannot say; each is counted by class in the output, and any other fails the
test:
  case variant of a key  a key spelled in another case meets a required member
                         for the load, never for a schema's "required"
  duplicate keys         the load reads every occurrence, validators the last
  2.0 / 1e1              a whole number with a point or an exponent is an
                         integer to a schema, not to the load
  integer beyond 2^53    ajv reads numbers as JavaScript doubles: 2^63 meets
                         an int64's maximum there (ajv only)
  line feed at the end   Python's $ matches before a text's last line feed:
                         "eu\n" matches a pattern ending in $, and a time
                         followed by one is a date-time (jsonschema only)
  lenient date-time      ajv-formats takes a space for the T, an offset
                         without its colon and a leap second at 23:59:60
                         UTC (ajv only)
A document with a key in another case counts in its class only when the
validators find nothing the check does not, and more only where a "required"
is met by the variant alone.

jsonschema checks "format": "date-time" with rfc3339_validator where it is
installed, else with pyrfc3339 (Debian's python3-rfc3339), which this test
registers; without either the test fails, saying so.

ajv: ORVALE_AJV_NODE_PATH (or NODE_PATH) names a node_modules folder that
holds ajv 8 and ajv-formats; `node` is looked up on PATH (ORVALE_NODE names
another). Without them the ajv half is skipped, with one line saying why."""
import copy
import importlib.metadata
import json
import os
import random
import shutil
import subprocess
import sys

import jsonschema

CLASSES = ["case variant of a key", "duplicate keys", "2.0 / 1e1", "integer beyond 2^53 (ajv)",
           "line feed at the end (jsonschema)", "lenient date-time (ajv)"]

# Target names: DNS labels at and past their limits, and texts that are none.
NAMES = ["a", "eu", "eu-west-1", "0", "a" * 63, "a" * 64, "a" + "-" * 61 + "b", "-eu", "eu-", "EU", "", "x y", "ü",
         "eu_west", "eu\n"]
# Times: RFC 3339 date-times and texts that are not (impossible dates, hours
# past 23, offsets past theirs, leap seconds, other layouts).
TIMES = ["2027-03-01T12:00:00Z", "2027-03-01t12:00:00z", "2027-03-01T13:30:00+01:30", "2027-03-01T12:00:00-00:00",
         "2027-03-01T12:00:00.5Z", "2027-03-01T12:00:00.123456789123Z", "2024-02-29T00:00:00Z",
         "2000-02-29T23:59:59+23:59", "9999-12-31T23:59:59Z", "1970-01-01T00:00:00Z", "2023-02-29T00:00:00Z",
         "1900-02-29T00:00:00Z", "2027-02-30T00:00:00Z", "2027-04-31T00:00:00Z", "2027-13-01T00:00:00Z",
         "2027-03-01T24:00:00Z", "2027-03-01T12:60:00Z", "2016-12-31T23:59:60Z", "2027-03-01T12:00:60Z",
         "2027-03-01T12:00:00", "2027-03-01T12:00:00+0100", "2027-03-01T12:00:00+24:00", "2027-03-01 12:00:00Z",
         "2027-03-01T12:00:00.Z", "2027-03-01", "12:00:00Z", "", "2027-03-01T12:00:00Z\n"]


class Raw:
    """A number written as given ("2.0", "1e1")."""

    def __init__(self, text):
        self.text = text


class Pairs(list):
    """An object whose members are (key, value) pairs: a key may repeat."""


def dump(value):
    if isinstance(value, Raw):
        return value.text
    if isinstance(value, Pairs):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + dump(v) for k, v in value) + "}"
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + dump(v) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(dump(v) for v in value) + "]"
    return json.dumps(value, ensure_ascii=False)


def generate(rng):
    def word():
        return rng.choice(["web", "shop", "eu-west", "us-east", "a", "", "x y", "ü"])

    def duration():
        h, m, s = rng.randrange(0, 30), rng.randrange(0, 90), rng.randrange(0, 90)
        return rng.choice([f"{h}h", f"{m}m", f"{s}s", f"{h}h{m}m", f"{m}m{s}s", f"{h}h{m}m{s}s", "0s", "-0s", "1h0s"])

    def whole(low, high):
        return rng.choice([low, high, 0, 1, rng.randrange(low, high + 1)])

    def maybe(make, absent=0.4, null=0.1):
        roll = rng.random()
        if roll < absent:
            return ...
        if roll < absent + null:
            return None
        return make()

    def record(**members):
        return {k: v for k, v in members.items() if v is not ...}

    def target():
        return {"name": rng.choice(NAMES), "weight": rng.choice([-1, 0, 1, whole(-2**63, 2**63 - 1)])}

    def step():
        return record(target=maybe(word), share=maybe(lambda: rng.choice([0.75, 1, 0, -2.5, 1e300])),
                      attempts=maybe(lambda: whole(-2**63, 2**63 - 1)), timeout_seconds=maybe(lambda: 12.5),
                      canary_percent=maybe(lambda: whole(0, 2**32 - 1)), wait=maybe(duration))

    doc = record(
        image=record(repository=word(), tag=word(), digest=maybe(word)),
        retries=maybe(lambda: rng.choice([-1, 0, 2**63 - 2, 2**63 - 1, whole(-2**63, 2**63 - 1)])),
        timeout_seconds=rng.choice([12.5, 30, 0, -1, 1e-300, 5e-324, 2**70, Raw("-0.0")]),
        targets=maybe(lambda: [target() for _ in range(rng.choice([0, 1, 1, 2, 3]))]),
        strategy=maybe(lambda: rng.choice(["rolling", "canary"])),
        canary=maybe(lambda: record(percent=maybe(lambda: rng.choice([0, 100, 101, whole(0, 2**32 - 1)])),
                                    hold=maybe(duration))),
        waits=maybe(lambda: {s: duration() for s in rng.sample(["rolling", "canary"], rng.randrange(0, 3))}),
        labels=maybe(lambda: {word(): word() for _ in range(rng.randrange(0, 3))}),
        not_before=maybe(lambda: rng.choice(TIMES)),
        deploy=maybe(lambda: record(image=maybe(word), steps=maybe(lambda: [step() for _ in range(rng.randrange(0, 3))]),
                                    labels=maybe(lambda: {"team": word()}))),
        tests=maybe(lambda: {"passed": True}),
        orvale=maybe(lambda: {"log": {"newlog": True}}),
    )
    return doc


WRONG = [None, True, False, "x", "", "blue-green", "canary", "5x", "1s1m", "-5s", "90s", 0, -1, 1.5, -0.5, 2**32,
         2**63, -2**63 - 1, 2**64, [], [1], {}, {"name": "n"}]


def places(value, path=()):
    yield path, value
    if isinstance(value, dict):
        for k, v in value.items():
            yield from places(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from places(v, path + (i,))


def at(doc, path):
    for step in path:
        doc = doc[step]
    return doc


def variant(rng, key):
    """The key in another case, as the load folds it (ASCII letters, and
    KELVIN SIGN and LONG S for k and s)."""
    out = ""
    for c in key:
        roll = rng.random()
        if c in "kK" and roll < 0.2:
            out += "\u212a"
        elif c in "sS" and roll < 0.2:
            out += "\u017f"
        elif c.isascii() and c.isalpha() and roll < 0.6:
            out += c.swapcase()
        else:
            out += c
    return out


def mutate(rng, doc, flags):
    """One fault somewhere in the document; `flags` notes those of a class a
    schema cannot say."""
    spots = list(places(doc))
    path, value = rng.choice(spots)
    roll = rng.random()
    objects = [(p, v) for p, v in spots if isinstance(v, dict) and v]
    if roll < 0.15 and objects:
        # A key in another case, in document order where it stood.
        where, obj = rng.choice(objects)
        key = rng.choice(list(obj))
        other = variant(rng, key)
        # Now and then with a line feed after it: no key of the record for
        # the load, nor for a schema (Python's $ matches before a last one).
        newline = rng.random() < 0.1
        if newline:
            other += "\n"
        if other != key and other not in obj:
            renamed = {(other if k == key else k): v for k, v in obj.items()}
            if where:
                at(doc, where[:-1])[where[-1]] = renamed
            else:
                doc = renamed
            if not newline:
                flags.add("case variant of a key")
        return doc
    if roll < 0.25:
        # Null at any place, the document itself included.
        if not path:
            return None
        at(doc, path[:-1])[path[-1]] = None
        return doc
    if roll < 0.3 and isinstance(value, int) and not isinstance(value, bool) and path:
        at(doc, path[:-1])[path[-1]] = Raw(rng.choice([f"{value}.0", "1e1", "2.0", "-0.0", "1E0"]))
        flags.add("2.0 / 1e1")
        return doc
    if path and isinstance(path[-1], str) and rng.random() < 0.35:
        del at(doc, path[:-1])[path[-1]]
        return doc
    # A copy: the same list or object placed twice could end up inside itself.
    replacement = copy.deepcopy(rng.choice(WRONG))
    if not path:
        return replacement
    at(doc, path[:-1])[path[-1]] = replacement
    return doc


def repeat_a_key(rng, doc, flags):
    """A key written twice in one object, the other value before or after."""
    objects = [(p, v) for p, v in places(doc) if isinstance(v, dict) and v]
    if not objects:
        return doc
    where, obj = rng.choice(objects)
    key = rng.choice(list(obj))
    other = copy.deepcopy(rng.choice(WRONG + [obj[key]]))
    pairs = Pairs(obj.items())
    index = next(i for i, (k, _) in enumerate(pairs) if k == key)
    pairs.insert(index + rng.choice([0, 1]), (key, other))
    flags.add("duplicate keys")
    if not where:
        return pairs
    at(doc, where[:-1])[where[-1]] = pairs
    return doc


STRAY_KEYS = ["blue-green", "Rolling", "CANARY", "", "rolling ", "canar\u00ff", "rolling\u0000"]


def stray_key(rng, doc):
    """A key of the map keyed by strategies that is none of their texts,
    added or put in place of one: the load and a schema must both refuse it."""
    waits = doc.get("waits") if isinstance(doc, dict) else None
    if not isinstance(waits, dict):
        return doc
    stray = rng.choice(STRAY_KEYS)
    entries = list(waits.items())
    if entries and rng.random() < 0.5:
        entries[rng.randrange(len(entries))] = (stray, rng.choice([entries[0][1], "1m", 5, None]))
    else:
        entries.insert(rng.randrange(len(entries) + 1), (stray, "1m"))
    doc["waits"] = dict(entries)
    return doc


def pointer(path):
    return "".join("/" + str(step).replace("~", "~0").replace("/", "~1") for step in path)


def schema_places(validator, doc, keywords, required):
    found = set()
    for error in validator.iter_errors(doc):
        keywords[error.validator] = keywords.get(error.validator, 0) + 1
        found.add(pointer(error.absolute_path))
        if error.validator == "required":
            required.add(pointer(error.absolute_path))
    return found


def texts(value):
    """The string values of a document (not its keys), at any depth."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, (dict, Pairs)):
        for _, v in (value.items() if isinstance(value, dict) else value):
            yield from texts(v)
    elif isinstance(value, list):
        for v in value:
            yield from texts(v)


def format_checker():
    """jsonschema's format checker, with "date-time" checked by pyrfc3339
    where jsonschema has no checker of its own for it."""
    checker = jsonschema.FormatChecker()
    if "date-time" not in checker.checkers:
        try:
            import pyrfc3339
        except ImportError:
            sys.exit("no date-time checker for jsonschema: install python3-rfc3339 (tools/install-deps.sh)")

        @checker.checks("date-time", raises=ValueError)
        def date_time(instance):
            if isinstance(instance, str):
                # pyrfc3339 builds an offset of 24 hours or more without a
                # word; Python refuses it only when the offset is asked for.
                pyrfc3339.parse(instance).utcoffset()
            return True

    return checker


def has_big_integer(text):
    big = []
    json.loads(text, parse_int=lambda digits: big.append(abs(int(digits)) > 2**53) or int(digits))
    return any(big)


def lenient_time(text):
    """A text ajv-formats takes for a date-time that RFC 3339 does not: a
    space for the T, an offset without its colon, a leap second."""
    return text in ("2027-03-01 12:00:00Z", "2027-03-01T12:00:00+0100", "2016-12-31T23:59:60Z")


def find_ajv():
    """(node, env) or (None, reason)."""
    node = os.environ.get("ORVALE_NODE") or shutil.which("node") or shutil.which("nodejs")
    if not node:
        return None, "no node on PATH (ORVALE_NODE names one)"
    env = dict(os.environ)
    modules = os.environ.get("ORVALE_AJV_NODE_PATH") or os.environ.get("NODE_PATH")
    if modules:
        env["NODE_PATH"] = modules
    probe = subprocess.run([node, "-e", "require('ajv/dist/2020'); require('ajv-formats')"], env=env,
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return None, ("node cannot load ajv/dist/2020 and ajv-formats (ORVALE_AJV_NODE_PATH names a node_modules "
                      "that holds ajv 8 and ajv-formats)")
    return (node, env), ""


AJV_SCRIPT = r"""
const Ajv2020 = require('ajv/dist/2020');
const fs = require('fs');
const ajv = new Ajv2020({allErrors: true});  // strict mode, as ajv's defaults have it
require('ajv-formats')(ajv);
const validate = ajv.compile(JSON.parse(fs.readFileSync(process.argv[1], 'utf8')));
const lines = fs.readFileSync(0, 'utf8').split('\n');
lines.pop();
const out = lines.map((line) => {
  if (validate(JSON.parse(line))) return '[]';
  return JSON.stringify(validate.errors.map((e) => [e.instancePath, e.keyword]));
});
process.stdout.write(out.join('\n') + '\n');
"""


def main():
    schema_file, checker = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 20261213)
    with open(schema_file, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema, format_checker=format_checker())

    docs = []
    for _ in range(count):
        doc = generate(rng)
        flags = set()
        for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 3])):
            doc = mutate(rng, doc, flags)
        if rng.random() < 0.08:
            doc = repeat_a_key(rng, doc, flags)
        if rng.random() < 0.08:
            doc = stray_key(rng, doc)
        docs.append((dump(doc), flags))
    text = "\n".join(d for d, _ in docs) + "\n"
    run = subprocess.run([checker], input=text, capture_output=True, text=True, check=True)
    results = run.stdout.split("\n")[:-1]
    if len(results) != count:
        sys.exit(f"schema_check gave {len(results)} results for {count} documents")

    judges = [("jsonschema " + importlib.metadata.version("jsonschema"), None)]
    found, reason = find_ajv()
    ajv_results = None
    if found:
        node, env = found
        done = subprocess.run([node, "-e", AJV_SCRIPT, schema_file], input=text, env=env, capture_output=True,
                              text=True, check=True)
        ajv_results = done.stdout.split("\n")[:-1]
        version = subprocess.run([node, "-e", "console.log(require('ajv/package.json').version)"], env=env,
                                 capture_output=True, text=True).stdout.strip()
        judges.append(("ajv " + version + " (draft 2020-12)", ajv_results))
    else:
        print(f"ajv: skipped: {reason}")

    failed = False
    for name, external in judges:
        valid = 0
        by_class = {c: 0 for c in CLASSES}
        undocumented = 0
        keywords = {}
        for i, ((doc_text, flags), result) in enumerate(zip(docs, results)):
            checked = {p for _, p in json.loads(result)}
            required = set()
            if external is None:
                expected = schema_places(validator, json.loads(doc_text), keywords, required)
            else:
                errors = json.loads(external[i])
                for _, keyword in errors:
                    keywords[keyword] = keywords.get(keyword, 0) + 1
                required = {p for p, keyword in errors if keyword == "required"}
                expected = {p for p, keyword in errors if keyword not in ("anyOf", "oneOf", "if")}
                # ajv names a failure inside an anyOf branch too: the anyOf's place stands for them.
                if any(k == "anyOf" for _, k in errors):
                    anyof = {p for p, k in errors if k == "anyOf"}
                    expected = {p for p in expected if not any(p == a or p.startswith(a + "/") for a in anyof)} | anyof
            valid += not checked
            if expected == checked:
                continue
            flags = set(flags)
            if external is not None and has_big_integer(doc_text):
                flags.add("integer beyond 2^53 (ajv)")
            if external is None and any(t.endswith("\n") for t in texts(json.loads(doc_text))):
                flags.add("line feed at the end (jsonschema)")
            if external is not None and any(lenient_time(t) for t in texts(json.loads(doc_text))):
                flags.add("lenient date-time (ajv)")
            if "case variant of a key" in flags and not (checked <= expected and expected - checked <= required):
                flags.discard("case variant of a key")
            documented = [c for c in CLASSES if c in flags]
            if documented:
                by_class[documented[0]] += 1
                continue
            undocumented += 1
            if undocumented <= 5:
                print(f"{name}: disagree on {doc_text}\n  schema: {sorted(expected)}\n  check:  {sorted(checked)}")
        print(f"{name}: {count} documents, {valid} valid, {count - valid} with failures, "
              f"{undocumented} undocumented disagreements")
        print(f"{name}: documented disagreements by class: " + ", ".join(f"{c} {n}" for c, n in by_class.items()))
        print(f"{name}: findings by keyword: " + ", ".join(f"{k} {n}" for k, n in sorted(keywords.items())))
        failed = failed or undocumented > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
