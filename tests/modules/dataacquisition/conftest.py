"""The set-up that every module's Python tests share (../conftest.py): pytest reads no conftest above
the folder of the test file it is given."""
import os
import runpy

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "conftest.py"))
