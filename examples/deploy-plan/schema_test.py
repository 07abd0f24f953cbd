#!/usr/bin/python3
"""Generates documents for the planner's record, valid ones and ones with
faults (members missing, values of the wrong kind, numbers out of range,
texts that are none of a choice's, at every depth), validates each with
jsonschema against deploy-plan.schema.json and has schema_check run
json::check on them: both must find a document valid or not alike, and name
the same places.

    schema_test.py SCHEMA CHECKER [COUNT [SEED]]

Numbers are written plainly (no 1.0 for a whole number, nothing beyond a
float64), and undeclared keys never fold to a declared one: the schema cannot
describe those."""
import json
import random
import subprocess
import sys

import jsonschema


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
        return {"name": word(), "weight": whole(-2**63, 2**63 - 1)}

    def step():
        return record(target=maybe(word), share=maybe(lambda: rng.choice([0.75, 1, 0, -2.5, 1e300])),
                      attempts=maybe(lambda: whole(-2**63, 2**63 - 1)), timeout_seconds=maybe(lambda: 12.5),
                      canary_percent=maybe(lambda: whole(0, 2**32 - 1)), wait=maybe(duration))

    doc = record(
        image=record(repository=word(), tag=word(), digest=maybe(word)),
        retries=maybe(lambda: whole(-2**63, 2**63 - 1)),
        timeout_seconds=rng.choice([12.5, 30, 0, -1, 1e-300, 2**70]),
        targets=maybe(lambda: [target() if rng.random() < 0.9 else None for _ in range(rng.randrange(0, 4))]),
        strategy=maybe(lambda: rng.choice(["rolling", "canary"])),
        canary=maybe(lambda: record(percent=maybe(lambda: whole(0, 2**32 - 1)), hold=maybe(duration))),
        labels=maybe(lambda: {word(): rng.choice([word(), None]) for _ in range(rng.randrange(0, 3))}),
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


def mutate(rng, doc):
    spots = list(places(doc))
    path, value = rng.choice(spots)
    if path and isinstance(path[-1], str) and rng.random() < 0.35:
        parent = doc
        for step in path[:-1]:
            parent = parent[step]
        del parent[path[-1]]
        return doc
    replacement = rng.choice(WRONG)
    if not path:
        return replacement
    parent = doc
    for step in path[:-1]:
        parent = parent[step]
    parent[path[-1]] = replacement
    return doc


def path_text(path):
    out = ""
    for step in path:
        if isinstance(step, int):
            out += f"[{step}]"
        else:
            out += ("." if out else "") + step
    return out


def schema_places(validator, doc, kinds):
    found = set()
    for error in validator.iter_errors(doc):
        kinds[error.validator] = kinds.get(error.validator, 0) + 1
        where = tuple(error.absolute_path)
        if error.validator == "required":
            for key in error.validator_value:
                if key not in error.instance:
                    found.add(path_text(where + (key,)))
        else:
            found.add(path_text(where))
    return found


def main():
    schema_file, checker = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 20261213)
    with open(schema_file, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    docs = []
    for _ in range(count):
        doc = generate(rng)
        for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 3])):
            doc = mutate(rng, doc)
        docs.append(json.dumps(doc, separators=(",", ":"), ensure_ascii=False))
    run = subprocess.run([checker], input="\n".join(docs) + "\n", capture_output=True, text=True, check=True)
    results = run.stdout.split("\n")[:-1]
    if len(results) != count:
        sys.exit(f"schema_check gave {len(results)} results for {count} documents")

    valid = 0
    disagreements = 0
    kinds = {}
    for text, result in zip(docs, results):
        fields = result.split("\t")
        checked = set(fields[1:])
        if int(fields[0]) != len(fields) - 1 or len(checked) != len(fields) - 1:
            sys.exit(f"schema_check's line is not a count and distinct paths: {result!r}")
        expected = schema_places(validator, json.loads(text), kinds)
        if bool(expected) != bool(checked) or expected != checked:
            disagreements += 1
            if disagreements <= 5:
                print(f"disagree on {text}\n  schema: {sorted(expected)}\n  check:  {sorted(checked)}")
        valid += not checked
    print(f"{count} documents, {valid} valid, {count - valid} with failures, {disagreements} disagreements")
    print("schema findings by keyword: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))
    sys.exit(1 if disagreements else 0)


if __name__ == "__main__":
    main()
