"""Scope shots as node-data messages of value type 35: block headers, frame headers and sample packing."""
import struct

import numpy as np

from .framing import node_data_payload

VT_SCOPE = 35
FRAME_HEADER_SIZE = {1: 52, 2: 52, 3: 52, 5: 76, 6: 76, 7: 76}
LEGACY_CLOCKBASE = {1: 1.8e9, 2: 60e6}


def legacy_encoding(frame_size):
    """Encoding a reader infers from the frame size of a legacy block header."""
    if (frame_size - 52) % 64 == 0:
        return 1
    return 2 if frame_size % 4 == 0 else 0


def samples_per_frame(encoding, dwords):
    if encoding in (1, 5):
        return 8 * dwords // 3
    if encoding in (2, 6):
        return 2 * dwords
    return 4 * dwords // 3


def pack_samples(encoding, values):
    """Frame data bytes of the samples (already interleaved by channel)."""
    values = np.asarray(values, dtype=np.int64)
    if encoding in (2, 6):
        return values.astype('<i2').tobytes()
    if encoding in (3, 7):
        v = (values >> 8) & 0xFFFFFF
        return np.stack([v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF], axis=1).astype(np.uint8).tobytes()
    # 12-bit: two 16-bit samples (low nibble unused) in three bytes.
    if len(values) % 2:
        values = np.append(values, 0)
    v = values & 0xFFFF
    a, b = v[0::2], v[1::2]
    out = np.stack([(a >> 4) & 0xFF, ((a >> 12) & 0x0F) | (b & 0xF0), (b >> 8) & 0xFF], axis=1)
    return out.astype(np.uint8).tobytes()


def sample_values(encoding, count, channels):
    """Deterministic test samples, interleaved channel 0, channel 1 when both are enabled."""
    i = np.arange(count, dtype=np.int64)
    channel = i % channels if channels == 2 else np.zeros(count, np.int64)
    if encoding in (3, 7):
        return (((i * 11 + channel * 1000) % (1 << 24)) - (1 << 23)) << 8
    if encoding in (1, 5):
        return (((i * 7 + channel * 1000) % 4096) - 2048) << 4
    return ((i * 13 + channel * 1000) % 65536) - 32768


