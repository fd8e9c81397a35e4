// Single samples and discovery records as dictionaries.
#include "python/SingleSamplesToPython.h"

#include <array>
#include <cstddef>

#include "discovery/CoreDiscoveryProperty.h"
#include "nodes/records/RecordFields.h"
#include "python/NumpyApi.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// One one-element array per field of the record's table, in table order, under `keys`, the field's
/// value as the C structure holds it.
template <class Record>
py::dict sampleToDict(const typename RecordLayout<Record>::CRecord& sample,
                      const std::array<const char*, kFieldCount<Record>>& keys) {
  const Record record = fromCSample<Record>(sample);
  py::dict d;
  std::size_t key = 0;
  withFields<Record>([&](const auto&... field) { ((d[keys[key++]] = oneElementArray(record.*field.member)), ...); });
  return d;
}

/// The same, under the fields' names.
template <class Record>
py::dict sampleToDict(const typename RecordLayout<Record>::CRecord& sample) {
  return sampleToDict<Record>(sample, withFields<Record>([](const auto&... field) {
                                return std::array<const char*, kFieldCount<Record>>{field.name...};
                              }));
}

}  // namespace

py::dict demodSampleToDict(const QVDemodSample& s) { return sampleToDict<CoreDemodSample>(s); }

py::dict auxInSampleToDict(const QVAuxInSample& s) {
  // A single sample names its two inputs as the C structure does, where the records of polled data
  // use the fields' names.
  return sampleToDict<CoreAuxInSample>(s, {"timestamp", "ch0", "ch1"});
}

py::dict dioSampleToDict(const QVDIOSample& s) { return sampleToDict<CoreDioSample>(s); }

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
