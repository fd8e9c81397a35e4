#!/usr/bin/python3
"""Checks the compiled session protocol schema against its published identifiers and layouts.

Runs Debian's schema compiler twice: `capnp compile -ocapnp` must print the expected listing
(ids, "# N bytes, M ptrs" and field slots of the named types), and the compiled schema nodes
(`-o-`, decoded with `capnp decode`) must show every identifier, size and slot of the table
below, the implicit parameter and result structs of the methods included.

usage: check_schema_layout.py <capnp> <schema dir> <expected -ocapnp listing>
"""
import os
import re
import subprocess
import sys

FILES = ["vexal/session/session_protocol.capnp", "vexal/common/result.capnp"]
SESSION = "vexal/session/session_protocol.capnp:"

FILE_IDS = {
    "vexal/session/session_protocol.capnp": 0xB6C21289D5437347,
    "vexal/common/result.capnp": 0xF7E8E31FDCA4ABD5,
}

# name: (id, data words, pointers, fields); a field is (name, ordinal, discriminant or None, slot),
# a slot ("ptr", index) or ("bits", first, end).
STRUCTS = {
    "vexal/common/result.capnp:Result": (0x91A34CA9CB24143C, 1, 1, [
        ("ok", 0, 0, ("ptr", 0)), ("err", 1, 1, ("ptr", 0))]),
    SESSION + "Void": (0xF8A8024230D6AF2D, 0, 0, []),
    SESSION + "StreamInfo": (0xA8C100B04C845671, 1, 1, [
        ("streamClient", 0, None, ("ptr", 0)), ("chunkSize", 1, None, ("bits", 0, 32))]),
    SESSION + "Error": (0xA27EB71911BEA432, 1, 1, [
        ("code", 0, None, ("bits", 0, 32)), ("message", 1, None, ("ptr", 0))]),
    SESSION + "Value": (0xD5102E03EAAE9AF6, 2, 1, [
        ("string", 0, 0, ("ptr", 0)), ("double", 1, 1, ("bits", 64, 128)),
        ("int64", 2, 2, ("bits", 64, 128)), ("data", 3, 3, ("ptr", 0))]),
    SESSION + "BytesTransfered": (0x8C667D8D721F0C93, 1, 0, [("bytes", 0, None, ("bits", 0, 32))]),
    SESSION + "Session.getValue$Params": (0xE9956E80264F040E, 0, 1, [("path", 0, None, ("ptr", 0))]),
    SESSION + "Session.getValue$Results": (0xB8C870FAC10E10D1, 0, 1, [("result", 0, None, ("ptr", 0))]),
    SESSION + "Session.setValue$Params": (0xBFD40850969E58A9, 1, 2, [
        ("path", 0, None, ("ptr", 0)), ("value", 1, None, ("ptr", 1)), ("mode", 2, None, ("bits", 0, 16))]),
    SESSION + "Session.setValue$Results": (0x889474601DD0190D, 0, 1, [("result", 0, None, ("ptr", 0))]),
    SESSION + "Session.listNodes$Params": (0xCED9B964C37E9395, 1, 1, [
        ("pathExpression", 0, None, ("ptr", 0)), ("flags", 1, None, ("bits", 0, 32))]),
    SESSION + "Session.listNodes$Results": (0xD20204241AB654DB, 0, 1, [("nodes", 0, None, ("ptr", 0))]),
    SESSION + "Session.setVector$Params": (0xABA727B2E24B20F0, 2, 1, [
        ("path", 0, None, ("ptr", 0)), ("totalElements", 1, None, ("bits", 0, 64)),
        ("vectorElementType", 2, None, ("bits", 64, 72))]),
    SESSION + "Session.setVector$Results": (0xF91E4A81BFCFC60D, 0, 1, [("result", 0, None, ("ptr", 0))]),
    SESSION + "Session.setVectorFull$Params": (0xBEF0ED96FB6D5668, 1, 2, [
        ("path", 0, None, ("ptr", 0)), ("data", 1, None, ("ptr", 1)),
        ("vectorElementType", 2, None, ("bits", 0, 8))]),
    SESSION + "Session.setVectorFull$Results": (0xFD67BA939C560247, 0, 1, [("result", 0, None, ("ptr", 0))]),
    SESSION + "StreamingClient.sendChunk$Params": (0x8D9D48593D3095FE, 0, 1, [("chunk", 0, None, ("ptr", 0))]),
    SESSION + "StreamingClient.finishStream$Params": (0x9FA98107C492E7DB, 0, 0, []),
    SESSION + "StreamingClient.finishStream$Results": (0xE05F8FCB99F2A2F8, 0, 1, [
        ("result", 0, None, ("ptr", 0))]),
}

# name: (id, methods in ordinal order as (name, result struct name))
INTERFACES = {
    SESSION + "Session": (0xFBC8EF432539DAB7, [
        ("getValue", SESSION + "Session.getValue$Results"),
        ("setValue", SESSION + "Session.setValue$Results"),
        ("listNodes", SESSION + "Session.listNodes$Results"),
        ("setVector", SESSION + "Session.setVector$Results"),
        ("setVectorFull", SESSION + "Session.setVectorFull$Results")]),
    SESSION + "StreamingClient": (0x8D168ECBF5011F66, [
        ("sendChunk", "capnp/stream.capnp:StreamResult"),
        ("finishStream", SESSION + "StreamingClient.finishStream$Results")]),
}
STREAM_RESULT_ID = 0x995F9A3377C0B16E

