"""A subscription the data acquisition module cannot take (a misspelt signal, the bare sample path, an
extension it does not support) is refused by the subscribe call with the reason, instead of a measurement
that never finishes; the module takes nothing of it and acquires what it does take."""
import pytest

from test_daq_module import DEMOD, acquisition
from waiting import wait_until

REJECTED = {
    "misspelt signal": (DEMOD + ".rr", "Unknown or not supported demod signal 'rr'. Ignored."),
    "bare sample path": (DEMOD, "Unknown or not supported demod signal ''. Ignored."),
    "unsupported extension": (DEMOD + ".r.avg.pwr", "Unsupported signal extensions 'pwr'. Signal ignored."),
    "fft without selector": (DEMOD + ".x.fft", "The signal selector 'fft' must be followed by a complex selector, "
                                               "one of 'real', 'imag', 'abs', or 'phase'. Signal ignored."),
}


def triggered_acquisition(module):
    module.set("type", 0)
    module.set("grid/cols", 40)
    module.set("grid/rows", 2)
    module.set("duration", 0.04)
    module.set("count", 1)


@pytest.mark.parametrize("case", REJECTED)
def test_a_subscription_the_module_rejects_is_raised_and_the_rest_acquires(case):
    path, reason = REJECTED[case]
    with acquisition() as (_sim, _daq, module):
        triggered_acquisition(module)
        with pytest.raises(RuntimeError) as raised:
            module.subscribe(path)
        assert str(raised.value) == (
            "Subscription to %s rejected by the dataAcquisitionModule module: %s" % (path, reason))
        # Nothing of it was kept: the signal it does take acquires and finishes alone.
        module.subscribe(DEMOD + ".r")
        module.execute()
        wait_until(module.finished, "the acquisition of sample.r never finished")
        result = module.read(True)
        assert [key for key in result if key.startswith(DEMOD)] == [DEMOD + ".r"]
        assert result[DEMOD + ".r"][0]["value"].shape == (2, 40)

