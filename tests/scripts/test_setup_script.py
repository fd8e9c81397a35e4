"""The set-up script installs every tool that the README and docs/building.md tell their reader to run."""
import os
import re
import shutil
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLS = ["cmake", "ninja", "ccache", "pkg-config", "clang", "clang-format", "clang-tidy"]


def setup_packages():
    text = open(os.path.join(ROOT, "scripts", "setup.sh")).read()
    listed = re.search(r"packages=\((.*?)\)", text, re.S).group(1)
    return set(listed.split())


def test_the_pages_name_the_tools():
    pages = "".join(open(os.path.join(ROOT, *name)).read() for name in (["README.md"], ["docs", "building.md"]))
    for tool in ("clang-format -i", "clang-tidy -p", "pkg-config --cflags --libs", "cmake -S"):
        assert tool in pages, tool


@pytest.mark.parametrize("tool", TOOLS)
def test_the_package_of_each_tool_is_installed_by_the_script(tool):
    path = shutil.which(tool)
    if path is None:
        pytest.skip("%s is not installed on this machine" % tool)
    found = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if found.returncode != 0:
        pytest.skip("%s does not come from a Debian package here" % path)
    package = found.stdout.split(":")[0]
    listed = setup_packages()
    if package in listed:
        return
    # A listed package may be the transitional name of the one that holds the tool (pkg-config).
    providers = [p for p in listed if re.search(r"(^|[ ,|])%s([ ,(:]|$)" % re.escape(package), depends(p))]
    assert providers, "%s (package %s) is missing from scripts/setup.sh" % (tool, package)


def depends(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Depends}", package], capture_output=True, text=True).stdout
