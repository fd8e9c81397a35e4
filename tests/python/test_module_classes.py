"""The module classes of vexal.qvPython as the built module defines them: names, bases, docstrings,
argument names, and no way to construct them directly."""
import pytest

import vexal.qvPython as q

MODULE_CLASSES = [
    "RecorderModule", "SweeperModule", "ZoomFFTModule", "DeviceSettingsModule", "PidAdvisorModule",
    "PrecompensationAdvisorModule", "AwgModule", "ImpedanceModule", "MultiDeviceSyncModule", "ScopeModule",
    "DataAcquisitionModule", "QuantumAnalyzerModule",
]


def doc_text(method):
    """The docstring after pybind11's signature line."""
    return method.__doc__.split("\n\n", 1)[1]


@pytest.mark.parametrize("name", MODULE_CLASSES + ["ModuleBase"])
def test_module_classes_have_no_constructor(name):
    cls = getattr(q, name)
    assert issubclass(cls, q.ModuleBase)
    with pytest.raises(TypeError, match="No constructor defined"):
        cls()


def test_inherited_methods_carry_the_texts_of_module_base():
    assert doc_text(q.AwgModule.read).startswith("Read the module output data.")
    assert doc_text(q.QuantumAnalyzerModule.execute).startswith("Start the module execution.")
    assert q.QuantumAnalyzerModule.execute is q.ModuleBase.execute
    assert q.PrecompensationAdvisorModule.trigger is q.ModuleBase.trigger


@pytest.mark.parametrize("cls, method, text", [
    (q.SweeperModule, "execute", "Start the sweeper. Subscription or unsubscription is not\npossible until the sweep is finished."),
    (q.ScopeModule, "finished", "Scope module is always running, use progress instead"),
    (q.PidAdvisorModule, "progress", "Reports the progress of the command with a number between 0 and 1."),
    (q.DeviceSettingsModule, "progress", "Reports the progress of the command with a number between\n0 and 1."),
    (q.RecorderModule, "clear", "End the recording thread."),
    (q.AwgModule, "subscribe", "Not relevant for the awgModule module."),
    (q.ModuleBase, "set", "Set the specified module parameter value."),
])
def test_redefined_methods_word_their_own_docstrings(cls, method, text):
    assert text in getattr(cls, method).__doc__


def test_module_listings_omit_what_modules_do_not_take():
    base = q.ModuleBase.listNodesJSON.__doc__
    assert "ARVEL" not in base
    assert "all: Return all nodes" not in q.ModuleBase.listNodes.__doc__
    assert "recursive: Returns the nodes recursively" in q.ModuleBase.listNodes.__doc__


def test_two_classes_name_the_argument_of_save_path():
    assert "save(self: vexal.qvPython.ModuleBase, path: str)" in q.DeviceSettingsModule.save.__doc__
    assert "save(self: vexal.qvPython.ModuleBase, path: str)" in q.AwgModule.save.__doc__
    assert "filename: str" in q.SweeperModule.save.__doc__


def test_help_reads_every_parameter_without_an_argument():
    assert "path: str = '*'" in q.ModuleBase.help.__doc__


def test_the_session_offers_no_factory_of_a_module_not_built():
    for name in ["pllAdvisor", "saveEngine"]:
        assert not hasattr(q.qvDAQServer, name)
