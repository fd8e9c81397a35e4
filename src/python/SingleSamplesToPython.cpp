// Single samples and discovery records as dictionaries.
#include "python/SingleSamplesToPython.h"

#include "discovery/CoreDiscoveryProperty.h"
#include "python/NumpyApi.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

py::dict demodSampleToDict(const QVDemodSample& s) {
  py::dict d;
  d["timestamp"] = oneElementArray(s.timeStamp);
  d["x"] = oneElementArray(s.x);
  d["y"] = oneElementArray(s.y);
  d["frequency"] = oneElementArray(s.frequency);
  d["phase"] = oneElementArray(s.phase);
  d["dio"] = oneElementArray(s.dioBits);
  d["trigger"] = oneElementArray(s.trigger);
  d["auxin0"] = oneElementArray(s.auxIn0);
  d["auxin1"] = oneElementArray(s.auxIn1);
  return d;
}

py::dict auxInSampleToDict(const QVAuxInSample& s) {
  py::dict d;
  d["timestamp"] = oneElementArray(s.timeStamp);
  d["ch0"] = oneElementArray(s.ch0);
  d["ch1"] = oneElementArray(s.ch1);
  return d;
}

py::dict dioSampleToDict(const QVDIOSample& s) {
  py::dict d;
  d["timestamp"] = oneElementArray(s.timeStamp);
  d["dio"] = oneElementArray(s.bits);
  return d;
}

py::dict discoveryPropertyToDict(const CoreDiscoveryProperty& p) {
  py::dict d;
  // The record keeps both numbers signed; Python sees them as the unsigned fields discovery sends.
  d["timestamp"] = py::int_(static_cast<uint64_t>(p.timestamp));
  d["deviceid"] = decodeUtf8(p.deviceid);
  d["devicetype"] = decodeUtf8(p.devicetype);
  d["serveraddress"] = decodeUtf8(p.serveraddress);
  d["serverport"] = py::int_(p.serverport);
  d["apilevel"] = py::int_(static_cast<uint32_t>(p.apilevel));
  d["serverversion"] = decodeUtf8(p.serverversion);
  d["minclientrev"] = py::int_(p.minclientrev);
  d["discoverable"] = py::bool_(p.discoverable);
  d["interfaces"] = stringListToPython(p.interfaces);
  d["connected"] = decodeUtf8(p.connected);
  d["available"] = py::bool_(p.available);
  d["owner"] = decodeUtf8(p.owner);
  d["status"] = decodeUtf8(p.status);
  d["statusflags"] = py::int_(p.statusflags);
  d["options"] = stringListToPython(p.options);
  d["firmwarerev"] = py::int_(p.firmwarerev);
  d["minserverrev"] = py::int_(p.minserverrev);
  return d;
}

}  // namespace vexal::python
