"""The generated node-property documents are well formed and have the documented shape."""
import collections
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
GENERATOR = ROOT / "tools" / "gen" / "nodeprops" / "gen_node_props.py"
RULES = ("branchRule", "leafRule")


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    out = tmp_path_factory.mktemp("nodeprops")
    subprocess.run([sys.executable, str(GENERATOR), "--out", str(out)], check=True)
    return {"device": out / "NodeProps.xml", "module": out / "ModuleNodeProps.xml"}


def xpath_count(path, expression):
    result = subprocess.run(["xmllint", "--xpath", f"count({expression})", str(path)],
                            capture_output=True, text=True, check=True)
    return int(float(result.stdout.strip()))


def rules_by_depth(root):
    counts = collections.Counter()

    def walk(element, depth):
        for child in element:
            if child.tag in RULES:
                counts[(depth, child.tag)] += 1
                walk(child, depth + 1)

    walk(root, 0)
    return counts


def option_statistics(root):
    options = list(root.iter("option"))
    descs = [d for o in options for d in o.findall("desc")]
    keywords = [d.get("keyword") for d in descs if d.get("keyword")]
    leaves = [r for r in root.iter("leafRule") if r.find("option") is not None]
    return {
        "options": len(options),
        "leaves with options": len(leaves),
        "most options in a leaf": max(len(r.findall("option")) for r in leaves),
        "lowest value": min(int(o.get("value")) for o in options),
        "highest value": max(int(o.get("value")) for o in options),
        "option descs": len(descs),
        "option descs with device": sum(1 for d in descs if d.get("device")),
    }, keywords


@pytest.mark.parametrize("name", ["device", "module"])
def test_documents_are_well_formed(documents, name):
    subprocess.run(["xmllint", "--noout", str(documents[name])], check=True)
    text = documents[name].read_text(encoding="utf-8")
    head, _, body = text.partition("\n")
    assert head == '<?xml version="1.0" encoding="utf-8"?>'
    assert "\n" not in body, "the root element is on one line"


def test_device_document_counts(documents):
    path = documents["device"]
    assert xpath_count(path, "//branchRule") == 380
    assert xpath_count(path, "/nodeProps/branchRule") == 2
    assert xpath_count(path, "//leafRule") == 996
    assert xpath_count(path, "//preprocessor") == 3
    assert xpath_count(path, "/nodeProps/defaultNodeRule[@match='.*']/desc[.='[empty]']") == 1
    root = ET.parse(path).getroot()
    assert root.get("{http://www.w3.org/2001/XMLSchema-instance}noNamespaceSchemaLocation") == "node_props.xsd"
    depths = rules_by_depth(root)
    expected = [(2, 0), (44, 2), (54, 68), (109, 311), (107, 268), (50, 242), (11, 83), (2, 14), (1, 4), (0, 4)]
    assert [(depths[(d, "branchRule")], depths[(d, "leafRule")]) for d in range(10)] == expected
    assert max(d for d, _ in depths) == 9
    rule_descs = [d for r in root.iter() if r.tag in RULES for d in r.findall("desc")]
    assert len(rule_descs) == 1035
    assert sum(1 for d in rule_descs if d.get("device")) == 66
    units = collections.Counter(u.get("unit") for u in root.iter("unit"))
    assert units == {"false": 746, "true": 212, "input": 40}
    statistics, _ = option_statistics(root)
    assert statistics == {
        "options": 1096, "leaves with options": 153, "most options in a leaf": 78,
        "lowest value": -1, "highest value": 174, "option descs": 1216, "option descs with device": 589,
    }


def test_module_document_counts(documents):
    path = documents["module"]
    # The PLL advisor's branch holds 1 + 17 of these rules.
    assert xpath_count(path, "//branchRule") == 56
    assert xpath_count(path, "/nodeProps/branchRule") == 14
    assert xpath_count(path, "//leafRule") == 299
    assert xpath_count(path, "//preprocessor") == 0
    root = ET.parse(path).getroot()
    assert root.get("{http://www.w3.org/2001/XMLSchema-instance}noNamespaceSchemaLocation") == "NodeProps.xsd"
    depths = rules_by_depth(root)
    assert max(d for d, _ in depths) == 3
    rule_descs = [d for r in root.iter() if r.tag in RULES for d in r.findall("desc")]
    assert len(rule_descs) == 299 and not any(d.get("device") for d in rule_descs)
    units = collections.Counter(u.get("unit") for u in root.iter("unit"))
    # Trigger levels and hysteresis are in the unit of the triggering signal.
    assert units == {"false": 220, "true": 76, "input": 4}
    statistics, keywords = option_statistics(root)
    assert statistics == {
        "options": 107, "leaves with options": 26, "most options in a leaf": 9,
        "lowest value": -1, "highest value": 18, "option descs": 107, "option descs with device": 0,
    }
    assert len(keywords) == 96 and not any("|" in k for k in keywords)


