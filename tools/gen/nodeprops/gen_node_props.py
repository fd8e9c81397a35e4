#!/usr/bin/env python3
"""Generates the two node-property documents that the library embeds, the device node document
(NodeProps.xml) and the module parameter document (ModuleNodeProps.xml), the C++ source that
holds them, and the module parameters as the library's tests check them (ModuleParameters.json),
from the transcribed lists beside this script:

  device_leaves.txt      every leaf rule of the device tree, grouped by the match of its parent rule
  device_hosts.txt       leaf groups whose rules sit higher in the tree than their parent's match
  device_nouns.txt       what each path component of the device tree names, for the descriptions
  device_texts.txt       descriptions and units of device leaves, by path pattern
  device_options.txt     enumerations of device leaves and which leaves use them
  module_parameters.txt  every module parameter, per module, in document order
  module_texts.txt       descriptions, units and options of the module parameters

    gen_node_props.py --out DIR    writes NodeProps.xml, ModuleNodeProps.xml,
                                   EmbeddedNodePropsDocuments.cpp and ModuleParameters.json into DIR
"""
import argparse
import fnmatch
import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
INDEX = "([0-9]+)"
XSI = "http://www.w3.org/2001/XMLSchema-instance"


def fail(where, message):
    sys.exit(f"{where}: {message}")


def data_lines(name):
    """(location, text) of the non-empty, non-comment lines of a list file."""
    path = HERE / name
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.strip() and not line.lstrip().startswith("#"):
            yield f"{path.name}:{number}", line.rstrip()


def escape(text, attribute=False):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return text.replace('"', "&quot;") if attribute else text


class Rule:
    """A branch or leaf rule: its match text, its children and, for leaves, its content."""

    def __init__(self, component, match, leaf):
        self.component = component
        self.match = match
        self.leaf = leaf
        self.key = None      # leaves: the path that the text and option patterns are matched against
        self.pattern = None  # module leaves: the pattern of the parameter paths below the module it describes
        self.children = []
        self.descs = []      # (devices, text)
        self.units = []      # (devices, kind, text)
        self.options = []    # (value, [(devices, keywords, text)])
        self.preprocessors = []  # (devices, text)

    def branch(self, component, match):
        for child in self.children:
            if not child.leaf and child.component == component:
                return child
        child = Rule(component, match, False)
        self.children.append(child)
        return child

    def xml(self, out):
        tag = "leafRule" if self.leaf else "branchRule"
        out.append(f'<{tag} match="{escape(self.match, True)}">')
        for devices, text in self.descs:
            device = f' device="{escape(devices, True)}"' if devices else ""
            out.append(f'<desc lang="en"{device}>{escape(text)}</desc>')
        for devices, kind, text in self.units:
            device = f' device="{escape(devices, True)}"' if devices else ""
            out.append(f'<unit lang="en"{device} unit="{kind}">{escape(text)}</unit>')
        for value, descs in self.options:
            out.append(f'<option value="{value}">')
            for devices, keywords, text in descs:
                device = f' device="{escape(devices, True)}"' if devices else ""
                keyword = f' keyword="{escape(keywords, True)}"' if keywords else ""
                out.append(f'<desc lang="en"{device}{keyword}>{escape(text)}</desc>')
            out.append("</option>")
        for devices, text in self.preprocessors:
            out.append(f'<preprocessor device="{escape(devices, True)}">{escape(text)}</preprocessor>')
        for child in self.children:
            child.xml(out)
        out.append(f"</{tag}>")

    def leaves(self):
        for child in self.children:
            if child.leaf:
                yield child
            yield from child.leaves()


def document(rules, schema):
    out = ['<?xml version="1.0" encoding="utf-8"?>\n',
           f'<nodeProps xmlns:xsi="{XSI}" xsi:noNamespaceSchemaLocation="{schema}">',
           '<defaultNodeRule match=".*"><desc lang="en">[empty]</desc><unit lang="en" unit="false"></unit>'
           "</defaultNodeRule>"]
    for rule in rules:
        rule.xml(out)
    out.append("</nodeProps>")
    return "".join(out)


