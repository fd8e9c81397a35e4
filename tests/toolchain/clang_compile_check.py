#!/usr/bin/env python3
"""Compiles, with clang and the sanitizer build's flags, the library and test sources that use what gcc accepts and
Debian's clang 14 refuses: a lambda in a function that also declares a structured binding (clang before 16
refuses a lambda that captures such a binding). The default build uses gcc, so without this check the
sanitizer build (clang, README) could break unnoticed. What clang refuses it refuses while checking the
source, before any code is made, so each source is only checked (-fsyntax-only): templates are still
instantiated and every error the compiler reports is still found, at a fraction of a full compilation.
Only a lambda written after a binding can capture it, and it captures only a name its body uses: a
source is checked when a lambda that follows a binding mentions one of the bound names.

Usage: clang_compile_check.py COMPILE_COMMANDS SOURCE_ROOT CLANG [LAUNCHER]
"""
import json
import os
import re
import shlex
import subprocess
import sys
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


def narrowed(entry, needing):
    """The entry itself, or for a batch source one that includes only the batch's sources that need the check:
    a batch holds a whole test program, most of which needs no check."""
    path = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    if os.sep + 'Unity' + os.sep + 'unity_' not in path:
        return entry
    subset = os.path.join(os.path.dirname(path), 'clang_check_' + os.path.basename(path))
    text = ''.join('#include "%s"\n' % source for source in needing)
    with open(subset, 'w', encoding='utf-8') as f:
        f.write(text)
    narrowed_entry = dict(entry, file=subset)
    if 'command' in narrowed_entry:
        words = [subset if w == entry['file'] else w for w in shlex.split(entry['command'])]
        narrowed_entry['command'] = shlex.join(words)
    else:
        narrowed_entry['arguments'] = [subset if w == entry['file'] else w for w in entry['arguments']]
    return narrowed_entry


def clang_command(entry, clang, launcher):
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
    return ([launcher] if launcher else []) + [clang] + flags + EXTRA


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
    def check_one(entry):
        command = clang_command(entry, clang, launcher)
        done = subprocess.run(command, cwd=entry['directory'], env=env, capture_output=True, text=True)
        return entry['file'], done.returncode, done.stderr
    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(check_one, chosen))
    failed = [(path, errors) for path, code, errors in results if code != 0]
    for path, errors in failed:
        print('clang refuses %s:\n%s' % (os.path.relpath(path, root), errors))
    print('%d of %d sources compile with %s' % (len(results) - len(failed), len(results), clang))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
