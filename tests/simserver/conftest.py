"""Fixtures for the simulated data server tests: an in-process server and a raw-socket client."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvsim import SimServer  # noqa: E402
from sim_client import connect  # noqa: E402


@pytest.fixture
def server():
    with SimServer(knobs={'stream_interval_ms': 0}) as srv:
        yield srv


@pytest.fixture
def client(server):
    c, _, _ = connect(server)
    yield c
    c.close()
