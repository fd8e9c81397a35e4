"""Scope shots: block header forms, frame headers and sample packing, read back by an independent decoder."""
import struct

import numpy as np
import pytest

from sim_client import node_data
from qvsimlib.scope import ScopeShot

WAVE = '/dev1234/scopes/0/wave'


def unpack(encoding, data):
    """Sample decoding as a reader does it, independent of the packer."""
    if encoding in (2, 6):
        return np.frombuffer(data, '<i2').astype(np.int64).tolist()
    out = []
    for g in range(0, len(data) - len(data) % 3, 3):
        b0, b1, b2 = data[g], data[g + 1], data[g + 2]
        if encoding in (1, 5):
            for s in (((b0 + 256 * b1) << 4) & 0xFFFF, 256 * b2 + (b1 & 0xF0)):
                out.append(s - 0x10000 if s >= 0x8000 else s)
        else:
            s = ((b0 + 256 * b1 + 65536 * b2) << 8) & 0xFFFFFFFF
            out.append(s - (1 << 32) if s >= (1 << 31) else s)
    return out


def read_block(body):
    vt, count, path, rest = node_data(body)
    assert vt == 35
    (first,) = struct.unpack_from('<H', rest)
    if first < 8:
        encoding, clockbase, frame_size = struct.unpack_from('<HdH', rest)
        frames = rest[12:]
    else:
        frame_size = first
        encoding = 1 if (frame_size - 52) % 64 == 0 else 2 if frame_size % 4 == 0 else 0
        clockbase = {1: 1.8e9, 2: 60e6}.get(encoding)
        frames = rest[2:]
    assert len(frames) == count * frame_size
    head = 76 if encoding >= 5 else 52
    out = []
    for k in range(count):
        f = frames[k * frame_size:(k + 1) * frame_size]
        w0, w1, w2 = struct.unpack_from('<3I', f)
        fields = dict(sequence=w0 & 0xFFFFFF, rate=w0 >> 24, totalFrames=w1 & 0xFFFFFF,
                      frameNumber=w2 & 0xFFFFFF, control=(w1 >> 24) | ((w2 >> 24) << 8))
        (fields['segment'], fields['missed'], tlo, fields['length'], fields['gain0'], fields['gain1'],
         fields['preTrigger'], fields['dwords'], thi, fields['lastTS']) = struct.unpack_from('<HHIIffiIIQ', f, 12)
        fields['triggerTS'] = tlo | thi << 32
        if head == 76:
            fields['offset0'], fields['offset1'], fields['totalSegments'], fields['inputExtension'] = \
                struct.unpack_from('<ddHH', f, 52)
        fields['samples'] = unpack(encoding, f[head:])
        out.append(fields)
    return path, encoding, clockbase, frame_size, out


@pytest.mark.parametrize('encoding,legacy,dwords,frame_size', [
    (1, True, 48, 244), (2, True, 66, 316), (1, False, 48, 244), (2, False, 16, 116), (3, False, 48, 244),
    (5, False, 48, 268), (6, False, 32, 204), (7, False, 48, 268),
])
def test_shot_round_trip(encoding, legacy, dwords, frame_size):
    shot = ScopeShot(WAVE, encoding=encoding, legacy_header=legacy, channels=3, length=200, dwords=dwords,
                     frames_per_message=3, rate=2, sequence=7, pre_trigger=20, last_ts=10 ** 6, segment=1)
    samples = []
    frames_seen = []
    for payload in shot.messages():
        path, enc, clockbase, size, frames = read_block(payload)
        assert (path, enc, size) == (WAVE, encoding, frame_size)
        assert clockbase == (1.8e9 if encoding in (1, 5) else 60e6)
        for f in frames:
            assert (f['sequence'], f['rate'], f['totalFrames'], f['control'] & 3) == (7, 2, shot.total_frames, 3)
            assert (f['length'], f['preTrigger'], f['dwords'], f['lastTS']) == (200, 20, dwords, 10 ** 6)
            assert f['lastTS'] - f['triggerTS'] == (200 - 20 - 1) << 2
            frames_seen.append(f['frameNumber'])
            samples += f['samples'][:shot.spf]
    assert frames_seen == list(range(shot.total_frames))
    assert shot.total_frames * shot.spf >= 400
    assert samples == shot.expected_samples().tolist()