# ---- texts shared by both documents -------------------------------------------------------------

def device_parts(field):
    """'[DEV|DEV] a || b' → [(devices, text)], devices empty where the part names none."""
    parts = []
    for part in field.split("||"):
        part = part.strip()
        devices = ""
        if part.startswith("["):
            devices, _, part = part[1:].partition("]")
            part = part.strip()
        parts.append((devices, part))
    return parts


def parse_unit(where, field):
    """'false', 'input', 'true:TEXT', or several of them as '[DEV|DEV] unit || [DEV] unit'."""
    units = []
    for devices, part in device_parts(field):
        if part in ("false", "input"):
            units.append((devices, part, ""))
        elif part.startswith("true:") and len(part) > 5:
            units.append((devices, "true", part[5:]))
        else:
            fail(where, f"unit must be false, input or true:TEXT, not {part!r}")
    return units


def parse_descs(where, field):
    """'[DEV|DEV] text || text' → [(devices, text)]."""
    descs = []
    for devices, part in device_parts(field):
        if not part:
            fail(where, "empty description")
        descs.append((devices, part))
    return descs


def parse_option_line(where, line):
    """'value | keywords | devices | text' → (value, (devices, keywords, text))."""
    parts = line.split("|", 3)
    if len(parts) != 4:
        fail(where, "an option line needs: value | keywords | devices | text")
    value, keywords, devices, text = (p.strip() for p in parts)
    try:
        number = int(value)
    except ValueError:
        fail(where, f"option value {value!r} is not an integer")
    return number, (devices.replace(",", "|"), keywords.replace(",", "|"), text)


def expand_option_range(where, line):
    """An option line, or 'FIRST..LAST | ...' for one option per value: {i} is the value's
    position in the range from 0, {n} that position from 1, {v} the value and {v1} the value plus 1."""
    first_field, _, rest = (part.strip() for part in line.partition("|"))
    if ".." not in first_field:
        return [parse_option_line(where, line)]
    first, _, last = first_field.partition("..")
    try:
        values = range(int(first), int(last) + 1)
    except ValueError:
        fail(where, f"bad option range {first_field!r}")

    def fill(text, i, value):
        for name, number in (("{i}", i), ("{n}", i + 1), ("{v}", value), ("{v1}", value + 1)):
            text = text.replace(name, str(number))
        return text

    return [parse_option_line(where, f"{value} |" + fill(rest, i, value)) for i, value in enumerate(values)]


def add_option(options, value, desc):
    for existing_value, descs in options:
        if existing_value == value:
            descs.append(desc)
            return
    options.append((value, [desc]))


# ---- device document ----------------------------------------------------------------------------

def relative_name(parent, leaf):
    """The pattern key of a device leaf: path below /devN (or from qv on), index levels as N."""
    pieces = [p for p in parent.split("/") if p] + [leaf]
    return "/".join("N" if p == INDEX else p for p in pieces)


def device_tree():
    hosts = {}
    trailing = set()
    for where, line in data_lines("device_hosts.txt"):
        parent, _, host = (f.strip() for f in line.partition("|"))
        if parent == "trailing /":
            trailing.add(host)
        else:
            hosts[parent] = host
    dev = Rule("dev([0-9]+)", "/dev([0-9]+)", False)
    qv = Rule("qv", "/qv", False)
    leaves = []
    for where, line in data_lines("device_leaves.txt"):
        parent, _, names = line.partition(": ")
        if parent.startswith("/qv"):
            top, prefix, rest = qv, "/qv", parent[3:]
        else:
            top, prefix, rest = dev, "/dev[0-9]+", parent
        host = hosts.get(parent, rest)
        if not rest.startswith(host):
            fail(where, "the host branch is not above the parent")
        node = top
        for component in [p for p in host.split("/") if p]:
            node = node.branch(component, None)
        for name in (n.strip() for n in names.split(",")):
            match = f"{prefix}{rest.rstrip('/')}/{name}" if rest != "/" else f"{prefix}/{name}"
            leaf = Rule(name, match, True)
            leaf.key = relative_name(("qv" if top is qv else "") + rest, name)
            node.children.append(leaf)
            leaves.append(leaf)
    fill_branch_matches(dev, "/dev[0-9]+", "", trailing)
    fill_branch_matches(qv, "/qv", "", trailing)
    return [dev, qv], leaves


