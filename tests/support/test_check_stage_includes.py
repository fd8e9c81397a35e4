"""The stage include check finds undeclared includes, stale declarations and circles."""
import importlib.util
import os

import pytest

_spec = importlib.util.spec_from_file_location(
    'check_stage_includes', os.path.join(os.path.dirname(__file__), 'check_stage_includes.py'))
check_stage_includes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_stage_includes)


def make_tree(root, files):
    for path, text in files.items():
        full = root / path
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_text(text)


def findings(tmp_path, stages, files, root='awg'):
    make_tree(tmp_path / root, files)
    listing = tmp_path / 'stages.txt'
    listing.write_text(''.join('%s: %s: %s\n' % stage for stage in stages))
    return check_stage_includes.check(check_stage_includes.read_stages(str(listing)), str(tmp_path / root))


CASES = [
    ('layered', [('low', 'low', ''), ('high', 'high', 'low')],
     {'low/A.h': '#pragma once\n', 'high/B.cpp': '#include "awg/low/A.h"\n#include "awg/high/B.h"\n'},
     []),
    ('undeclared', [('low', 'low', ''), ('high', 'high', '')],
     {'low/A.h': '', 'high/B.cpp': '#include "awg/low/A.h"\n'},
     ['high/B.cpp:1 includes from awg/low/ (stage low), which stage high does not declare']),
    ('stale', [('low', 'low', ''), ('high', 'high', 'low')],
     {'low/A.h': '', 'high/B.cpp': '#include <vector>\n'},
     ['stage high declares low but includes nothing from it']),
    ('declared circle', [('a', 'a', 'b'), ('b', 'b', 'a')],
     {'a/A.h': '#include "awg/b/B.h"\n', 'b/B.h': '#include "awg/a/A.h"\n'},
     ['the declared stages form a circle: a -> b -> a', 'the folders include each other in a circle: a -> b -> a']),
    ('circle inside one stage', [('s', 'x y', '')],
     {'x/X.l': '#include "awg/y/Y.h"\n', 'y/Y.h': '  #  include "awg/x/X.h"\n'},
     ['the folders include each other in a circle: x -> y -> x']),
    ('folder without stage', [('low', 'low', '')],
     {'low/A.h': '#include "awg/stray/S.h"\n', 'stray/S.h': ''},
     ['folder stray belongs to no stage', 'low/A.h:1 includes from awg/stray/, which belongs to no stage']),
]


@pytest.mark.parametrize('name,stages,files,expected', CASES, ids=[case[0] for case in CASES])
def test_findings(tmp_path, name, stages, files, expected):
    assert findings(tmp_path, stages, files) == expected


def test_includes_are_read_below_the_name_of_the_source_folder(tmp_path):
    files = {'framework/A.h': '#pragma once\n',
             'scope/B.cpp': '#include "modules/framework/A.h"\n#include "modules/zoomfft/C.h"\n#include "awg/x/D.h"\n',
             'zoomfft/C.h': ''}
    stages = [('framework', 'framework', ''), ('scope', 'scope', 'framework'), ('zoomfft', 'zoomfft', '')]
    assert findings(tmp_path, stages, files, root='modules') == [
        'scope/B.cpp:2 includes from modules/zoomfft/ (stage zoomfft), which stage scope does not declare']
