#!/usr/bin/env python3
"""Compiles, with clang and the sanitizer build's flags, the library and test sources that use what gcc accepts and
Debian's clang 14 refuses: a lambda in a function that also declares a structured binding (clang before 16
refuses a lambda that captures such a binding). The default build uses gcc, so without this check the
sanitizer build (clang, README) could break unnoticed. What clang refuses it refuses while checking the
source, before any code is made, so each source is only checked (-fsyntax-only): templates are still
instantiated and every error the compiler reports is still found, at a fraction of a full compilation.
Only a lambda written after a binding can capture it, and it captures only a name its body uses: a
source is checked when a lambda that follows a binding mentions one of the bound names.

Only clang's verdict on a source fails the check. What the machine does to a run says nothing about the source: a
run through the build's launcher (ccache, whose cache other builds share) that fails is run again with clang alone,
and a clang that a signal ended (killed for memory on a loaded machine) or that could not be started is run again
once; the source fails when clang itself refuses it.

Usage: clang_compile_check.py COMPILE_COMMANDS SOURCE_ROOT CLANG [LAUNCHER]
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BINDING = re.compile(r'\bauto\s*(?:const\s*)?&{0,2}\s*\[([^\[\]]*)\]')
LAMBDA = re.compile(r'\[[^\[\]\n]*\]\s*(?:\(|\{|mutable\b|->)')
IDENTIFIER = re.compile(r'[A-Za-z_][A-Za-z_0-9]*')
# The build compiles a test program's sources together through a generated source that includes them.
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
# The flags of the README's sanitizer build; later flags win over the build's own optimisation and warnings.
EXTRA = ['-fsanitize=address,undefined', '-fno-omit-frame-pointer', '-O0', '-g0', '-w', '-fsyntax-only']
DROPPED_WITH_VALUE = {'-o', '-MF', '-MT', '-MQ'}
DROPPED = {'-MD', '-MMD', '-c'}


def lambda_text(text, start):
    """The lambda that starts at `start`: up to the brace that closes its body (or the end)."""
    open_brace = text.find('{', start)
    if open_brace < 0:
        return text[start:]
    depth = 0
    for k in range(open_brace, len(text)):
        if text[k] == '{':
            depth += 1
        elif text[k] == '}':
            depth -= 1
            if depth == 0:
                return text[start:k + 1]
    return text[start:]


def needs_check(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for binding in BINDING.finditer(text):
        names = set(IDENTIFIER.findall(binding.group(1)))
        for lam in LAMBDA.finditer(text, binding.end()):
            if names & set(IDENTIFIER.findall(lambda_text(text, lam.start()))):
                return True
    return False


def sources_of(entry):
    """The sources an entry compiles: its file, or the files a generated batch source includes."""
    path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    if os.sep + 'Unity' + os.sep + 'unity_' in path:
        with open(path, encoding='utf-8') as f:
            return [os.path.realpath(included) for included in UNITY_INCLUDE.findall(f.read())]
    return [path]


def write_if_changed(path, text):
    """Writes `text` to `path` unless the file holds it already: a file left as it was keeps the compiler cache's
    entry, and a check running at the same time never reads a file half written (the new text replaces the old
    one whole)."""
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix='.clang_check_')
    try:
        with os.fdopen(descriptor, 'w', encoding='utf-8') as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def narrowed(entry, needing):
    """The entry itself, or for a batch source one that includes only the batch's sources that need the check:
    a batch holds a whole test program, most of which needs no check."""
    path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    if os.sep + 'Unity' + os.sep + 'unity_' not in path:
        return entry
    subset = os.path.join(os.path.dirname(path), 'clang_check_' + os.path.basename(path))
    write_if_changed(subset, ''.join('#include "%s"\n' % source for source in needing))
    narrowed_entry = dict(entry, file=subset)
    if 'command' in narrowed_entry:
        words = [subset if w == entry['file'] else w for w in shlex.split(entry['command'])]
        narrowed_entry['command'] = shlex.join(words)
    else:
        narrowed_entry['arguments'] = [subset if w == entry['file'] else w for w in entry['arguments']]
    return narrowed_entry


def clang_command(entry, clang):
    words = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    # The build's launcher (ccache) and compiler come first; the source is among the rest.
    start = next(k for k, w in enumerate(words) if re.search(r'(?:^|/)(?:c\+\+|g\+\+|clang\+\+)(?:-[0-9]+)?$', w))
    flags, skip = [], False
    for word in words[start + 1:]:
        if skip:
            skip = False
        elif word in DROPPED_WITH_VALUE:
            skip = True
        elif word not in DROPPED:
            flags.append(word)
    return [clang] + flags + EXTRA


def run(command, cwd, env):
    """(return code, error output) of one run; a run that could not be started counts as ended by a signal."""
    try:
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, errors='replace')
    except OSError as e:
        return -1, 'could not be started: %s' % e
    return done.returncode, done.stderr


def check_one(entry, clang, launcher, env):
    """(source, return code, (verdict, text)): 0 when clang accepts the source, with a note when only a second run
    showed it; otherwise what ended the runs and clang's own words."""
    command = clang_command(entry, clang)
    source = os.path.join(entry['directory'], entry['file'])
    notes = []
    if launcher:
        code, errors = run([launcher] + command, entry['directory'], env)
        if code == 0:
            return source, 0, ('', '')
        notes.append('through %s it ended with %d:\n%s' % (launcher, code, errors))
    for _ in range(2):
        code, errors = run(command, entry['directory'], env)
        if code >= 0:
            break
        notes.append('clang ended by signal %d%s' % (-code, (': ' + errors) if errors else ''))
    if code == 0:
        return source, 0, ('', '\n'.join(notes))
    if code > 0:
        return source, code, ('clang refuses', errors)
    return source, 1, ('clang did not end by itself twice on', '\n'.join(notes))


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    commands, root, clang = argv[1], os.path.realpath(argv[2]), argv[3]
    launcher = argv[4] if len(argv) > 4 and argv[4] else None
    with open(commands, encoding='utf-8') as f:
        entries = json.load(f)
    # The tests are built in the sanitizer build too, so a test that clang refuses breaks it as well.
    folders = tuple(os.path.join(root, folder) + os.sep for folder in ('src', 'tests'))
    chosen = []
    for entry in entries:
        needing = [path for path in sources_of(entry) if path.startswith(folders) and needs_check(path)]
        if needing:
            chosen.append(narrowed(entry, needing))
    if not chosen:
        print('no source needs the check')
        return 0
    env = dict(os.environ, CCACHE_BASEDIR=root, CCACHE_NOHASHDIR='1')
    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(lambda entry: check_one(entry, clang, launcher, env), chosen))
    failed = [(path, verdict) for path, code, verdict in results if code != 0]
    for path, verdict in failed:
        print('%s %s:\n%s' % (verdict[0], os.path.relpath(path, root), verdict[1]))
    for path, code, verdict in results:
        if code == 0 and verdict[1]:
            print('note on %s: %s' % (os.path.relpath(path, root), verdict[1]))
    print('%d of %d sources compile with %s' % (len(results) - len(failed), len(results), clang))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