def test_legacy_frame_sizes_tell_the_encoding():
    assert ScopeShot(WAVE, encoding=1, legacy_header=True, dwords=16).frame_size == 116
    assert ScopeShot(WAVE, encoding=2, legacy_header=True, dwords=17).frame_size == 120
    with pytest.raises(ValueError):
        ScopeShot(WAVE, encoding=3, legacy_header=True)
    with pytest.raises(ValueError):
        ScopeShot(WAVE, encoding=2, legacy_header=True, dwords=64)      # 308 bytes would read as encoding 1


def test_faulty_shots():
    shot = ScopeShot(WAVE, encoding=2, length=64, dwords=8, frames_per_message=1, missing=[1], stop_after=3,
                     sequence_change_at=2)
    frames = [read_block(p)[4][0] for p in shot.messages()]
    assert [(f['frameNumber'], f['sequence']) for f in frames] == [(0, 1), (2, 2)]


def test_declared_data_size_can_disagree_with_the_frame():
    shot = ScopeShot(WAVE, encoding=2, length=64, dwords=8, frames_per_message=2, declared_dwords=100)
    for payload in shot.messages():
        _, _, _, size, frames = read_block(payload)
        assert size == 52 + 32
        assert all(f['dwords'] == 100 for f in frames)


def test_subscribed_clients_get_requested_shots(server, client):
    client.send(11, 1, path=WAVE)
    client.expect(12, 1)
    server.advance(ticks=5000)
    answer = server.command({'cmd': 'scope_shot', 'path': WAVE.upper(), 'encoding': 6, 'channels': 1,
                             'length': 100, 'dwords': 25, 'frames_per_message': 1})
    assert answer['ok'] and answer['messages'] == 2 and answer['sessions'] == [1]
    lasts = [read_block(client.expect(15, 0))[4][0]['lastTS'] for _ in range(2)]
    assert lasts == [5000, 5000]
    client.send(4, 2, path=WAVE)
    assert client.expect(6, 2) == b'\x00\x00\x00\x00'


@pytest.mark.parametrize('ticks,length,rate,pre_trigger,last_ts', [
    (5000, 100, 0, 0, 5000),      # the clock is past the shot's span: the shot ends now
    (0, 100, 0, 0, 99),           # a clock that has not moved yet: the first sample is at 0
    (50, 100, 0, 0, 99),
    (0, 100, 2, 20, 99 << 2),
], ids=['clock past the span', 'clock at 0', 'clock within the span', 'rate and pre-trigger'])
def test_a_shot_without_end_time_has_no_sample_before_time_0(server, client, ticks, length, rate, pre_trigger,
                                                              last_ts):
    """A shot whose end the caller leaves to the clock keeps its trigger where its length and pre-trigger put it,
    also while the clock is younger than the shot."""
    client.send(11, 1, path=WAVE)
    client.expect(12, 1)
    if ticks:
        server.advance(ticks=ticks)
    answer = server.command({'cmd': 'scope_shot', 'path': WAVE, 'encoding': 6, 'length': length, 'dwords': 25,
                             'rate': rate, 'pre_trigger': pre_trigger, 'frames_per_message': 8})
    assert answer['ok'], answer
    frames = [f for _ in range(answer['messages']) for f in read_block(client.expect(15, 0))[4]]
    assert len(frames) == answer['totalFrames'] > 1
    for f in frames:
        assert f['lastTS'] == last_ts
        assert f['lastTS'] - f['triggerTS'] == (length - pre_trigger - 1) << rate
        assert f['triggerTS'] - (pre_trigger << rate) >= 0


def test_shots_skip_clients_without_subscription(server, client):
    answer = server.command({'cmd': 'scope_shot', 'path': WAVE})
    assert answer['sessions'] == []
    answer = server.command({'cmd': 'scope_shot', 'path': WAVE, 'force': True, 'dwords': 8, 'length': 16})
    assert answer['sessions'] == [1]
    assert node_data(client.expect(15, 0))[0] == 35