ENUMS = {SESSION + "Mode": (0xCA3D9BC5CDD2787D, ["normal", "sync", "async", "transactional"])}

BITS = {"bool": 1, "int8": 8, "uint8": 8, "int16": 16, "uint16": 16, "enum": 16, "int32": 32,
        "uint32": 32, "float32": 32, "int64": 64, "uint64": 64, "float64": 64}


def parse(text):
    """Parses the text form that `capnp decode` prints into dicts, lists, strings and tokens."""
    pos = 0

    def skip():
        nonlocal pos
        while pos < len(text) and text[pos] in " \n\t,":
            pos += 1

    def value():
        nonlocal pos
        skip()
        c = text[pos]
        if c == "(":
            pos += 1
            fields = {}
            while True:
                skip()
                if text[pos] == ")":
                    pos += 1
                    return fields
                m = re.compile(r"(\w+) = ").match(text, pos)
                pos = m.end()
                fields[m.group(1)] = value()
        if c == "[":
            pos += 1
            items = []
            while True:
                skip()
                if text[pos] == "]":
                    pos += 1
                    return items
                items.append(value())
        if c == '"':
            m = re.compile(r'"((?:[^"\\]|\\.)*)"').match(text, pos)
            pos = m.end()
            return m.group(1)
        m = re.compile(r"<[^>]*>|[^,)\]\s]+").match(text, pos)
        pos = m.end()
        return m.group(0)

    return value()


def slot_of(slot):
    kind = next(iter(slot["type"]))
    offset = int(slot["offset"])
    if kind in BITS:
        return ("bits", offset * BITS[kind], (offset + 1) * BITS[kind])
    return ("ptr", offset)


def check_nodes(capnp, schema_dir, errors):
    binary = subprocess.run([capnp, "compile", "-I", schema_dir, "-o-", *FILES], cwd=schema_dir,
                            check=True, capture_output=True).stdout
    decoded = subprocess.run([capnp, "decode", "--short", "/usr/include/capnp/schema.capnp",
                              "CodeGeneratorRequest"], input=binary, check=True, capture_output=True).stdout
    nodes = {n["displayName"]: n for n in parse(decoded.decode())["nodes"]}
    by_id = {int(n["id"]): n["displayName"] for n in nodes.values()}

    def expect(what, got, want):
        if got != want:
            errors.append(f"{what}: got {got}, expected {want}")

    for name, file_id in FILE_IDS.items():
        expect(f"{name} id", hex(int(nodes[name]["id"])), hex(file_id))
    for name, (type_id, words, pointers, fields) in STRUCTS.items():
        node = nodes.get(name)
        if node is None or "struct" not in node:
            errors.append(f"{name}: no such struct")
            continue
        struct = node["struct"]
        expect(f"{name} id", hex(int(node["id"])), hex(type_id))
        expect(f"{name} size", (int(struct["dataWordCount"]), int(struct["pointerCount"])), (words, pointers))
        got = [(f["name"], int(f["ordinal"]["explicit"]),
                None if int(f["discriminantValue"]) == 0xFFFF else int(f["discriminantValue"]),
                slot_of(f["slot"])) for f in struct.get("fields", [])]
        expect(f"{name} fields", got, fields)
        if fields and any(f[2] is not None for f in fields):
            expect(f"{name} union tag", int(struct["discriminantOffset"]), 0)
    mode = next(f for f in nodes[SESSION + "Session.setValue$Params"]["struct"]["fields"] if f["name"] == "mode")
    expect("setValue mode default", (mode["slot"]["hadExplicitDefault"], mode["slot"]["defaultValue"]),
           ("true", {"enum": "0"}))
    for name, (type_id, methods) in INTERFACES.items():
        node = nodes[name]
        expect(f"{name} id", hex(int(node["id"])), hex(type_id))
        got = [(m["name"], by_id.get(int(m["resultStructType"]))) for m in
               sorted(node["interface"]["methods"], key=lambda m: int(m["codeOrder"]))]
        expect(f"{name} methods", got, methods)
    expect("StreamResult id", hex(int(nodes["capnp/stream.capnp:StreamResult"]["id"])), hex(STREAM_RESULT_ID))
    for name, (type_id, enumerants) in ENUMS.items():
        node = nodes[name]
        expect(f"{name} id", hex(int(node["id"])), hex(type_id))
        expect(f"{name} enumerants", [e["name"] for e in node["enum"]["enumerants"]], enumerants)


def check_listing(capnp, schema_dir, expected_file, errors):
    listing = subprocess.run([capnp, "compile", "-I", schema_dir, "-ocapnp", *FILES], cwd=schema_dir,
                             check=True, capture_output=True, text=True).stdout
    with open(expected_file) as f:
        expected = f.read()
    if listing != expected:
        import difflib
        errors.append("capnp compile -ocapnp listing differs:\n" + "".join(
            difflib.unified_diff(expected.splitlines(True), listing.splitlines(True), "expected", "compiled")))


def main():
    capnp, schema_dir, expected_file = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    errors = []
    check_nodes(capnp, schema_dir, errors)
    check_listing(capnp, schema_dir, expected_file, errors)
    for error in errors:
        print("FAIL:", error)
    checks = len(STRUCTS) + len(INTERFACES) + len(ENUMS) + len(FILE_IDS) + 1
    print(f"{checks - min(len(errors), checks)} passed, {len(errors)} failed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
