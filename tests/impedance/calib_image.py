"""Decodes binary calibration images with Python's struct, independently of the library's writer: the
reader of the tests that check images of files and of transfers to the instrument."""
import struct

DEFAULT_4T = [(0.01, 1e7), (0.001, 1e6), (1e-5, 1000.0)] + [(0.0, 0.0)] * 5
DEFAULT_2T = [(0.01, 1e7), (0.001, 1e6), (1e-4, 50000.0), (1e-5, 1000.0)] + [(0.0, 0.0)] * 4
LISTS = ["SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"]


def read_image(image):
    """The image decoded field by field."""
    total, version, header_rest, mode, count, version2 = struct.unpack_from("<6I", image, 0)
    text = lambda offset, width: image[offset:offset + width]
    start, stop, points = struct.unpack_from("<ddq", image, 136)
    n, pad = struct.unpack_from("<II", image, 160)
    delays = list(struct.unpack_from("<%dd" % n, image, 168))
    at = 168 + 8 * n
    tables = []
    for _ in range(2):
        rows, pad2 = struct.unpack_from("<II", image, at)
        assert pad2 == 0
        tables.append([struct.unpack_from("<dd", image, at + 8 + 16 * i) for i in range(rows)])
        at += 8 + 16 * rows
    assert header_rest == at - 8
    records = []
    for _ in range(count):
        begin = at
        end, table = struct.unpack_from("<II", image, at)
        flags, vchan, nv = struct.unpack_from("<III", image, at + 8)
        vranges = list(struct.unpack_from("<%df" % nv, image, at + 20))
        at += 20 + 4 * nv
        cchan, nc = struct.unpack_from("<II", image, at)
        cranges = list(struct.unpack_from("<%df" % nc, image, at + 8))
        b = at + 8 + 4 * nc
        refs = struct.unpack_from("<6d", image, b)
        out_chan, vgain, cgain, zero = struct.unpack_from("<IffI", image, b + 48)
        voff, coff = struct.unpack_from("<dd", image, b + 64)
        refs2 = struct.unpack_from("<6d", image, b + 80)
        np_, size = struct.unpack_from("<II", image, b + 128)
        assert table == b + 128 and size == 104 and zero == 0
        pts = [struct.unpack_from("<13d", image, b + 136 + 104 * k) for k in range(np_)]
        assert end == b + 136 + 104 * np_
        records.append(dict(begin=begin, end=end, flags=flags, vchan=vchan, vranges=vranges, cchan=cchan,
                            cranges=cranges, refs=refs, refs2=refs2, out=out_chan, vgain=vgain, cgain=cgain,
                            voff=voff, coff=coff, points=pts))
        at = end
    assert total == len(image) == at and pad == 0
    return dict(version=version, version2=version2, mode=mode, device=text(24, 8), preamp=text(32, 8),
                time=text(40, 32), comment=text(72, 32), last=text(104, 32), start=start, stop=stop,
                points=points, delays=delays, tables=tables, records=records)


def field(value, width):
    raw = value.encode()[:width]
    return raw + b"\0" * (width - len(raw))
