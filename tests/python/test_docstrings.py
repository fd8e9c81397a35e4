"""Every public class and method of vexal.qvPython tells what it is: help() shows a text beyond the
signatures that the binding writes for it, for every overload of a method. The module classes and
the session's connect and disconnect are the exceptions: they carry no text of their own, and the
factory method that makes a module says which class it returns."""
import re

import pytest

import vexal.qvPython as q

CLASSES = sorted(name for name, value in vars(q).items() if isinstance(value, type) and not name.startswith("_"))
# A signature line as the binding writes it, numbered when a method has several overloads.
SIGNATURE = re.compile(r"^(\d+\. )?\w+\(.*\)( -> .*)?$")


def public_members():
    for class_name in CLASSES:
        cls = getattr(q, class_name)
        for name, value in vars(cls).items():
            if name.startswith("_") or isinstance(value, cls):  # enumeration members are values, not methods
                continue
            if callable(value) or isinstance(value, property):
                yield class_name, name


def texts_of_overloads(doc):
    """The text of each overload of a method's docstring, without its signature line."""
    lines = (doc or "").split("\n")
    if len(lines) > 1 and lines[1] == "Overloaded function.":
        parts = re.split(r"\n(?=\d+\. \w+\()", "\n".join(lines[2:]).strip("\n"))
    else:
        parts = ["\n".join(lines)]
    return ["\n".join(line for line in part.split("\n") if not SIGNATURE.match(line)).strip() for part in parts]


def test_the_tables_are_read():
    assert {"qvDAQServer", "qvDiscovery", "ModuleBase", "ScopeModule", "qvListEnum"} <= set(CLASSES)
    members = set(public_members())
    assert {("qvDAQServer", "connect"), ("qvDAQServer", "set"), ("ModuleBase", "read")} <= members
    assert texts_of_overloads("f(self: A) -> None\n") == [""]
    assert texts_of_overloads("f(*args, **kwargs)\nOverloaded function.\n\n1. f(self: A) -> None\n\nOne.\n\n"
                              "2. f(self: A, x: int) -> None\n") == ["One.", ""]


# Module objects come only from the factories, whose docstrings name the class they return.
MODULE_CLASSES = {"ModuleBase", "RecorderModule", "SweeperModule", "ZoomFFTModule", "DeviceSettingsModule",
                  "PidAdvisorModule", "PrecompensationAdvisorModule", "AwgModule", "ImpedanceModule",
                  "MultiDeviceSyncModule", "ScopeModule", "DataAcquisitionModule", "QuantumAnalyzerModule"}
WITHOUT_TEXT = {("qvDAQServer", "connect"), ("qvDAQServer", "disconnect")}


@pytest.mark.parametrize("name", CLASSES)
def test_every_class_but_the_module_classes_says_what_it_is(name):
    doc = getattr(q, name).__doc__
    if name in MODULE_CLASSES:
        assert not doc, "%s carries a class docstring: %r" % (name, doc)
    else:
        assert doc and doc.strip(), "%s has no class docstring" % name


def test_the_module_classes_are_every_class_a_factory_returns():
    assert MODULE_CLASSES <= set(CLASSES)
    assert all(issubclass(getattr(q, name), q.ModuleBase) for name in MODULE_CLASSES)


@pytest.mark.parametrize("class_name, name", list(public_members()))
def test_every_method_has_a_text_beyond_its_signature(class_name, name):
    member = getattr(q, class_name).__dict__[name]
    texts = texts_of_overloads(member.__doc__)
    if (class_name, name) in WITHOUT_TEXT:
        assert texts == [""], "%s.%s carries a text: %r" % (class_name, name, member.__doc__)
    else:
        assert all(texts), "%s.%s shows only its signature: %r" % (class_name, name, member.__doc__)


@pytest.mark.parametrize("factory, cls", [("scopeModule", "ScopeModule"), ("sweep", "SweeperModule"),
                                          ("record", "RecorderModule"), ("deviceSettings", "DeviceSettingsModule"),
                                          ("quantumAnalyzerModule", "QuantumAnalyzerModule")])
def test_a_factory_names_the_module_class_it_returns(factory, cls):
    doc = getattr(q.qvDAQServer, factory).__doc__
    assert cls in doc, "%s does not name %s: %r" % (factory, cls, doc)