class ScopeShot:
    """Parameters of one shot; `messages()` gives its node-data payloads.

    Faults: `missing` frame numbers are left out, `stop_after` frames ends the shot early
    (a withheld continuation), `sequence_change_at` gives later frames another shot counter,
    `declared_dwords` writes another data size into the frame headers than the frames carry,
    `trigger_ts` writes this trigger time stamp instead of the one the shot's geometry gives.
    """

    def __init__(self, path, encoding=2, legacy_header=False, channels=1, length=4096, dwords=512,
                 frames_per_message=4, rate=0, sequence=1, pre_trigger=0, last_ts=0, clockbase=None,
                 gain0=1.0, gain1=1.0, segment=0, total_segments=0, control_extra=0, input_extension=0,
                 channel_offsets=(0.0, 0.0), missing=(), stop_after=None, sequence_change_at=None,
                 total_frames=None, declared_dwords=None, trigger_ts=None):
        if encoding not in FRAME_HEADER_SIZE and encoding not in (0, 4):
            raise ValueError('unknown scope encoding %r' % encoding)
        if legacy_header and encoding not in LEGACY_CLOCKBASE:
            raise ValueError('the legacy block header only carries encodings 1 and 2')
        self.path = path
        self.encoding = encoding
        self.legacy_header = legacy_header
        self.mask = {1: 1, 2: 2, 3: 3}[channels] if channels in (1, 2, 3) else 1
        self.channels = 2 if self.mask == 3 else 1
        self.length = length
        self.dwords = dwords
        self.declared_dwords = dwords if declared_dwords is None else declared_dwords
        self.frames_per_message = max(1, frames_per_message)
        self.rate = rate
        self.sequence = sequence & 0xFFFFFF
        self.pre_trigger = pre_trigger
        self.last_ts = last_ts
        self.clockbase = clockbase if clockbase is not None else 1.8e9 if encoding in (1, 5) else 60e6
        self.gains = (gain0, gain1)
        self.segment = segment
        self.total_segments = total_segments
        self.control = self.mask | (control_extra & ~0x3)
        self.input_extension = input_extension
        self.channel_offsets = channel_offsets
        self.missing = set(missing)
        self.stop_after = stop_after
        self.sequence_change_at = sequence_change_at
        self.forced_trigger_ts = trigger_ts
        header = FRAME_HEADER_SIZE.get(encoding, 52)
        self.frame_size = header + 4 * dwords
        spf = samples_per_frame(encoding, dwords) if encoding in FRAME_HEADER_SIZE else 0
        self.spf = spf
        if legacy_header and legacy_encoding(self.frame_size) != encoding:
            # The reader infers the encoding from the frame size alone; refuse sizes it would misread.
            raise ValueError('frame size %d reads as encoding %d in the legacy block header'
                             % (self.frame_size, legacy_encoding(self.frame_size)))
        needed = -(-length * self.channels // spf) if spf else 1
        self.total_frames = total_frames if total_frames is not None else needed

    def earliest_last_ts(self):
        """The earliest end time stamp at which no sample of the shot lies before time 0."""
        return min((max(self.length, 1) - 1) << (self.rate & 0xFF), 0xFFFFFFFFFFFFFFFF)

    def trigger_ts(self):
        if self.forced_trigger_ts is not None:
            return self.forced_trigger_ts & 0xFFFFFFFFFFFFFFFF
        # Trigger at `pre_trigger` samples after the first sample of the shot.
        return max(0, self.last_ts - ((self.length - self.pre_trigger - 1) << self.rate))

    def frame_header(self, number, sequence):
        trig = self.trigger_ts()
        head = struct.pack('<IIIHHIIffiIIQ',
                           (sequence & 0xFFFFFF) | (self.rate & 0xFF) << 24,
                           (self.total_frames & 0xFFFFFF) | (self.control & 0xFF) << 24,
                           (number & 0xFFFFFF) | ((self.control >> 8) & 0xFF) << 24,
                           self.segment & 0xFFFF, 0, trig & 0xFFFFFFFF, self.length,
                           self.gains[0], self.gains[1], self.pre_trigger, self.declared_dwords & 0xFFFFFFFF,
                           trig >> 32, self.last_ts)
        if FRAME_HEADER_SIZE.get(self.encoding, 52) == 76:
            head += struct.pack('<ddHHI', self.channel_offsets[0], self.channel_offsets[1],
                                self.total_segments & 0xFFFF, self.input_extension & 0xFFFF, 0)
        return head

    def frame(self, number, values):
        sequence = self.sequence
        if self.sequence_change_at is not None and number >= self.sequence_change_at:
            sequence = (self.sequence + 1) & 0xFFFFFF
        data = pack_samples(self.encoding, values) if self.spf else b''
        data = data[:4 * self.dwords].ljust(4 * self.dwords, b'\x00')
        return self.frame_header(number, sequence) + data

    def block_header(self):
        if self.legacy_header:
            return struct.pack('<H', self.frame_size)
        return struct.pack('<HdH', self.encoding, self.clockbase, self.frame_size)

    def messages(self):
        """Node-data payloads of the shot, `frames_per_message` frames each."""
        total = self.spf * self.total_frames
        values = sample_values(self.encoding, total, self.channels)
        frames = []
        for number in range(self.total_frames):
            if self.stop_after is not None and number >= self.stop_after:
                break
            if number in self.missing:
                continue
            frames.append(self.frame(number, values[number * self.spf:(number + 1) * self.spf]))
        out = []
        for start in range(0, len(frames), self.frames_per_message):
            group = frames[start:start + self.frames_per_message]
            out.append(node_data_payload(VT_SCOPE, len(group), self.path, self.block_header() + b''.join(group)))
        return out

    def expected_samples(self):
        """The samples a reader should decode from the frames that were sent, in order."""
        return sample_values(self.encoding, self.spf * self.total_frames, self.channels)


VT_SCOPE_VECTOR = 71
SCOPE_VECTOR_HEADER_VERSION = 0x02      # 0.2: major in bits 5 to 7, minor in bits 0 to 4
SCOPE_VECTOR_ELEMENT_TYPE = 2           # 32-bit elements: the I and Q values
SCOPE_VECTOR_DT_UNIT = 4e9              # dt counts 1/4,000,000,000 s


class ScopeVector:
    """A quantum analyzer's scope record: interleaved 32-bit I/Q pairs of all segments behind the
    64-byte scope extra header, sent as vector frames of value type 71."""

    def __init__(self, path, pairs=None, segments=1, length=16, scaling=1.0, dt=1e-9, sample_ts=0,
                 trigger_ts=None, input_select=0, frame_bytes=32768, drop_frames=()):
        self.path = path
        self.segments = int(segments)
        if pairs is None:
            count = int(length) * max(self.segments, 1)
            pairs = [[i, -i] for i in range(count)]
        self.pairs = np.asarray(pairs, dtype='<i4').reshape(-1, 2)
        self.scaling = float(scaling)
        self.dt_units = int(round(float(dt) * SCOPE_VECTOR_DT_UNIT))
        self.sample_ts = int(sample_ts)
        self.trigger_ts = self.sample_ts if trigger_ts is None else int(trigger_ts)
        self.input_select = int(input_select)
        self.frame_bytes = max(4, int(frame_bytes) // 4 * 4)
        self.drop_frames = {int(n) for n in drop_frames}

    def extra_header(self):
        head = bytearray(64)
        struct.pack_into('<QIIddQII', head, 0, self.sample_ts, self.dt_units, 0, self.scaling, 0.0,
                         self.trigger_ts, self.input_select, 0)
        struct.pack_into('<IIII', head, 48, self.segments, self.segments, 0, 0)
        return bytes(head)

    def messages(self):
        stream = self.extra_header() + self.pairs.tobytes()
        pieces = [stream[i:i + self.frame_bytes] for i in range(0, len(stream), self.frame_bytes)]
        info = (SCOPE_VECTOR_HEADER_VERSION << 16) | (64 // 4)
        out = []
        for index, piece in enumerate(pieces):
            if index in self.drop_frames:
                continue
            words = struct.pack('<8I', len(pieces), index, SCOPE_VECTOR_ELEMENT_TYPE, len(stream), 0,
                                index * self.frame_bytes // 4, 0, info)
            frame = struct.pack('<QH', self.sample_ts, 32 + len(piece)) + words + piece
            out.append(node_data_payload(VT_SCOPE_VECTOR, 1, self.path, frame))
        return out
