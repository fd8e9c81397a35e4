"""qvDiscovery with the product's discovery settings. Run only by run_in_netns.py (CTest test
python_discovery_netns): in a network namespace that has nothing but loopback and the discovery
responder answering with tests/capi/c/discovery_scenario.json; anywhere else it would search the real
networks."""
import pytest

import vexal.qvPython as q

DEVICE_3001 = {
    "timestamp": 0, "deviceid": "DEV3001", "devicetype": "CIMRA4", "serveraddress": "127.0.0.1",
    "serverport": 8004, "apilevel": 6, "serverversion": "22.02.1", "minclientrev": 220100000,
    "discoverable": True, "interfaces": ["PCIe"], "connected": "PCIe", "available": True, "owner": "",
    "status": "Available", "statusflags": 0, "options": ["MD", "PID"], "firmwarerev": 0,
    "minserverrev": 4294967295,
}


def test_find_all_gives_the_ids_as_discovery_reported_them():
    assert q.qvDiscovery().findAll() == ["DEV3002", "dev3001"]


def test_find_and_get():
    discovery = q.qvDiscovery()
    assert discovery.find("dev3001") == "DEV3001"
    properties = discovery.get("dev3001")
    assert properties == DEVICE_3001
    assert list(properties) == list(DEVICE_3001)
    assert [type(v) for v in properties.values()] == [type(v) for v in DEVICE_3001.values()]


def test_find_of_a_host_name_searches_nothing_and_keeps_its_record():
    discovery = q.qvDiscovery()
    assert discovery.find("myhost") == "MYHOST"
    assert discovery.get("myhost")["deviceid"] == "MYHOST"


def test_records_of_every_device_after_find_all():
    discovery = q.qvDiscovery()
    discovery.findAll()
    assert discovery.get("DEV3002")["interfaces"] == ["USB", "1GbE"]
    # The lower-case id as discovery reported it is found in any letter case.
    assert discovery.get("Dev3001")["deviceid"] == "dev3001"
    with pytest.raises(RuntimeError, match="^Device not found.$"):
        discovery.get("dev9")


def test_objects_are_independent():
    first, second = q.qvDiscovery(), q.qvDiscovery()
    first.findAll()
    first.get("dev3001")
    with pytest.raises(RuntimeError, match="^Device not found.$"):
        second.get("dev3001")
