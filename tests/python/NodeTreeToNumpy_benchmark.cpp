// A poll result of 10 million demodulator samples (four nodes) converted to numpy, next to two sides
// that numpy itself runs on the same bytes: numpy.copy of the records whole, and numpy splitting them
// into one array per field (a structured view of the records, each field copied out).
//
// Every side allocates fresh arrays and writes every byte once. Each iteration starts from the same
// memory state: the arrays of the iteration before are freed and the allocators give their free memory
// back to the system outside the timed part, so every side faults its arrays in afresh, as a user who
// polls again meets them. Every side first runs once untimed: on a busy machine the first arrays of a
// process find the system's free memory in small pieces, which the system gathers into huge pages by
// moving other pages away (numpy asks for huge pages for its big arrays too), at several times the
// cost of the copy; the side that ran first in a process paid that for the sides after it, most of
// all with --paired. Iteration counts are fixed; run the sides interleaved with
// tests/support/benchmark_ratios.py (with --paired as well), pairs BM_NodeTreeToNumpy:BM_NumpyCopyOfSameBytes
// and BM_NodeTreeToNumpy:BM_NumpyFieldsOfSameRecords.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "foundation/platform/HugePageMemory.h"
#include "nodes/records/RecordFields.h"
#include "nodes/tree/CoreNodeTree.h"
#include "python/NodeTreeToPython.h"
#include "python/support/PythonHarness.h"

namespace vexal::testing {
namespace {

constexpr std::size_t kNodes = 4;
constexpr std::size_t kSamplesPerNode = 2'500'000;
constexpr int kIterations = 3;

const CoreNodeTree& demodTree() {
  static const CoreNodeTree tree = [] {
    CoreNodeTree t;
    for (std::size_t n = 0; n < kNodes; ++n) {
      std::vector<CoreDemodSample> samples(kSamplesPerNode);
      for (std::size_t k = 0; k < samples.size(); ++k) {
        CoreDemodSample& s = samples[k];
        s.timestamp = 1000 + 8 * k;
        s.x = 0.5 * static_cast<double>(k);
        s.y = -s.x;
        s.frequency = 1e6;
        s.phase = 0.25;
        s.dio = static_cast<uint32_t>(k);
        s.trigger = 1;
        s.auxin0 = 0.125;
        s.auxin1 = 0.375;
      }
      const std::string path = "/dev1/demods/" + std::to_string(n) + "/sample";
      t.emplace(path, nodeWithChunks<CoreDemodSample>({samples}, true, nullptr, path));
    }
    return t;
  }();
  return tree;
}

std::size_t treeBytes() { return kNodes * kSamplesPerNode * sizeof(CoreDemodSample); }

// The records of every node as numpy arrays of bytes over the node's own samples (no copy).
py::list recordBytes(const CoreNodeTree& tree) {
  py::module_ np = py::module_::import("numpy");
  py::list views;
  for (const auto& [path, node] : tree) {
    const auto& samples = static_cast<const qvData<CoreDemodSample>&>(*node).chunks().back()->samples;
    auto view = py::memoryview::from_memory(samples.data(), samples.size() * sizeof(CoreDemodSample));
    views.append(np.attr("frombuffer")(view, np.attr("uint8")));
  }
  return views;
}

// The demodulator record as a numpy structured type: every field at its offset in the samples.
py::object demodRecordType() {
  py::list names;
  py::list formats;
  py::list offsets;
  auto add = [&](const char* name, const char* format, std::size_t offset) {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  using S = CoreDemodSample;
  add("timestamp", "u8", offsetof(S, timestamp));
  add("x", "f8", offsetof(S, x));
  add("y", "f8", offsetof(S, y));
  add("frequency", "f8", offsetof(S, frequency));
  add("phase", "f8", offsetof(S, phase));
  add("dio", "u4", offsetof(S, dio));
  add("trigger", "u4", offsetof(S, trigger));
  add("auxin0", "f8", offsetof(S, auxin0));
  add("auxin1", "f8", offsetof(S, auxin1));
  py::dict description;
  description["names"] = names;
  description["formats"] = formats;
  description["offsets"] = offsets;
  description["itemsize"] = sizeof(S);
  return py::module_::import("numpy").attr("dtype")(description);
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Frees a side's arrays and gives the memory back to the system: the heap's and the huge pages the
// library keeps for later buffers.
void giveBack(py::object& result) {
  result = py::object();
  malloc_trim(0);
  platform::releaseKeptHugePages();
}

// Runs `work` once untimed, then once per iteration; what it returns is freed, and the freed memory given
// back to the system, outside the timed part. "faults" counts the page faults of the timed parts per
// iteration.
template <typename Work>
void freshEachIteration(benchmark::State& state, Work&& work) {
  py::object warmUp = work();
  giveBack(warmUp);
  long faults = 0;
  for (auto _ : state) {
    const long before = minorFaults();
    py::object result = work();
    faults += minorFaults() - before;
    benchmark::DoNotOptimize(result.ptr());
    state.PauseTiming();
    giveBack(result);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeBytes()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNodes * kSamplesPerNode));
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_NodeTreeToNumpy(benchmark::State& state) {
  ensureInterpreter();
  const CoreNodeTree& tree = demodTree();
  malloc_trim(0);
  freshEachIteration(state, [&] { return python::nodeTreeToPython(tree, true, false); });
}

void BM_NumpyCopyOfSameBytes(benchmark::State& state) {
  ensureInterpreter();
  const py::list views = recordBytes(demodTree());
  const py::object copy = py::module_::import("numpy").attr("copy");
  malloc_trim(0);
  freshEachIteration(state, [&] {
    py::list copies;
    for (auto view : views) copies.append(copy(view));
    return copies;
  });
}

void BM_NumpyFieldsOfSameRecords(benchmark::State& state) {
  ensureInterpreter();
  const py::object recordType = demodRecordType();
  py::list records;
  for (auto view : recordBytes(demodTree())) records.append(view.attr("view")(recordType));
  const py::object fieldNames = recordType.attr("names");
  malloc_trim(0);
  freshEachIteration(state, [&] {
    py::dict result;
    for (auto node : records) {
      py::dict fields;
      for (auto name : fieldNames) fields[name] = node[name].attr("copy")();
      result[py::str(std::to_string(result.size()))] = fields;
    }
    return result;
  });
}

BENCHMARK(BM_NodeTreeToNumpy)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_NumpyCopyOfSameBytes)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_NumpyFieldsOfSameRecords)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace vexal::testing
