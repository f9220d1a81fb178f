#!/usr/bin/env python3
"""Checks that every include of the tree points down the table of folders below.

    check_layering.py [ROOT]

Reads the C++ sources of ROOT (default: the checkout this script lies in): the
files git tracks, or every file below src/, bench/ and installer/ when ROOT is
not a git checkout. An include of a file of the tree from another folder must
follow an allowed edge of the table, and the includes between folders must form
no cycle. Prints each offence and exits with 1 when there is one, 0 otherwise.
"""

import os
import re
import subprocess
import sys

# Each folder with the folders its files may include; what those may include
# is allowed too. A folder covers its subfolders (fuzz/, emulator/, ...) unless
# they have a row of their own; a file in no folder of the table fails the
# check, so a new folder arrives with its row.
ALLOWED = {
    # What every thread needs first; the logging and the engine's pools both
    # stand on it.
    'src/ground': [],
    'src/lfe/foundation': ['src/ground'],
    'src/json': [],
    'src/util': ['src/ground'],
    'src/platform': ['src/util'],
    # The engine, each subsystem over the ones below it.
    'src/lfe/filters': ['src/lfe/foundation', 'src/platform', 'src/util'],
    'src/lfe/raw': ['src/lfe/filters'],
    'src/lfe/refocus': ['src/lfe/raw'],
    'src/lfe/lfp': ['src/lfe/refocus', 'src/json'],
    # The application, each folder over the ones before it. The shell, its
    # views and the player stand together on the camera link; among them the
    # cycle check keeps the includes one way.
    'src/pcapp/library': ['src/lfe/lfp'],
    'src/pcapp/processing': ['src/pcapp/library'],
    'src/pcapp/server': ['src/pcapp/processing'],
    # The picture jobs count what they process in the usage counters.
    'src/pcapp/processing/jobs': ['src/pcapp/server'],
    'src/pcapp/camera': ['src/pcapp/server', 'src/kelvoservice/protocol'],
    'src/pcapp/player': ['src/pcapp/camera', 'src/pcapp/shell', 'src/pcapp/ui'],
    'src/pcapp/ui': ['src/pcapp/camera', 'src/pcapp/processing/jobs', 'src/pcapp/player', 'src/pcapp/shell'],
    'src/pcapp/shell': ['src/pcapp/camera', 'src/pcapp/player', 'src/pcapp/ui'],
    # The application's own files: main and what wires the folders together.
    'src/pcapp': ['src/pcapp/player', 'src/pcapp/shell', 'src/pcapp/ui'],
    # The camera service and its socket codec, which the camera link shares.
    'src/kelvoservice/protocol': [],
    'src/kelvoservice': ['src/kelvoservice/protocol', 'src/platform', 'src/util'],
    'installer': ['src/util'],
    'bench': ['src/pcapp', 'src/kelvoservice'],
}

# Edges that only tests and their support may take: the camera link's tests
# talk to the real service around the camera emulator, which the application
# itself never links.
# The camera thread's tests also run under the program's application object,
# which judges firmware versions against its compiled table.
# The crash handler's helper overflows the stack of an engine pool's worker,
# which must still give a dump.
TEST_ALLOWED = {
    'src/util': ['src/lfe/foundation'],
    'src/pcapp/camera': ['src/kelvoservice', 'src/pcapp/shell'],
}
TEST_SOURCE = re.compile(r'_test(_support|_main|_helper)?\.(h|cpp)$')

# Folders whose own files have a row while their subfolders need rows of their
# own: a file of an unlisted subfolder fails instead of joining its parent.
SPLIT = {'src/pcapp'}

SOURCE = re.compile(r'\.(h|hpp|c|cc|cpp|inl)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
TOP = ('src', 'bench', 'installer')


def tracked_sources(root):
    try:
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--', *TOP],
                                capture_output=True, check=True, text=True).stdout.split('\0')
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for top in TOP:
            for folder, _, names in os.walk(os.path.join(root, top)):
                listed += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    # A tracked file deleted in the working tree is gone from the build too.
    return sorted(f.replace(os.sep, '/') for f in listed
                  if SOURCE.search(f) and os.path.isfile(os.path.join(root, f)))


def folder_of(path):
    """The table folder a file belongs to, or None."""
    parts = path.split('/')[:-1]
    for n in range(len(parts), 0, -1):
        folder = '/'.join(parts[:n])
        if folder in ALLOWED:
            return None if folder in SPLIT and n < len(parts) else folder
    return None


def closure():
    """Every folder each folder may include, through the allowed edges."""
    reach = {}
    for start in ALLOWED:
        seen, todo = set(), list(ALLOWED[start])
        while todo:
            folder = todo.pop()
            if folder not in seen:
                seen.add(folder)
                todo += ALLOWED.get(folder, [])
        reach[start] = seen
    return reach


def reach_of(reach, folder):
    """folder itself and every folder it may include."""
    return reach.get(folder, set()) | {folder}


def include_edges(root, files):
    """(including file, included file) for each include of a file of the tree."""
    known = set(files)
    for path in files:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            for candidate in ('src/' + name, os.path.normpath(os.path.join(os.path.dirname(path), name))):
                if candidate in known:
                    yield path, candidate
                    break


def find_cycle(graph):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = 'open'
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 'open':
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[node] = 'done'
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check(root):
    """The offences of the tree at root, as lines of text."""
    files = tracked_sources(root)
    reach = closure()
    problems = []
    for path in files:
        if folder_of(path) is None:
            problems.append(f'{path}: its folder has no row in the layering table')
    graph = {}
    for path, included in include_edges(root, files):
        source, target = folder_of(path), folder_of(included)
        if source is None or target is None or source == target:
            continue
        if target in reach[source]:
            graph.setdefault(source, set()).add(target)
            continue
        # A test program is linked by nothing, so the edges only tests may
        # take close no cycle of the folders.
        test_reach = set().union(*(reach_of(reach, t) for t in TEST_ALLOWED.get(source, [])))
        if not (TEST_SOURCE.search(path) and target in test_reach):
            problems.append(f'{path}: includes {included}, but {source} may not use {target}')
    # Among the edges the table allows: an upward include is reported once,
    # as such, and not again as the cycle it closes.
    cycle = find_cycle(graph)
    if cycle:
        problems.append('the folders include each other in a cycle: ' + ' -> '.join(cycle))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
