"""Python tests of the measurement modules: the build tree's package and the simulated data server in its own process."""
import os
import sys

BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR")
if BUILD_DIR:
    PACKAGE_ROOT = os.path.join(BUILD_DIR, "python")
    if PACKAGE_ROOT not in sys.path:
        sys.path.insert(0, PACKAGE_ROOT)
SIMSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simserver")
if SIMSERVER not in sys.path:
    sys.path.insert(0, SIMSERVER)
