#!/usr/bin/python3
"""Compares the includes between the folders of one source folder with its declared stages.

The build writes one line per stage, "<stage>: <folders>: <stages it builds on>":
the sequencer compiler's stages (src/awg/CMakeLists.txt) and the module folders,
one stage each (src/modules/CMakeLists.txt). Every `#include "<root>/<folder>/...`
in a source of a stage, where <root> is the name of the source folder (awg,
modules), must name a folder of the stage itself or of a stage it declares; every
folder under the source folder belongs to exactly one stage; a declared dependency
that no include uses is stale; and neither the declared stages nor the folders'
includes may form a circle. Prints every finding and exits non-zero if there is any.
"""
import argparse
import os
import re
import sys


def include_pattern(root):
    """`#include "<root>/<folder>/`, with the folder as its group, for the source folder root."""
    return re.compile(r'^\s*#\s*include\s+"%s/([A-Za-z0-9_]+)/' % re.escape(os.path.basename(os.path.normpath(root))))

SOURCE_SUFFIXES = ('.h', '.cpp', '.l', '.y')


def read_stages(path):
    stages = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, folders, depends = (part.strip() for part in line.split(':'))
            stages[name] = (folders.split(), depends.split())
    return stages


def find_circle(graph):
    """One circle of the graph as a list of its nodes, or None."""
    state = {}

    def visit(node, path):
        state[node] = 'open'
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 'open':
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                circle = visit(nxt, path)
                if circle:
                    return circle
        path.pop()
        state[node] = 'done'
        return None

    for node in sorted(graph):
        if node not in state:
            circle = visit(node, [])
            if circle:
                return circle
    return None


def check(stages, root):
    include = include_pattern(root)
    prefix = os.path.basename(os.path.normpath(root))
    findings = []
    stage_of = {}
    for name, (folders, depends) in stages.items():
        for folder in folders:
            if folder in stage_of:
                findings.append('folder %s is in stages %s and %s' % (folder, stage_of[folder], name))
            stage_of[folder] = name
        for dep in depends:
            if dep not in stages:
                findings.append('stage %s builds on %s, which is no stage' % (name, dep))
    for entry in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, entry)) and entry not in stage_of:
            findings.append('folder %s belongs to no stage' % entry)

    folder_graph = {}
    used = {name: set() for name in stages}
    for folder, stage in sorted(stage_of.items()):
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            findings.append('stage %s names folder %s, which does not exist' % (stage, folder))
            continue
        for file in sorted(os.listdir(directory)):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            with open(os.path.join(directory, file), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    match = include.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = '%s/%s:%d' % (folder, file, number)
                    if target not in stage_of:
                        findings.append('%s includes from %s/%s/, which belongs to no stage' % (where, prefix, target))
                        continue
                    if target != folder:
                        folder_graph.setdefault(folder, set()).add(target)
                    target_stage = stage_of[target]
                    if target_stage == stage:
                        continue
                    if target_stage not in stages[stage][1]:
                        findings.append('%s includes from %s/%s/ (stage %s), which stage %s does not declare'
                                        % (where, prefix, target, target_stage, stage))
                    used[stage].add(target_stage)
    for name, (_, depends) in sorted(stages.items()):
        for dep in depends:
            if dep in stages and dep not in used[name]:
                findings.append('stage %s declares %s but includes nothing from it' % (name, dep))

    circle = find_circle({name: set(depends) for name, (_, depends) in stages.items()})
    if circle:
        findings.append('the declared stages form a circle: ' + ' -> '.join(circle))
    circle = find_circle(folder_graph)
    if circle:
        findings.append('the folders include each other in a circle: ' + ' -> '.join(circle))
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('stages', help='the stage list the build wrote')
    parser.add_argument('root', help='the source folder whose folders the stages hold (src/awg, src/modules)')
    args = parser.parse_args()
    findings = check(read_stages(args.stages), args.root)
    for finding in findings:
        print(finding)
    if findings:
        return 1
    print('%d stages, their includes as declared, no circle' % len(read_stages(args.stages)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
