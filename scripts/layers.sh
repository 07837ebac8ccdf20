#!/bin/bash
# Checks the layers of src/ against the table of docs/architecture.md (between
# its "layers" marks): each file includes only the headers of its own unit
# and of those its unit's row names; platform/ includes nothing of ours; no
# `detail::` is named outside the folder that declares it; no two modules
# include each other, no units go round in a circle, and no file outside
# platform/ asks which system it is built for. Fails with the
# file and line of the first breach. SRC and DOC may name another tree (the
# check's own test does).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${SRC:-src}" "${DOC:-docs/architecture.md}" <<'PYTHON'
import os, re, sys

src, doc = sys.argv[1], sys.argv[2]

def pattern(glob):
    # `*` stays within one folder.
    return re.compile('^' + re.escape(glob).replace(r'\*', '[^/]*') + '$')

rows = []  # (unit, [patterns], allowed)
text = open(doc, encoding='utf-8').read()
table = re.search(r'<!-- layers -->(.*?)<!-- /layers -->', text, re.S)
if not table:
    sys.exit(f'layers: no table between <!-- layers --> and <!-- /layers --> in {doc}')
for line in table.group(1).splitlines():
    cells = [c.strip() for c in line.strip().strip('|').split('|')]
    if len(cells) != 3 or cells[0] in ('unit', '---'):
        continue
    globs = re.findall(r'`([^`]+)`', cells[1])
    allowed = {a.strip() for a in cells[2].split(',') if a.strip()}
    rows.append((cells[0], [pattern(g) for g in globs], allowed))
names = {row[0] for row in rows}
for unit, _, allowed in rows:
    for other in allowed - names:
        sys.exit(f'layers: {doc}: the row of {unit} names {other}, which is no unit')

def unit_of(path):
    for unit, patterns, _ in rows:
        if any(p.match(path) for p in patterns):
            return unit
    return None

files = []
for root, _, names_here in os.walk(src):
    for name in sorted(names_here):
        if name.endswith(('.cpp', '.h')):
            files.append(os.path.relpath(os.path.join(root, name), src))
files.sort()
allowed_of = {unit: allowed for unit, _, allowed in rows}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
detail = re.compile(r'\bdetail::')
declares_detail = re.compile(r'\bnamespace\s+(\w+::)*detail\b')
detail_folders = set()
for path in files:
    with open(os.path.join(src, path), encoding='utf-8') as f:
        if any(declares_detail.search(line) for line in f):
            detail_folders.add(os.path.dirname(path))

breaches = 0
for path in files:
    unit = unit_of(path)
    if unit is None:
        print(f'{src}/{path}:1: belongs to no unit of the table in {doc}')
        sys.exit(1)
    folder = os.path.dirname(path)
    with open(os.path.join(src, path), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            m = include.match(line)
            if m:
                target = m.group(1)
                if not os.path.exists(os.path.join(src, target)):
                    target = os.path.normpath(os.path.join(folder, target))
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # not ours
                other = unit_of(target)
                if other != unit and other not in allowed_of[unit]:
                    if unit == 'platform':
                        why = 'platform/ includes nothing of ours'
                    else:
                        why = f'{unit} may not include {other}'
                    print(f'{src}/{path}:{number}: includes "{m.group(1)}": {why}')
                    sys.exit(1)
            if detail.search(line) and not declares_detail.search(line) and folder not in detail_folders:
                print(f'{src}/{path}:{number}: names detail:: outside the folder that declares it')
                sys.exit(1)
# No two modules (a header and its source) that include each other: their
# calls would go round in a circle.
def module(path):
    base = re.sub(r'\.(cpp|h)$', '', path)
    return 'download' if re.fullmatch(r'download(_\w+)?', base) else base

# Each include of ours, read once: (file, line, the file it names).
edges = []
for path in files:
    with open(os.path.join(src, path), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            m = include.match(line)
            if m and os.path.exists(os.path.join(src, m.group(1))):
                edges.append((path, number, m.group(1)))
uses = {}
for path, number, target in edges:
    a, b = module(path), module(target)
    if a != b:
        uses.setdefault((a, b), (path, number))
for (a, b), (path, number) in sorted(uses.items(), key=lambda item: item[1]):
    if (b, a) in uses:
        back_path, back_number = uses[(b, a)]
        print(f'{src}/{path}:{number}: {a} and {b} include each other ({src}/{back_path}:{back_number})')
        sys.exit(1)
# What differs by system is platform/'s: nowhere else does a file ask which
# system it is built for.
system_test = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|Q_OS_\w+|__linux__|__APPLE__|__unix__|__MINGW\w*)\b')
for path in files:
    if unit_of(path) == 'platform':
        continue
    with open(os.path.join(src, path), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if system_test.match(line):
                print(f'{src}/{path}:{number}: asks which system it is built for: that belongs in platform/')
                sys.exit(1)
# No circle between units either, however long: the first include that
# closes one is named, with the way round.
unit_uses = {}
for path, number, target in edges:
    a, b = unit_of(path), unit_of(target)
    if a != b:
        unit_uses.setdefault(a, {}).setdefault(b, (path, number))
def way(start, goal, seen):
    if start == goal:
        return [goal]
    for nxt in sorted(unit_uses.get(start, {})):
        if nxt not in seen:
            seen.add(nxt)
            rest = way(nxt, goal, seen)
            if rest:
                return [start] + rest
    return None
for a in sorted(unit_uses):
    for b, (path, number) in sorted(unit_uses[a].items(), key=lambda item: item[1]):
        back = way(b, a, {b})
        if back:
            print(f'{src}/{path}:{number}: the units go round in a circle: {" -> ".join([a] + back)}')
            sys.exit(1)
print(f'layers: {len(files)} files of {src} within the {len(rows)} units of {doc}')
PYTHON
