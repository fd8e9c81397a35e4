#!/usr/bin/env python3
"""Checks that code which must not compile is refused by the compiler.

A snippet holds valid code and cases of misuse, each between `#ifdef REFUSED_<NAME>` and its `#endif`.
The snippet is checked (-fsyntax-only) with the compiler and flags of a reference source of the build,
taken from compile_commands.json: alone it must compile, so that each case, checked with its macro
defined, fails for its own lines and for nothing else; every case must fail. Prints one line per case
and exits non-zero when the snippet fails alone or a case compiles.

Usage: compile_refusals.py COMPILE_COMMANDS REFERENCE_SOURCE SNIPPET
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CASE = re.compile(r'^\s*#\s*ifdef\s+(REFUSED_[A-Z0-9_]+)\s*$', re.MULTILINE)
COMPILER = re.compile(r'(?:^|/)(?:c\+\+|g\+\+|clang\+\+)(?:-[0-9]+)?$')
DROPPED_WITH_VALUE = {'-o', '-MF', '-MT', '-MQ'}
DROPPED = {'-MD', '-MMD', '-c'}


def reference_command(entries, reference):
    """The compiler and flags of the reference source, without its output, dependency file and source."""
    for entry in entries:
        if os.path.realpath(os.path.join(entry['directory'], entry['file'])) != reference:
            continue
        words = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
        start = next(k for k, w in enumerate(words) if COMPILER.search(w))  # after a launcher such as ccache
        command, skip = [words[start]], False
        for word in words[start + 1:]:
            if skip:
                skip = False
            elif word in DROPPED_WITH_VALUE:
                skip = True
            elif word not in DROPPED and os.path.realpath(os.path.join(entry['directory'], word)) != reference:
                command.append(word)
        return entry['directory'], command
    return None, None


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    compile_commands, reference, snippet = argv[1], os.path.realpath(argv[2]), os.path.realpath(argv[3])
    with open(compile_commands, encoding='utf-8') as f:
        directory, command = reference_command(json.load(f), reference)
    if command is None:
        print('%s is not in %s' % (reference, compile_commands))
        return 1
    with open(snippet, encoding='utf-8') as f:
        cases = CASE.findall(f.read())
    if not cases:
        print('%s names no REFUSED_ case' % snippet)
        return 1

    def check(case):
        defines = ['-D' + case] if case else []
        done = subprocess.run(command + defines + ['-fsyntax-only', snippet], cwd=directory, capture_output=True,
                              text=True)
        return case, done.returncode, done.stderr

    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(check, [None] + cases))
    _, code, errors = results[0]
    if code != 0:
        print('the snippet does not compile without a case:\n' + errors)
        return 1
    failures = 0
    for case, code, _ in results[1:]:
        if code == 0:
            failures += 1
            print('%s compiles, but must be refused' % case)
        else:
            print('%s refused' % case)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
