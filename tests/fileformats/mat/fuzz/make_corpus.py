#!/usr/bin/python3
"""Writes the seed corpus of the MAT reader fuzz target: element streams of every class, compressed and
not, written here from the file format's layout, plus damaged ones. The files named regression_* are
inputs the fuzzer once found failing, kept as they were."""
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def pad(data):
    return data + b"\x00" * (-len(data) % 8)


def element(type_code, data):
    return struct.pack("<II", type_code, len(data)) + pad(data)


def small(type_code, data):
    assert len(data) <= 4
    return struct.pack("<I", (len(data) << 16) | type_code) + data.ljust(4, b"\x00")


def head(cls, rows, cols, name, flags=0):
    return (element(6, struct.pack("<II", cls | flags, 0)) + element(5, struct.pack("<ii", rows, cols)) +
            element(1, name.encode()))


def matrix(body):
    return element(14, body)


def array(cls, type_code, fmt, values, name="a", rows=1, imag=None):
    cols = len(values) // rows
    body = head(cls, rows, cols, name, 0x800 if imag else 0) + element(type_code, struct.pack("<" + fmt * len(values), *values))
    if imag:
        body += element(type_code, struct.pack("<" + fmt * len(imag), *imag))
    return matrix(body)


def text(value, name="t", type_code=4):
    data = value.encode("utf-8") if type_code == 16 else struct.pack("<" + "H" * len(value), *map(ord, value))
    return matrix(head(4, 1, len(value), name) + element(type_code, data))


def cell(items, name="c"):
    return matrix(head(1, 1, len(items), name) + b"".join(items))


def struct_array(fields, elements, name="s"):
    length = max(len(f) for f in fields) + 1
    names = b"".join(f.encode().ljust(length, b"\x00") for f in fields)
    body = head(2, 1, len(elements), name) + small(5, struct.pack("<i", length)) + element(1, names)
    for values in elements:
        body += b"".join(values)
    return matrix(body)


def compressed(data):
    packed = zlib.compress(data)
    return struct.pack("<II", 15, len(packed)) + packed


SEEDS = {
    "scalar_uint8_small": matrix(head(9, 1, 1, "x") + small(2, b"\x07")),
    "double_row": array(6, 9, "d", [1.5, -2.0, 3.25]),
    "double_as_uint8": array(6, 2, "B", [1, 2, 3]),
    "double_as_int16": array(6, 3, "h", [-1, 5], rows=2),
    "complex_double": array(6, 9, "d", [1.0, 2.0], imag=[3.0, 4.0]),
    "complex_single": array(7, 7, "f", [1.0], imag=[2.0]),
    "every_integer": b"".join([array(8, 1, "b", [-1, 2]), array(10, 3, "h", [-300]), array(11, 4, "H", [60000]),
                               array(12, 5, "i", [-7, 8]), array(13, 6, "I", [4000000000]),
                               array(14, 12, "q", [-5]), array(15, 13, "Q", [2 ** 63])]),
    "logical": matrix(head(9, 1, 3, "l", 0x200) + element(2, b"\x01\x00\x01")),
    "char_uint16": text("hello"),
    "char_utf8": text("caf\u00e9", type_code=16),
    "cell_mixed": cell([array(6, 9, "d", [9.0], name=""), text("ok", name=""), matrix(b"")]),
    "struct_nested": struct_array(["alpha", "beta"], [
        [array(6, 9, "d", [0.0], name=""), struct_array(["x"], [[array(12, 5, "i", [10], name="")]], name="")],
        [array(6, 9, "d", [1.0], name=""), struct_array(["x"], [[array(12, 5, "i", [11], name="")]], name="")]]),
    "struct_without_fields": matrix(head(2, 1, 3, "e") + small(5, struct.pack("<i", 1)) + element(1, b"")),
    "compressed_struct": compressed(struct_array(["v"], [[array(6, 9, "d", [2.0], name="")]])),
    # libmatio declares a compressed character array 8 bytes longer than it writes it.
    "compressed_char_long_tag": compressed(struct.pack("<II", 14, 64) + head(4, 1, 5, "text") + element(16, b"hello")),
    "numeric_top_level": element(5, struct.pack("<ii", 1, 2)),
    "small_top_level": small(2, b"\x07"),
    "damaged_zlib": struct.pack("<II", 15, 4) + b"\x12\x34\x56\x78",
    "damaged_truncated": array(6, 9, "d", [1.0, 2.0])[:-5],
    "damaged_small_five": matrix(head(9, 1, 1, "x") + struct.pack("<II", (5 << 16) | 2, 7)),
    "damaged_huge_dims": matrix(head(1, 0x7FFFFFFF, 0x7FFFFFFF, "c")),
    "damaged_negative_dims": matrix(head(6, -1, 2, "d") + element(9, b"")),
    "damaged_sparse": matrix(head(5, 1, 1, "s")),
    "damaged_field_length_zero": matrix(head(2, 1, 1, "s") + small(5, b"\x00\x00\x00\x00") + element(1, b"")),
    "damaged_name_length": matrix(element(6, struct.pack("<II", 6, 0)) + element(5, struct.pack("<ii", 1, 1)) +
                                  struct.pack("<II", 1, 0x8D000001) + b"abcd"),
    "damaged_nested_compression": compressed(compressed(array(6, 9, "d", [1.0]))),
}


def main():
    HERE.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (HERE / name).write_bytes(data)


if __name__ == "__main__":
    main()