def fill_branch_matches(node, prefix, path, trailing):
    """Branch matches are the full pattern from the root; some keep a trailing "/"."""
    for child in node.children:
        if not child.leaf:
            child_path = f"{path}/{child.component}"
            child.match = prefix + child_path + ("/" if child_path in trailing else "")
            fill_branch_matches(child, prefix, child_path, trailing)


def load_nouns():
    nouns = {}
    for where, line in data_lines("device_nouns.txt"):
        name, _, noun = (f.strip() for f in line.partition("="))
        nouns[name] = noun
    return nouns


def describe(template, key, nouns):
    pieces = [p for p in key.split("/") if p != "N"]
    owner = pieces[-2] if len(pieces) > 1 else "device"
    outer = pieces[-3] if len(pieces) > 2 else "device"
    return template.format(
        object=nouns.get(owner, owner), outer=nouns.get(outer, outer), name=pieces[-1],
        Object=capital(nouns.get(owner, owner)), Name=capital(pieces[-1]))


def capital(text):
    return text[:1].upper() + text[1:]


def device_texts(leaves):
    nouns = load_nouns()
    patterns = []
    for where, line in data_lines("device_texts.txt"):
        parts = line.split(" | ", 2)
        if len(parts) != 3:
            fail(where, "a text line needs: pattern | unit | description")
        patterns.append((where, parts[0].strip(), parse_unit(where, parts[1]), parts[2].strip()))
    used = set()
    for leaf in leaves:
        for where, pattern, unit, descs in patterns:
            if fnmatch.fnmatchcase(leaf.key, pattern):
                leaf.units = unit
                leaf.descs = [(d, describe(t, leaf.key, nouns)) for d, t in parse_descs(where, descs)]
                used.add(where)
                break
        else:
            fail("device_texts.txt", f"no description for {leaf.key}")
    for where, pattern, _, _ in patterns:
        if where not in used:
            fail(where, f"pattern {pattern} describes no leaf")


def device_options(leaves):
    enums = {}
    current = None
    uses = []
    for where, line in data_lines("device_options.txt"):
        if line.startswith("enum "):
            current = line[5:].rstrip(":").strip()
            enums[current] = []
        elif line.startswith("use "):
            pattern, _, name = (f.strip() for f in line[4:].partition("="))
            uses.append((where, pattern, [n.strip() for n in name.split("+")]))
        elif line.startswith("preprocessor "):
            pattern, _, rest = (f.strip() for f in line[13:].partition("="))
            devices, _, text = (f.strip() for f in rest.partition(" "))
            uses.append((where, pattern, ("preprocessor", devices, text)))
        else:
            if current is None:
                fail(where, "option line outside an enum")
            enums[current].extend(expand_option_range(where, line.strip()))
    for where, pattern, what in uses:
        matched = [leaf for leaf in leaves if fnmatch.fnmatchcase(leaf.key, pattern)]
        if not matched:
            fail(where, f"pattern {pattern} names no leaf")
        for leaf in matched:
            if isinstance(what, tuple):
                leaf.preprocessors.append(what[1:])
                continue
            for name in what:
                if name not in enums:
                    fail(where, f"unknown enum {name}")
                for value, desc in enums[name]:
                    add_option(leaf.options, value, desc)


# ---- module document ----------------------------------------------------------------------------

