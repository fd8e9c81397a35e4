"""What every Python test starts from: the build tree and the simulated data server.

The build is the folder VEXAL_BUILD_DIR names (CTest sets it), else build/ beside this folder, where
scripts/build.sh puts it. The variable is set to that folder for the tests and the programs they
start; its package folder, the simulated data server's modules and the shared test helpers of this
folder (waiting.py, file_limits.py) go on the import path."""
import os
import sys

TESTS = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.abspath(os.environ.get("VEXAL_BUILD_DIR") or os.path.join(TESTS, "..", "build"))
os.environ["VEXAL_BUILD_DIR"] = BUILD_DIR
for folder in (os.path.join(BUILD_DIR, "python"), os.path.join(TESTS, "simserver"), TESTS):
    if folder not in sys.path:
        sys.path.insert(0, folder)
