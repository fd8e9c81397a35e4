"""The package vexal of the build tree comes first on sys.path for the binding's tests."""
import os
import sys

BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR")
if not BUILD_DIR:
    raise RuntimeError("VEXAL_BUILD_DIR must name the build directory (CTest sets it)")
PACKAGE_ROOT = os.path.join(BUILD_DIR, "python")
sys.path.insert(0, PACKAGE_ROOT)