def module_tree():
    tops = []
    leaves = []
    for where, line in data_lines("module_parameters.txt"):
        module, _, items = line.partition(": ")
        top = Rule(module, module, False)
        tops.append(top)
        open_chain = []  # branches of the last leaf, outermost first
        for item in (i.strip() for i in items.split(",")):
            path, _, host = item.partition("@")
            dirs = (host or path).split("/")[:-1] if not host else host.split("/")
            kept = 0
            while kept < len(open_chain) and kept < len(dirs) and open_chain[kept].component == dirs[kept]:
                kept += 1
            open_chain = open_chain[:kept]
            parent = open_chain[-1] if open_chain else top
            for component in dirs[kept:]:
                branch = Rule(component, "/".join([module] + dirs[:len(open_chain) + 1]), False)
                parent.children.append(branch)
                open_chain.append(branch)
                parent = branch
            leaf = Rule(path.split("/")[-1], f"{module}/{path}", True)
            leaf.key = f"{module}/{path}"
            leaf.pattern = f"{host}/{leaf.component}" if host else path
            parent.children.append(leaf)
            leaves.append(leaf)
    return tops, leaves


def module_texts(leaves):
    """Blocks: 'module/path | unit | description' followed by indented option lines."""
    by_key = {}
    current = None
    for where, line in data_lines("module_texts.txt"):
        if line.startswith(" "):
            if current is None:
                fail(where, "option line before any parameter")
            value, desc = parse_option_line(where, line.strip())
            add_option(current["options"], value, desc)
            continue
        parts = line.split(" | ", 2)
        if len(parts) != 3:
            fail(where, "a parameter line needs: path | unit | description")
        key = parts[0].strip()
        if key in by_key:
            fail(where, f"{key} described twice")
        current = {"unit": parse_unit(where, parts[1]), "descs": parse_descs(where, parts[2]), "options": [],
                   "where": where}
        by_key[key] = current
    keys = set()
    for leaf in leaves:
        entry = by_key.get(leaf.key)
        if entry is None:
            fail("module_texts.txt", f"no description for {leaf.key}")
        keys.add(leaf.key)
        leaf.units, leaf.descs, leaf.options = entry["unit"], entry["descs"], entry["options"]
    for key, entry in by_key.items():
        if key not in keys:
            fail(entry["where"], f"{key} is no module parameter")


# ---- output -------------------------------------------------------------------------------------

CPP_HEAD = """// Generated by tools/gen/nodeprops/gen_node_props.py from the lists beside it; do not edit.
#include "nodeprops/EmbeddedNodePropsDocuments.h"

namespace vexal {
namespace {
"""

CPP_TAIL = """}  // namespace

std::string_view embeddedDeviceNodePropsDocument() { return {deviceDocument, sizeof deviceDocument - 1}; }

std::string_view embeddedModuleNodePropsDocument() { return {moduleDocument, sizeof moduleDocument - 1}; }

}  // namespace vexal
"""


def cpp_array(name, text):
    delimiter = "vexalxml"
    if f'){delimiter}"' in text:
        sys.exit("document contains the raw-string delimiter")
    return f'const char {name}[] = R"{delimiter}({text}){delimiter}";\n'


def parameter_list(leaves):
    """Per module, in document order, each parameter's path below its module, the pattern of the
    paths it describes, its units and descriptions as (devices, ...) parts, and its option count."""
    modules = {}
    for leaf in leaves:
        module, _, path = leaf.key.partition("/")
        modules.setdefault(module, []).append({
            "path": path, "pattern": leaf.pattern, "units": leaf.units, "descriptions": leaf.descs,
            "options": len(leaf.options)})
    return json.dumps(modules, indent=1) + "\n"


def build():
    device_rules, device_leaf_list = device_tree()
    device_texts(device_leaf_list)
    device_options(device_leaf_list)
    module_rules, module_leaf_list = module_tree()
    module_texts(module_leaf_list)
    return (document(device_rules, "node_props.xsd"), document(module_rules, "NodeProps.xsd"),
            parameter_list(module_leaf_list))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    device, module, parameters = build()
    args.out.mkdir(parents=True, exist_ok=True)
    outputs = {
        "NodeProps.xml": device,
        "ModuleNodeProps.xml": module,
        "EmbeddedNodePropsDocuments.cpp": CPP_HEAD + cpp_array("deviceDocument", device)
        + cpp_array("moduleDocument", module) + CPP_TAIL,
        "ModuleParameters.json": parameters,
    }
    for name, text in outputs.items():
        (args.out / name).write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
