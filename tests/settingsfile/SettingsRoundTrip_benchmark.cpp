// Saving and loading the settings of a device of 10,000 setting nodes on the simulated data server,
// each next to the plain session operation on the same nodes: a save next to a get of the device's
// settings, a load next to writing the same values with plain settings and one sync.
//
//     /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/settingsfile/settings_roundtrip_benchmark
//         BM_SaveSettings:BM_GetSettings BM_LoadSettings:BM_SetSettings
//
// Each iteration handles every node once; items per second are nodes per second. The save writes its
// file into a fresh temporary folder; the load reads that file, as the module does.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utilities/VectorElementType.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"
#include "settingsfile/SettingsDocument.h"
#include "settingsfile/SettingsLoad.h"
#include "settingsfile/SettingsSave.h"
#include "support/ChildProcess.h"

namespace vexal {
namespace {

constexpr const char* kDevice = "dev1234";
/// Thresholds that make, with the device's other settings, 10,000 setting nodes.
constexpr const char* kThresholds = "9804";

/// The simulated data server, a session on it and a folder for the file, made once.
struct Setup {
  Setup() {
    server.start(
        {VEXAL_SIMSERVER_PYTHON, VEXAL_SIMSERVER_SCRIPT, "--devices", kDevice, "--settings-nodes", kThresholds});
    int port = 0;
    for (int lines = 0; lines < 2; ++lines)
      if (const auto line = server.readLine()) std::sscanf(line->c_str(), "PORT %d", &port);
    session = std::make_unique<ClientSession>("127.0.0.1", static_cast<uint16_t>(port), QV_API_VERSION_6);
    session->connect();
    std::string pattern = "/tmp/vexal_settings_benchmark_XXXXXX";
    folder = ::mkdtemp(pattern.data());
    file = folder / "settings.xml";
  }
  ~Setup() { std::filesystem::remove_all(folder); }

  test::ChildProcess server;
  std::unique_ptr<ClientSession> session;
  std::filesystem::path folder;
  std::filesystem::path file;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void save(Setup& s) {
  CoreNodeTree tree;
  readDeviceSettingsNodes(*s.session, tree, kDevice);
  SettingsTree document;
  SettingsTree& element = addDeviceSettingsElement(document);
  writeDeviceAttributes(element, getDeviceOptions(*s.session, kDevice), getDeviceTypeString(*s.session, kDevice),
                        kDevice);
  RenderedChildren rendered;
  writeDeviceNodesText(element, tree, kDevice, rendered);
  ptreeToFile(document, s.file, rendered);
  benchmark::DoNotOptimize(tree.size());
}

/// The setting nodes of the device.
size_t settingNodes(Setup& s) { return s.session->listNodes("/dev1234", 15).size(); }

void BM_SaveSettings(benchmark::State& state) {
  Setup& s = setup();
  const size_t nodes = settingNodes(s);
  for (auto _ : state) save(s);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}

void BM_GetSettings(benchmark::State& state) {
  Setup& s = setup();
  size_t nodes = 0;
  for (auto _ : state) {
    s.session->sync();
    const auto read = s.session->get("/dev1234", 8);
    nodes = read.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}

void BM_LoadSettings(benchmark::State& state) {
  Setup& s = setup();
  save(s);
  const size_t nodes = settingNodes(s);
  for (auto _ : state) {
    const SettingsTree document = readSettingsXml(s.file);
    const SettingsTree* element = findDeviceSettings(document, "deviceSettings", "deviceSerial", kDevice);
    loadDeviceSettings(*s.session, *element, kDevice);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nodes));
}

void BM_SetSettings(benchmark::State& state) {
  Setup& s = setup();
  save(s);
  const SettingsTree document = readSettingsXml(s.file);
  const SettingsTree* element = findDeviceSettings(document, "deviceSettings", "deviceSerial", kDevice);
  const std::vector<std::string> paths = s.session->listNodes("/dev1234", 15);
  const std::vector<SettingWrite> writes = readSettingWrites(element->get_child("nodes"), paths, kDevice);
  for (auto _ : state) {
    for (const SettingWrite& write : writes) {
      const NodePath path(write.path);
      switch (write.kind) {
      case SettingWrite::Kind::number: s.session->asyncSetDouble(path, write.number); break;
      case SettingWrite::Kind::integer: s.session->asyncSetInt(path, write.integer); break;
      case SettingWrite::Kind::complex: s.session->setComplex(path, write.complexValue); break;
      case SettingWrite::Kind::text: s.session->setString(path, write.text); break;
      case SettingWrite::Kind::vector:
        s.session->setVector(path, write.bytes.data(), write.elementType,
                             write.bytes.size() / elementTypeSize(write.elementType));
        break;
      }
    }
    s.session->sync();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

BENCHMARK(BM_SaveSettings)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetSettings)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSettings)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetSettings)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexal
