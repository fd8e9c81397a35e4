"""Writes the seed corpus of ErrorEventsFuzz: events of plain doubles and of time-stamped values,
of the error stream and of another node, with counts that fit, exceed or miss their data."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def seed(name, value_type, count, path_choice, payload):
    (HERE / name).write_bytes(struct.pack("<BIB", value_type, count, path_choice) + payload)


HERE.mkdir(exist_ok=True)
doubles = struct.pack("<4d", 0.5, -1.0, 2.0, 1e-3)
records = b"".join(struct.pack("<Qd", 1000 * k, 0.1 * k) for k in range(4))
seed("plain_doubles", 1, 4, 0, doubles)
seed("timed_records", 32, 4, 0, records)
seed("upper_case_path", 32, 4, 1, records)
seed("other_node", 32, 4, 2, records)
seed("count_beyond_data", 32, 0xFFFFFFFF, 0, records)
seed("no_value_type", 0, 4, 0, doubles)
