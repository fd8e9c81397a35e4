"""The AWG cores of the simulated instruments: the nodes of each device type, an image written in
chunks to a core's elf/data and the load progress it starts, and the synchronisation group nodes."""
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer

U32 = struct.Struct('<I')


def get(client, ref, path):
    client.send(4, ref, path=path)
    (count,) = U32.unpack(client.expect(6, ref))
    return [node_data(client.expect(15, ref)) for _ in range(count)]


def progress(client, ref, path):
    [(vt, _, _, raw)] = get(client, ref, path)
    assert vt == 32
    return struct.unpack('<Qd', raw)[1]


@pytest.mark.parametrize('devtype,cores,revision', [
    ('BRALOLI', ['awgs/0'], 'system/fpgarevision'),
    ('BRALOQA', ['awgs/0'], 'system/fpgarevision'),
    ('DORVIK4', ['awgs/0', 'awgs/1'], 'system/slaverevision'),
    ('DORVIK8', ['awgs/%d' % n for n in range(4)], 'system/slaverevision'),
    ('FENWYQA4', ['qachannels/%d/generator' % n for n in range(4)], 'system/fpgarevision'),
    ('FENWYSG8', ['sgchannels/%d/awg' % n for n in range(8)], 'system/fpgarevision'),
    ('FENWYQC', ['qachannels/0/generator'] + ['sgchannels/%d/awg' % n for n in range(6)], 'system/fpgarevision'),
    ('ARVEL', [], None),
])
def test_each_type_has_the_awg_cores_of_its_family(devtype, cores, revision):
    with SimServer(devices=['dev1'], device_types={'dev1': devtype}, knobs={'stream_interval_ms': 0}) as server:
        found = sorted({n.path[len('/dev1/'):-len('/elf/data')] for n in server.tree.match('/dev1/*/elf/data')})
        assert found == sorted(cores)
        for core in cores:
            for leaf in ('elf/progress', 'enable'):
                assert server.tree.node('/dev1/%s/%s' % (core, leaf)) is not None
        if revision:
            assert server.tree.node('/dev1/' + revision).value == 70000
        dorvik = devtype.startswith('DORVIK')
        assert (server.tree.node('/dev1/system/awg/channelgrouping') is not None) == dorvik
        assert (server.tree.node('/dev1/system/clocks/sampleclock/freq') is not None) == dorvik
        fifo = server.tree.node('/dev1/raw/system/awg/fifoplay')
        assert (fifo.value if fifo else None) == (1 if dorvik else None)


def test_an_image_written_in_chunks_is_held_whole_and_then_loaded():
    with SimServer(devices=['dev1'], device_types={'dev1': 'DORVIK8'}, knobs={'stream_interval_ms': 0}) as server:
        client, _, _ = connect(server)
        path = '/dev1/awgs/2/elf/data'
        words = np.arange(1000, dtype='<u4') * 2654435761 % (1 << 32)
        words = words.astype('<u4')
        # The chunks arrive out of order; the load starts once the last element is there.
        for offset in (512, 0, 256, 768):
            part = words[offset:offset + 256]
            client.send(31, 7, struct.pack('<QQIB', len(words), offset, len(part), 2) + part.tobytes(), path=path)
            client.expect(32, 7)
            if offset != 768:
                assert progress(client, 1, '/dev1/awgs/2/elf/progress') == 100.0
        assert np.array_equal(server.tree.node(path).value, words)
        assert [progress(client, n, '/dev1/awgs/2/elf/progress') for n in range(3)] == [50.0, 100.0, 100.0]
        # Other cores are untouched.
        assert progress(client, 4, '/dev1/awgs/1/elf/progress') == 100.0
        server.set_knob('elf_progress_step', 0)
        client.send(31, 8, struct.pack('<QQIB', 1, 0, 1, 2) + U32.pack(5), path=path)
        client.expect(32, 8)
        assert [progress(client, n, '/dev1/awgs/2/elf/progress') for n in range(3)] == [0.0, 0.0, 0.0]
        client.close()


def test_synchronisation_groups_start_empty_and_are_set_through_the_control_channel():
    with SimServer(devices=['dev1'], knobs={'stream_interval_ms': 0}) as server:
        client, _, _ = connect(server)
        for group in range(4):
            assert server.tree.node('/qv/mds/groups/%d/devices' % group).value in (b'', '')
            assert server.tree.node('/qv/mds/groups/%d/status' % group).value == 0
        server.command({'cmd': 'set', 'path': '/QV/MDS/GROUPS/1/DEVICES', 'value': 'dev1,dev2'})
        [(_, _, _, raw)] = get(client, 2, '/QV/MDS/GROUPS/1/DEVICES')
        assert raw.endswith(b'dev1,dev2')
        client.close()