def test_shots_in_a_row_are_numbered_as_an_instrument_numbers_them(server, client):
    """Each path counts its own shots from 1; a shot given a number goes on from it, and a shot whose later
    frames carry the next counter leaves the number after that to the next shot."""
    client.send(11, 1, path=WAVE)
    client.expect(12, 1)
    other = WAVE.replace('scopes/0', 'scopes/1')
    shots = [({}, WAVE, 1), ({}, WAVE, 2), ({}, other, 1), ({'sequence': 7}, WAVE, 7), ({}, WAVE, 8),
             ({'sequence_change_at': 1, 'dwords': 8, 'length': 16}, WAVE, 9), ({}, WAVE, 11), ({}, other, 2)]
    for extra, path, number in shots:
        answer = server.command(dict({'cmd': 'scope_shot', 'path': path, 'length': 64, 'dwords': 64}, **extra))
        assert answer['ok'] and answer['sequence'] == number, (extra, path, answer)
        if path == WAVE:
            frames = [f for _ in range(answer['messages']) for f in read_block(client.expect(15, 0))[4]]
            assert frames[0]['sequence'] == number


@pytest.mark.parametrize('encoding', [0, 4])
def test_invalid_encodings_still_frame_correctly(encoding):
    [payload] = ScopeShot(WAVE, encoding=encoding, dwords=4).messages()
    vt, count, path, rest = node_data(payload)
    assert (vt, count) == (35, 1)
    assert struct.unpack_from('<HdH', rest)[0::2] == (encoding, 52 + 16)
    assert len(rest) == 12 + 68


def read_vector_frame(body):
    """One vector frame of a scope record: time stamp, the eight header words and the piece."""
    vt, count, path, rest = node_data(body)
    assert (vt, count) == (71, 1)
    ts, length = struct.unpack_from('<QH', rest)
    words = struct.unpack_from('<8I', rest, 10)
    piece = rest[42:]
    assert len(piece) == length - 32
    return path, ts, words, piece


def test_scope_vectors_carry_the_extra_header_and_pairs(server, client):
    client.send(11, 1, path=WAVE)
    client.expect(12, 1)
    pairs = [[3 * i, -i] for i in range(12)]
    answer = server.command({'cmd': 'scope_vector', 'path': WAVE, 'pairs': pairs, 'segments': 3, 'scaling': 0.5,
                             'dt': 2e-9, 'sample_ts': 7000, 'trigger_ts': 6500, 'input_select': 0x104,
                             'frame_bytes': 40})
    frames = [read_vector_frame(client.expect(15, 0)) for _ in range(answer['messages'])]
    assert answer['messages'] == 4 and answer['sessions']
    stream = b''.join(f[3] for f in frames)
    assert len(stream) == 64 + 12 * 8
    for index, (path, ts, words, piece) in enumerate(frames):
        assert path == WAVE and ts == 7000
        # pieces, number, element type, total bytes, error, offset in words, reserved, extra-header info
        assert words[:6] == (4, index, 2, len(stream), 0, index * 10)
        assert words[7] == (0x02 << 16) | 16
    sample_ts, dt, _, scaling, _, trigger_ts, select, _ = struct.unpack_from('<QIIddQII', stream)
    assert (sample_ts, dt, scaling, trigger_ts, select) == (7000, 8, 0.5, 6500, 0x104)
    assert struct.unpack_from('<I', stream, 48)[0] == 3
    assert np.frombuffer(stream[64:], '<i4').reshape(-1, 2).tolist() == pairs


def test_scope_vector_frames_can_be_left_out(server, client):
    answer = server.command({'cmd': 'scope_vector', 'path': WAVE, 'force': True, 'length': 4,
                             'frame_bytes': 32, 'drop_frames': [1]})
    assert answer['messages'] == 2 and answer['pairs'] == 4
    numbers = [read_vector_frame(client.expect(15, 0))[2][1] for _ in range(2)]
    assert numbers == [0, 2]
