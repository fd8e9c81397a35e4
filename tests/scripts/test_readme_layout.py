"""The README's layout names every folder of the library's sources."""
import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SRC = os.path.join(ROOT, "src")
# Inner folders the layout leaves to their subsystem: implementation details, and the compiler's
# own stages, which its folder documents as a whole.
UNLISTED_INNER = {"detail"}
WHOLE = {"awg"}


def layout_section():
    readme = open(os.path.join(ROOT, "README.md")).read()
    return re.search(r"^## Layout\n(.*?)(?=^## )", readme, re.S | re.M).group(1)


def source_folders():
    folders = []
    for top in sorted(os.listdir(SRC)):
        if not os.path.isdir(os.path.join(SRC, top)):
            continue
        folders.append(top)
        if top in WHOLE:
            continue
        for inner in sorted(os.listdir(os.path.join(SRC, top))):
            if os.path.isdir(os.path.join(SRC, top, inner)) and inner not in UNLISTED_INNER:
                folders.append(top + "/" + inner)
    return folders


@pytest.mark.parametrize("folder", source_folders())
def test_the_layout_names_the_folder(folder):
    # A folder is named as `name/` in the layout, an inner one after its subsystem's entry.
    section = layout_section()
    top, _, inner = folder.partition("/")
    entry = re.search(r"^\s*- `%s/`.*?(?=^\s*- `|\Z)" % re.escape(top), section, re.S | re.M)
    assert entry, "the layout has no entry for src/%s/" % top
    if inner:
        assert "`%s/`" % inner in entry.group(0), "the entry of src/%s/ does not name %s/" % (top, inner)
