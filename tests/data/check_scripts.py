#!/usr/bin/env python3
"""Run every independent script under tests/data/ and keep what it prints.

    check_scripts.py record OUTDIR     run every script, store the outputs in OUTDIR
    check_scripts.py compare OUTDIR    run again and report every output that differs
    check_scripts.py list              print the runs (script and arguments) without running

Each script runs with no arguments, with --help when it reads options, alone with each
flag it declares, with each value of an option that lists its choices, and with every
argument set written after its name in its own folder's files (docstrings, comments,
notes) or in the C++ tests.  What is kept of a run: its exit status, its standard
output, the last line of its standard error, and every file it leaves in its folder.

The scripts run in a copy of tests/data under a temporary directory, so a script that
writes a fixture file changes nothing in the tree; a run that writes leaves its files
in the copy, and their digests are kept with the outputs.

The point is a refactoring check: record before a change, compare after it, and every
byte a script prints must be the same.
"""
import concurrent.futures
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
SELF = os.path.abspath(__file__)

OPT_RE = re.compile(r'add_argument\(\s*"(--[\w-]+)"([^)]*(?:\([^)]*\)[^)]*)*)\)', re.S)
# Options whose default path leaves part of a model unrun: each declared one runs once more
# with a value off its default (losses, speeds, rates), and losses with a lag as a set.
ALT_VALUES = {"--cpr": "8.5", "--cdr": "2.5", "--severity": "40", "--lag": "3", "--psa": "150",
              "--yield": "7.25", "--index": "4.1", "--smm": "0.7", "--sda": "150"}
# Runs that need a required option the discovery above cannot give a value to.
EXTRA = {
    "speeds/expected_figures.py": [["--psa", "150", "--cdr", "1", "--no-loss-model"],
                                   ["--psa", "150", "--cdr", "2.5", "--severity", "40"],
                                   ["--cpr-vector", "6,6,6,6,6,6,6,6,6,6,6,6,10", "--yield", "7.25"]],
    "wllag/expected_figures.py": [["--cpr", "8.5", "--sda", "150", "--severity", "40", "--lag", "3"]],
    "thinpvcls/expected_figures.py": [["--period", "3", "--cpr", "8.5"]],
}
TEXT_EXT = (".py", ".txt", ".md", ".deal", ".cpp", ".h", ".sh", ".cmake", ".csv")


def scripts():
    out = []
    for root, dirs, files in os.walk(HERE):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if f.endswith(".py") and os.path.abspath(p) != SELF and f != "refmodel.py":
                out.append(os.path.relpath(p, HERE))
    return out


def clean_arg(a):
    return a.rstrip(".,;:)`'\"")


def mentioned_args(rel, texts):
    """Argument sets written after the script's name in the texts that can name it."""
    base = os.path.basename(rel)
    sets = []
    pat = re.compile(re.escape(base) + r'((?:[ \t]+(?:--?[A-Za-z][\w-]*|[0-9][\w.,]*))+)')
    for t in texts:
        for m in pat.finditer(t):
            args = [clean_arg(a) for a in m.group(1).split()]
            args = [a for a in args if a]
            if args and args[0].startswith("-"):
                sets.append(args)
    return sets


def written_sets(src):
    """Runs of options written in a script's own text ("--cpr 6 --cdr 6 --severity 60;")."""
    sets = []
    for line in src.splitlines():
        toks = line.replace("(", " ").replace("[", " ").replace("|", " ").split()
        cur, prev_opt = [], False
        for t in toks + [""]:
            c = clean_arg(t)
            if re.fullmatch(r"--[A-Za-z][\w-]*", c):
                cur.append(c)
                prev_opt = True
                if c != t:  # punctuation closes the set
                    sets.append(cur)
                    cur, prev_opt = [], False
                continue
            if prev_opt and re.fullmatch(r"[\w.,-]+", c) and not c.startswith("-") and c:
                cur.append(c.rstrip(","))
                prev_opt = False
                if c != t:
                    sets.append(cur)
                    cur = []
                continue
            if cur:
                sets.append(cur)
            cur, prev_opt = [], False
    return [x for x in sets if x]


