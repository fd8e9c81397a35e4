// Writes the HDF5 files that check_hdf5_files.py reads back with h5py and h5dump, one folder per scenario,
// and a manifest of what the saves returned or raised.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "fileformats/hdf5/ColumnDatasets.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/hdf5/HeaderDatasets.h"
#include "fileformats/support/TestNodes.h"

namespace fs = std::filesystem;
using namespace vexal;
using namespace vexal::testing;

namespace {

std::ofstream manifest;

void record(const std::string& key, const std::string& value) { manifest << key << '\t' << value << '\n'; }
void record(const std::string& key, uint64_t value) { record(key, std::to_string(value)); }

// A creator whose file is open at <dir>/<name>_000/<name>_00000.h5, for writing datasets directly; the file
// gets that name when the creator commits it.
std::unique_ptr<HDF5FileCreator> openCreator(const fs::path& dir, const std::string& name) {
  auto creator = std::make_unique<HDF5FileCreator>(dir.string(), name, 0, 0, "module", "device");
  fs::create_directories(creator->saveDirectoryPath());
  creator->openFile();
  return creator;
}

template <typename E>
std::vector<E> valuesOf(std::initializer_list<E> values) {
  return std::vector<E>(values);
}

// Three values of each element type, extremes included.
template <typename Write>
void forEachElementType(Write&& write) {
  write("u8", valuesOf<uint8_t>({0, 1, 255}));
  write("u16", valuesOf<uint16_t>({0, 1, 65535}));
  write("i32", valuesOf<int32_t>({std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max()}));
  write("u32", valuesOf<uint32_t>({0, 1, 4294967295u}));
  write("f32", valuesOf<float>({-1.5f, 0.0f, 3.25f}));
  write("f64", valuesOf<double>({-1.5, 0.0, 1e300}));
  write("text", valuesOf<std::string>({"", "plain", "caf\xc3\xa9 \xe2\x9c\x93"}));
  write("i64", valuesOf<int64_t>({std::numeric_limits<int64_t>::min(), -1, std::numeric_limits<int64_t>::max()}));
  write("u64", valuesOf<uint64_t>({0, 1, std::numeric_limits<uint64_t>::max()}));
}

// Every tree of all node types: marked or not, a chunk with samples or without.
void inventory(const fs::path& dir) {
  for (bool marked : {true, false}) {
    for (bool withSamples : {true, false}) {
      const std::string name = std::string(marked ? "marked" : "unmarked") + (withSamples ? "_samples" : "_empty");
      HDF5InterfaceWrapper wrapper(dir.string(), name, 0, "inventory", "BRALOLI", 0, false, 0);
      record("inventory." + name + ".passes", wrapper.save(allNodeTypesTree(marked, withSamples)));
    }
  }
}

void columns(const fs::path& dir) {
  auto creator = openCreator(dir, "columns");
  creator->extendibleDatasets = true;
  NamedColumns<double> lengths;
  for (uint64_t n : {0, 1, 99, 100, 250, 100000, 100001})
    lengths["n" + std::to_string(n)] = std::vector<double>(n, 1.0);
  writeColumns(*creator, "/lengths", lengths, 1);

  std::vector<double> first(5), more(20000);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<double>(i);
  for (std::size_t i = 0; i < more.size(); ++i) more[i] = 1000.0 + static_cast<double>(i);
  writeColumns(*creator, "/append", NamedColumns<double>{{"a", first}}, 1);
  writeColumns(*creator, "/append", NamedColumns<double>{{"a", more}}, 1);
  writeColumns(*creator, "/append", NamedColumns<double>{{"a", {}}}, 1);

  writeColumns(*creator, "/empty/map/group", NamedColumns<int32_t>{}, 1);
  writeColumns(*creator, "/empty/map/group", NamedColumns<int32_t>{}, 1);

  // Appended values of another element type than the dataset's are converted by the library.
  createExtendibleDataset(creator->openedFile(), "/append/converted", std::vector<float>{0.5f, 1.5f});
  std::vector<double> wide(250);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 2.5 + static_cast<double>(i);
  appendToDataset(creator->openedFile(), "/append/converted", wide);

  forEachElementType([&](const char* name, auto values) {
    using E = typename decltype(values)::value_type;
    creator->extendibleDatasets = true;
    writeColumns(*creator, "/extendible", NamedColumns<E>{{name, values}}, 1);
    writeColumns(*creator, "/extendible", NamedColumns<E>{{name, values}}, 1);
    creator->extendibleDatasets = false;
    writeColumns(*creator, "/fixed", NamedColumns<E>{{name, values}}, 1);
    auto nine = values;
    for (int i = 0; i < 2; ++i) nine.insert(nine.end(), values.begin(), values.end());
    writeColumns(*creator, "/fixed2d", NamedColumns<E>{{name, nine}}, 3);
  });

  creator->extendibleDatasets = false;
  std::vector<double> ten(10), other(10);
  for (std::size_t i = 0; i < 10; ++i) ten[i] = static_cast<double>(i), other[i] = 100.0 + static_cast<double>(i);
  writeColumns(*creator, "/rewrite", NamedColumns<double>{{"x", ten}}, 1);
  writeColumns(*creator, "/rewrite", NamedColumns<double>{{"x", other}}, 1);
  writeColumns(*creator, "/rows", NamedColumns<double>{{"ten_by_3", ten}, {"two_by_3", {1.0, 2.0}}}, 3);

  // Fixed datasets are contiguous and get their storage when written: their offsets show the write order.
  NamedColumns<double> order;
  for (const char* key : {"x", "y", "frequency", "phase", "auxin0", "auxin1", "Zeta", "_under"}) order[key] = {1.0};
  writeColumns(*creator, "/order", order, 1);
  creator->commitFiles();
}

void headers(const fs::path& dir) {
  auto creator = openCreator(dir, "headers");
  creator->extendibleDatasets = false;
  writeColumns(*creator, "/g", NamedColumns<double>{}, 1);

  auto header = std::make_shared<ChunkHeader>();
  header->system_time = 1;
  header->created_timestamp = 2;
  header->changed_timestamp = 3;
  header->flags = 0xFFFFFFFFu;
  header->module_flags = 5;
  header->chunk_size_bytes = 6;
  header->history_name = "caf\xc3\xa9";
  header->history_status = 7;
  header->history_group_index = 8;
  header->history_color = 9;
  header->history_active_row = 10;
  header->trigger_number = 11;
  header->grid_rows = 12;
  header->grid_columns = 13;
  header->grid_mode = 14;
  header->grid_operation = 15;
  header->grid_direction = 16;
  header->grid_repetitions = 17;
  header->grid_col_delta = 18.5;
  header->grid_col_offset = 19.5;
  header->grid_row_delta = 20.5;
  header->grid_row_offset = 21.5;
  header->grid_bandwidth = 22.5;
  header->grid_center = 23.5;
  header->grid_nenbw = 24.5;
  ContinuousTime head;
  head.setDataLoss(true);
  head.setRateChange(true);
  head.setMinDelta(25);
  head.setTrigger(26);
  writeChunkHeader(*creator, header, head, "/g");
  writeChunkHeader(*creator, std::make_shared<ChunkHeader>(), ContinuousTime(), "/g");

  writeColumns(*creator, "/empty", NamedColumns<double>{}, 1);
  writeChunkHeader(*creator, std::make_shared<ChunkHeader>(), ContinuousTime(), "/empty");

  // The constructor makes every column as long as the sample count, which keeps the count small here.
  writeSweeperHeader(creator->openedFile(), CoreSweeperWave(CoreSweeperWave::Impedance, 3, 255, 255, 255), "/g");
  writeSweeperHeader(creator->openedFile(), CoreSweeperWave(CoreSweeperWave::Demod, 1, 1, 1, 1), "/g");
  creator->commitFiles();
}

// Root attributes: none after a save of chunks without samples; set by the first save with samples; kept
// by a later save with other module and device names.
void attributes(const fs::path& dir) {
  HDF5InterfaceWrapper empty(dir.string(), "attributes", 0, "first", "devA", 0, false, 0);
  empty.save(allNodeTypesTree(false, false));
  fs::copy_file(empty.fileCreator().filePath(), (dir / "after_empty_save.h5").string());
  HDF5InterfaceWrapper first(dir.string(), "attributes", 0, "first", "devA", 1, false, 0);
  first.save(allNodeTypesTree(false, true));
  HDF5InterfaceWrapper second(dir.string(), "attributes", 0, "second", "devB", 2, false, 0);
  second.save(allNodeTypesTree(false, true));
}

// One marked demodulator node with chunks created at the given times.
CoreNodeTree markedTree(std::initializer_list<uint64_t> times, const std::string& path = "/dev1/demods/0/sample") {
  auto node = makeNode<CoreDemodSample>(true, {});
  uint64_t first = 0;
  for (uint64_t time : times) {
    node->growBy(1);
    node->chunks().back()->header->created_timestamp = time;
    const auto samples = demodSamples(2, first);
    node->chunks().back()->samples.assign(samples.begin(), samples.end());
    first += 10;
  }
  CoreNodeTree tree;
  tree.emplace(path, node);
  return tree;
}

// An unmarked demodulator node with `chunks` chunks of two samples each.
CoreNodeTree unmarkedTree(uint64_t chunks, const std::string& path = "/dev1/demods/0/sample") {
  auto node = makeNode<CoreDemodSample>(false, {});
  for (uint64_t i = 0; i < chunks; ++i) {
    node->growBy(1);
    const auto samples = demodSamples(2, 10 * i);
    node->chunks().back()->samples.assign(samples.begin(), samples.end());
  }
  CoreNodeTree tree;
  tree.emplace(path, node);
  return tree;
}

void saveCase(const fs::path& dir, const std::string& name, const std::string& base, uint64_t chunkOffset,
              bool autosave, int32_t fileMode, const CoreNodeTree& tree) {
  HDF5InterfaceWrapper wrapper((dir / name).string(), base, 0, "m", "d", chunkOffset, autosave, fileMode);
  record("filemodes." + name + ".passes", wrapper.save(tree));
}

void filemodes(const fs::path& dir) {
  saveCase(dir, "mode0", "base", 0, false, 0, markedTree({30, 10, 20}));
  saveCase(dir, "mode0_offset5", "base", 5, false, 0, markedTree({30, 10, 20}));
  saveCase(dir, "mode0_group1000", "base", 1000, false, 0, markedTree({1}));
  saveCase(dir, "mode1", "base", 0, false, 1, markedTree({30, 10, 20}));
  saveCase(dir, "mode1_offset3", "base", 3, false, 1, markedTree({1}));
  saveCase(dir, "mode1_autosave", "base_autosave", 0, true, 1, markedTree({30, 10, 20}));
  saveCase(dir, "mode2", "base", 4, false, 2, unmarkedTree(2));
  saveCase(dir, "mode2_marked", "base", 4, false, 2, markedTree({30, 10, 20}));
  CoreNodeTree mixed = markedTree({30, 10});
  mixed.emplace("/dev1/recorded", unmarkedTree(2).begin()->second);
  saveCase(dir, "mode2_mixed", "base", 0, false, 2, mixed);

  // A file already there: mode 1 moves on to the next index, modes 0 and 2 extend it.
  for (int32_t mode : {0, 1, 2}) {
    const std::string name = "existing_mode" + std::to_string(mode);
    saveCase(dir, name, "base", 0, false, mode, unmarkedTree(1, "/dev1/earlier"));
    saveCase(dir, name, "base", 0, false, mode, unmarkedTree(1, "/dev1/later"));
  }
  // A file above the size limit (sparse) is not extended, whatever the mode.
  for (int32_t mode : {0, 1, 2}) {
    const std::string name = "oversize_mode" + std::to_string(mode);
    fs::create_directories(dir / name / "base_000");
    std::ofstream((dir / name / "base_000" / "base_00000.h5").string()).close();
    fs::resize_file(dir / name / "base_000" / "base_00000.h5", HDF5InterfaceWrapper::kMaxFileSize + 1);
    saveCase(dir, name, "base", 0, false, mode, unmarkedTree(1));
  }
  // The save engine keeps one wrapper and moves it to the next directory between saves.
  HDF5InterfaceWrapper engine((dir / "engine").string(), "stream", 0, "", "", 0, false, 0);
  engine.save(unmarkedTree(1));
  engine.setDirectoryIndex(1);
  engine.save(unmarkedTree(1));
  fs::create_directories(dir / "engine" / "stream_001" / "sub");
  std::ofstream((dir / "engine" / "stream_001" / "sub" / "notes.txt").string()) << "not hdf5";
  record("engine.savedBytes", engine.savedBytes());

  HDF5InterfaceWrapper nothing((dir / "empty_tree").string(), "base", 0, "", "", 0, false, 0);
  record("empty_tree.passes", nothing.save(CoreNodeTree()));
  CoreNodeTree noChunks;
  noChunks.emplace("/dev1/a", makeNode<CoreDemodSample>(true, {}));
  HDF5InterfaceWrapper none((dir / "marked_without_chunks").string(), "base", 0, "", "", 0, false, 0);
  record("marked_without_chunks.passes", none.save(noChunks));
}

// Saves that must keep every chunk, every value, and their own file: none dropped, truncated or misplaced.
void keeping(const fs::path& dir) {
  auto save = [&](const std::string& name, const CoreNodeTree& tree) {
    HDF5InterfaceWrapper wrapper(dir.string(), name, 0, "m", "d", 0, false, 0);
    record("keeping." + name + ".passes", wrapper.save(tree));
  };
  save("unmarked_three_chunks", unmarkedTree(3));
  save("marked_shared_times", markedTree({5, 9, 5}));
  save("marked_zero_times", markedTree({0, 0}));
  save("marked_descending_times", markedTree({30, 10, 20}));
  CoreNodeTree firstEmpty = markedTree({7});
  firstEmpty.emplace("/a/first", makeNode<CoreDouble>(true, {}));
  save("first_node_marked_without_chunks", firstEmpty);
  CoreNodeTree rows;
  rows.emplace("/dev1/grid", makeNode<CoreDemodSample>(true, {ChunkSpec<CoreDemodSample>{1, demodSamples(10), 3},
                                                              ChunkSpec<CoreDemodSample>{2, demodSamples(9), 3}}));
  save("grid_rows", rows);

  // A pass that fails half-way: the file it opened is closed, and the next save writes its own path.
  HDF5InterfaceWrapper wrapper(dir.string(), "interrupted", 0, "m", "d", 0, false, 0);
  {
    HDF5FileCreator blocker(dir.string(), "interrupted", 0, 0, "m", "d");
    fs::create_directories(blocker.saveDirectoryPath());
    blocker.openFile();
    blocker.extendibleDatasets = true;
    writeColumns(blocker, "/000/dev1", NamedColumns<double>{{"blocked", {1.0}}}, 1);
    blocker.commitFiles();
  }
  CoreNodeTree blocked = unmarkedTree(1, "/dev1/a");
  blocked.emplace("/dev1/blocked/sample", unmarkedTree(1).begin()->second);
  try {
    wrapper.save(blocked);
    record("keeping.interrupted.error", "none");
  } catch (const HDF5GroupException& error) {
    record("keeping.interrupted.error", std::string(error.what()).substr(0, std::string(error.what()).find(':')));
  }
  record("keeping.interrupted.fileOpen", wrapper.fileCreator().file ? "yes" : "no");
  wrapper.setDirectoryIndex(1);
  record("keeping.interrupted.secondPasses", wrapper.save(unmarkedTree(1, "/dev1/second")));

  HDF5InterfaceWrapper utf8((dir / "donn\xc3\xa9"
                                   "es \xc2\xb5")
                                .string(),
                            "caf\xc3\xa9", 0, "m", "d", 0, false, 0);
  record("keeping.utf8.passes", utf8.save(unmarkedTree(1)));
}

// Chunks without samples: the node's last value, written once, from the members in call order.
void lastValues(const fs::path& dir) {
  auto save = [&](const std::string& name, const CoreNodeTree& tree, int32_t fileMode) {
    HDF5InterfaceWrapper wrapper(dir.string(), name, 0, "m", "d", 0, false, fileMode);
    record("lastvalues." + name + ".passes", wrapper.save(tree));
  };
  save("marked", allNodeTypesTree(true, false), 0);
  // Mode 2 puts both saves below "000" of one file: the second finds the columns and adds nothing.
  save("unmarked_twice", allNodeTypesTree(false, false), 2);
  save("unmarked_twice", allNodeTypesTree(false, false), 2);

  CoreNodeTree neverFilled;
  neverFilled.emplace("/dev1/double", makeNode<CoreDouble>(false, {ChunkSpec<CoreDouble>{}}));
  neverFilled.emplace("/dev1/integer", makeNode<CoreInteger>(false, {ChunkSpec<CoreInteger>{}}));
  save("never_filled", neverFilled, 0);

  // A group holding "auxin0" but not "dio": the double member writes nothing, the u64 member its columns.
  HDF5FileCreator partial(dir.string(), "partial", 0, 0, "m", "d");
  fs::create_directories(partial.saveDirectoryPath());
  partial.openFile();
  partial.extendibleDatasets = true;
  writeColumns(partial, "/000/dev1/demod", NamedColumns<double>{{"auxin0", {-1.0}}}, 1);
  partial.commitFiles();
  CoreNodeTree demod;
  auto node = makeNode<CoreDemodSample>(false, {ChunkSpec<CoreDemodSample>{}});
  node->storedLastValue() = demodSample(7);
  demod.emplace("/dev1/demod", node);
  save("partial", demod, 0);
}

// Chunks longer than one round of the writer: extendible (written twice, so the second save appends),
// fixed, and texts.
void longChunks(const fs::path& dir) {
  constexpr uint64_t kSamples = 250001;
  auto tree = [&](bool marked) {
    auto demod = makeNode<CoreDemodSample>(marked, {ChunkSpec<CoreDemodSample>{1, demodSamples(kSamples), 0}});
    std::vector<CoreString> texts;
    for (uint64_t i = 0; i < 150001; ++i) texts.push_back(CoreString{i, "t" + std::to_string(i)});
    CoreNodeTree t;
    t.emplace("/dev1/demod", demod);
    t.emplace("/dev1/string", makeNode<CoreString>(marked, {ChunkSpec<CoreString>{1, texts, 0}}));
    return t;
  };
  for (int i = 0; i < 2; ++i) {
    HDF5InterfaceWrapper wrapper(dir.string(), "unmarked", 0, "m", "d", 0, false, 2);
    record("long.unmarked.passes", wrapper.save(tree(false)));
  }
  HDF5InterfaceWrapper marked(dir.string(), "marked", 0, "m", "d", 0, false, 0);
  record("long.marked.passes", marked.save(tree(true)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output directory>\n";
    return 2;
  }
  const fs::path out(argv[1]);
  fs::create_directories(out);
  manifest.open((out / "manifest.tsv").string());
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> scenarios = {
      {"inventory", inventory}, {"columns", columns}, {"headers", headers},       {"attributes", attributes},
      {"filemodes", filemodes}, {"keeping", keeping}, {"lastvalues", lastValues}, {"long", longChunks},
  };
  for (const auto& [name, write] : scenarios) {
    try {
      fs::create_directories(out / name);
      write(out / name);
    } catch (const std::exception& error) {
      std::cerr << name << ": " << error.what() << "\n";
      return 1;
    }
  }
  return 0;
}
