"""The impedance module's Python tests: the build tree's package, the simulated data server in its own
process and the independent reader of calibration images."""
import os
import sys

BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR")
if BUILD_DIR:
    PACKAGE_ROOT = os.path.join(BUILD_DIR, "python")
    if PACKAGE_ROOT not in sys.path:
        sys.path.insert(0, PACKAGE_ROOT)
HERE = os.path.dirname(os.path.abspath(__file__))
for folder in (os.path.join(HERE, "..", "..", "simserver"), os.path.join(HERE, "..", "..", "impedance")):
    if folder not in sys.path:
        sys.path.insert(0, folder)