def runs():
    """(script, args) pairs, in a fixed order."""
    cpp_texts = {}
    for root, dirs, files in os.walk(TESTS):
        if os.path.abspath(root).startswith(HERE):
            continue
        for f in files:
            if f.endswith((".cpp", ".h", ".cmake", ".txt", ".md")):
                with open(os.path.join(root, f), errors="replace") as fh:
                    cpp_texts[os.path.join(root, f)] = fh.read()
    out = []
    for rel in scripts():
        path = os.path.join(HERE, rel)
        d = os.path.dirname(path)
        with open(path, errors="replace") as fh:
            src = fh.read()
        texts = []
        for f in sorted(os.listdir(d)):
            p = os.path.join(d, f)
            if os.path.isfile(p) and f.endswith(TEXT_EXT):
                with open(p, errors="replace") as fh:
                    texts.append(fh.read())
        folder = os.path.relpath(d, HERE)
        for p, t in cpp_texts.items():
            if folder in t:
                texts.append(t)
        sets = [[]]
        opts = OPT_RE.findall(src)
        if opts or "argparse" in src:
            sets.append(["--help"])
        for name, rest in opts:
            if "store_true" in rest:
                sets.append([name])
            m = re.search(r'choices=[\[(]([^\])]*)[\])]', rest)
            if m:
                for c in m.group(1).split(","):
                    c = c.strip().strip("'\"")
                    if c:
                        sets.append([name, c])
        names = [n for n, rest in opts]
        for n in names:
            if n in ALT_VALUES:
                sets.append([n, ALT_VALUES[n]])
        loss = [x for n in ("--cdr", "--severity", "--lag") if n in names for x in (n, ALT_VALUES[n])]
        if len(loss) > 2:
            sets.append(loss)
        sets += mentioned_args(rel, texts)
        sets += written_sets(src)
        sets += EXTRA.get(rel, [])
        seen = set()
        for s in sets:
            k = tuple(s)
            if k not in seen:
                seen.add(k)
                out.append((rel, s))
    return out


def run_one(root, rel, args):
    path = os.path.join(root, rel)
    try:
        p = subprocess.run([sys.executable, path] + args, cwd=os.path.dirname(path),
                           capture_output=True, timeout=900, env=dict(os.environ, TZ="UTC",
                                                                     PYTHONHASHSEED="0",
                                                                     PYTHONDONTWRITEBYTECODE="1"))
        err = p.stderr.decode(errors="replace").strip().splitlines()
        last = err[-1] if err else ""
        return ("rc %d\nstderr-last %s\n" % (p.returncode, last)).encode() + p.stdout
    except subprocess.TimeoutExpired:
        return b"timeout\n"


def key(rel, args):
    h = hashlib.sha1(("\0".join([rel] + args)).encode()).hexdigest()[:10]
    return rel.replace("/", "__") + "." + h


def tree_digests(root):
    out = {}
    for r, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if x != "__pycache__"]
        for f in files:
            p = os.path.join(r, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = hashlib.sha1(fh.read()).hexdigest()
    return out


def execute(todo):
    tmp = tempfile.mkdtemp(prefix="check_scripts.")
    root = os.path.join(tmp, "data")
    shutil.copytree(HERE, root, ignore=shutil.ignore_patterns("__pycache__"))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "4"))) as ex:
        futs = {ex.submit(run_one, root, rel, args): (rel, args) for rel, args in todo}
        for f in concurrent.futures.as_completed(futs):
            rel, args = futs[f]
            results[key(rel, args)] = (rel, args, f.result())
    digests = tree_digests(root)
    shutil.rmtree(tmp)
    return results, digests


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "list":
        for rel, args in runs():
            print(rel, " ".join(shlex.quote(a) for a in args))
        return 0
    if len(sys.argv) != 3 or sys.argv[1] not in ("record", "compare"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    mode, outdir = sys.argv[1], sys.argv[2]
    if mode == "record":
        todo = runs()
    else:
        # the baseline's own runs, so that a run found only before or after still counts
        todo = []
        with open(os.path.join(outdir, "INDEX")) as fh:
            for line in fh:
                k, rel, *args = line.rstrip("\n").split(" ")
                todo.append((rel, [a for a in args if a]))
    results, digests = execute(todo)
    lines = ["%s %s" % (k, v) for k, v in sorted(digests.items())]
    files = ("\n".join(lines) + "\n").encode()
    if mode == "record":
        os.makedirs(outdir, exist_ok=True)
        for k, (rel, args, out) in results.items():
            with open(os.path.join(outdir, k), "wb") as fh:
                fh.write(out)
        with open(os.path.join(outdir, "INDEX"), "w") as fh:
            for k, (rel, args, out) in sorted(results.items()):
                fh.write("%s %s %s\n" % (k, rel, " ".join(args)))
        with open(os.path.join(outdir, "FILES"), "wb") as fh:
            fh.write(files)
        bad = [(rel, args) for rel, args, out in results.values() if not out.startswith(b"rc 0\n")]
        print("recorded %d runs in %s" % (len(results), outdir))
        for rel, args in sorted(bad):
            print("  nonzero exit:", rel, " ".join(args))
        return 0
    diffs = 0
    for k, (rel, args, out) in sorted(results.items()):
        p = os.path.join(outdir, k)
        if not os.path.exists(p):
            print("NEW RUN (no baseline):", rel, " ".join(args))
            continue
        with open(p, "rb") as fh:
            if fh.read() != out:
                diffs += 1
                print("DIFFERS:", rel, " ".join(args))
    with open(os.path.join(outdir, "FILES"), "rb") as fh:
        old = dict(l.split(" ", 1) for l in fh.read().decode().splitlines())
    new = dict(l.split(" ", 1) for l in files.decode().splitlines())
    for f in sorted(set(old) | set(new)):
        if f.endswith(".py") or f == os.path.basename(SELF):
            continue
        if old.get(f) != new.get(f):
            diffs += 1
            print("FILE DIFFERS:", f)
    print("%d runs compared, %d differ" % (len(results), diffs))
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