def test_rows_other_parts_rely_on(documents):
    device = ET.parse(documents["device"]).getroot()
    leaves = {r.get("match"): r for r in device.iter("leafRule")}
    mode = leaves["/dev[0-9]+/aucarts/([0-9]+)/mode"]
    assert mode.find("desc").text == "Selects the operation mode of the arithmetic unit"
    assert [(o.get("value"), o.find("desc").get("keyword")) for o in mode.findall("option")] == [
        ("0", "add"), ("1", "divide"), ("2", "multiply")]
    assert leaves["/dev[0-9]+/aucarts/([0-9]+)/rate"].find("unit").text == "1/s"
    assert leaves["/dev[0-9]+/aucarts/([0-9]+)/sample"].find("unit").get("unit") == "input"
    offset = leaves["/dev[0-9]+/auxouts/([0-9]+)/offset"]
    assert [d.get("device") for d in offset.findall("desc")] == ["CIMRA|BRALO", "ARVEL"]
    adc = leaves["/dev[0-9]+/demods/([0-9]+)/adcselect"].find("option[@value='1']").findall("desc")
    assert [(d.get("device"), d.get("keyword"), d.text) for d in adc] == [
        ("BRALO", "sigin1|signal_input1", "Sig In 2"), ("CIMRA", "currin0|current_input0", "Curr In 1")]
    with_preprocessor = sorted(m for m, r in leaves.items() if r.find("preprocessor") is not None)
    assert with_preprocessor == sorted([
        "/dev[0-9]+/raw/qagens/([0-9]+)/waveforms/([0-9]+)/wave",
        "/dev[0-9]+/qachannels/([0-9]+)/generator/waveforms/([0-9]+)/wave",
        "/dev[0-9]+/qachannels/([0-9]+)/spectroscopy/envelope/wave"])
    for match in with_preprocessor:
        preprocessor = leaves[match].find("preprocessor")
        assert (preprocessor.get("device"), preprocessor.text) == ("FENWY", "FenwyWaveformPreprocessor")

    module = ET.parse(documents["module"]).getroot()
    parameters = {r.get("match"): r for r in module.iter("leafRule")}
    fileformat = parameters["common/save/fileformat"]
    assert fileformat.find("desc").text == "The format of the file for saving data."
    assert [(o.get("value"), o.find("desc").get("keyword"), o.find("desc").text)
            for o in fileformat.findall("option")] == [
        ("0", "mat", "MATLAB"), ("1", "csv", "CSV"), ("2", "zview", "ZView (Impedance data only)"),
        ("3", "sxm", "SXM (Image format)"), ("4", "hdf5", "HDF5")]
    assert [o.get("value") for o in parameters["scopeModule/fft/window"].findall("option")] == [
        "0", "1", "2", "3", "16", "17", "18"]
    assert parameters["sweep/start"].find("unit").text == "Many"
    assert parameters["sweep/settling/tc"].find("unit").text == "TC"
    loads = [r.get("match") for r in module.iter("branchRule") if r.get("match") == "impedanceModule/loads/([0-9]+)"]
    assert len(loads) == 1
    spectrum = [r for r in module.iter("branchRule") if r.get("match") == "dataAcquisitionModule/spectrum"]
    assert len(spectrum) == 2


@pytest.mark.parametrize("name", ["device", "module"])
def test_every_rule_extends_its_parents_match(documents, name):
    # Index levels are written as a group, a bare class or (for the impedance loads) a number.
    def pieces(match):
        parts = [p.replace("(", "").replace(")", "") for p in match.split("/")]
        parts = ["[0-9]+" if p.isdigit() else p for p in parts]
        return parts[1:] if parts and parts[0] == "" else parts

    root = ET.parse(documents[name]).getroot()

    def walk(element, parent, depth):
        for child in element:
            if child.tag not in RULES:
                continue
            own = pieces(child.get("match"))
            assert depth < len(own), child.get("match")
            if child.tag == "branchRule":
                assert len([p for p in own if p]) == depth + 1, child.get("match")
            if parent is not None:
                assert own[:depth] == [p for p in parent if p][:depth], (parent, own)
            walk(child, own, depth + 1)

    walk(root, None, 0)
