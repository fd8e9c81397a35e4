"""The layout page (docs/layout.md) names every folder of the library's sources."""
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
    page = open(os.path.join(ROOT, "docs", "layout.md")).read()
    return re.search(r"^## Layout\n(.*?)(?=^## |\Z)", page, re.S | re.M).group(1)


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


KEYWORDS = {"SOURCES", "DEPENDS", "LIBS", "PRIVATE_LIBS", "LAYERING_LIBS", "NOT_IN_C_LIBRARY"}


def subsystem_calls():
    """(top folder, library, the words of its vexal_subsystem call) for every CMake file below src/."""
    for top in sorted(os.listdir(SRC)):
        for folder, _, files in os.walk(os.path.join(SRC, top)):
            if "CMakeLists.txt" in files:
                text = open(os.path.join(folder, "CMakeLists.txt")).read()
                for call in re.findall(r"vexal_subsystem\((.*?)\)", text, re.S):
                    words = call.split()
                    yield top, words[0], words[1:]


def declared_dependencies():
    """(folder, folder it builds on) for every library that a CMake file below src/<folder>/ declares. A
    library belongs to the folder that declares it; one named by a variable there (awg_${name}) is
    named after its folder."""
    home = {library: top for top, library, _ in subsystem_calls()}

    def folder_of(library):
        name = library.removeprefix("vexal_")
        stem = name.split("_")[0]
        return home.get(name) or home.get(stem) or (stem if os.path.isdir(os.path.join(SRC, stem)) else None)

    pairs = set()
    for top, _, words in subsystem_calls():
        section = None
        for word in words:
            if word in KEYWORDS:
                section = word
            elif section == "DEPENDS" or (section == "LIBS" and word.startswith("vexal_")):
                below = folder_of(word)
                if below not in (None, top):
                    pairs.add((top, below))
    return sorted(pairs)


def test_the_dependencies_are_read():
    assert {("modules", "awg"), ("modules", "fileformats"), ("python", "modules")} <= set(declared_dependencies())


@pytest.mark.parametrize("folder, below", declared_dependencies())
def test_the_layers_name_what_a_folder_builds_on_before_it(folder, below):
    # The layers are listed lowest first.
    section = layout_section()
    position = {name: re.search(r"^  - `%s/`" % name, section, re.M) for name in (folder, below)}
    assert position[folder] and position[below], (folder, below)
    assert position[below].start() < position[folder].start(), "src/%s/ builds on src/%s/" % (folder, below)
