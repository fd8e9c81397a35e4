// Lookups in the two node-property documents compiled into the library.
#include "NodePropsFixture.h"

#include <boost/property_tree/ptree.hpp>

#include "nodeprops/EmbeddedNodePropsDocuments.h"
#include "nodeprops/SharedNodeProps.h"
#include "nodeprops/ValuePreprocessor.h"
#include "support/NamedPipe.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace vexal::testing {
namespace {

/// A preprocessor that only carries a name; the lookups never call it.
class NamedPreprocessor : public ValuePreprocessor {
 public:
  using ValuePreprocessor::ValuePreprocessor;

 private:
  // Hands the data through unchanged. It exists so that the class can be instantiated.
  PreprocessedVector convert(const void* data, QVVectorElementType_enum type, std::uint64_t count) const override {
    return PreprocessedVector(data, type, count);
  }
};

// Lists the direct children in document order and keeps repeated names, so a comparison with a
// vector checks order and number as well as the names.
std::vector<std::string> childNames(const boost::property_tree::ptree& tree) {
  std::vector<std::string> names;
  for (const auto& child : tree) {
    names.push_back(child.first);
  }
  return names;
}

using EmbeddedDocumentsTest = NodePropsFixture;

// The log line names the size of the embedded document, which shows that this source was used and
// not a file. Exactly one such line is allowed per construction.
TEST_F(EmbeddedDocumentsTest, EmbeddedDocumentsAreUsedAndLogTheirSize) {
  auto props = makeModuleNodeProps();
  EXPECT_EQ(countLogLines("[status] Using node properties from array (size: " +
                          std::to_string(embeddedModuleNodePropsDocument().size()) + ")"),
            1);
  EXPECT_TRUE(embeddedDeviceNodePropsDocument().starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nodeProps"));
  EXPECT_EQ(countLogLines("Can't parse node properties data"), 0);
}

// Pins down what counts as a node: a path may stop at a branch, but may not go beyond a leaf,
// contain an empty part or be empty itself. Upper case in the device name is refused here.
TEST_F(EmbeddedDocumentsTest, DeviceTreeMatching) {
  auto props = makeDeviceNodeProps();
  EXPECT_TRUE(props->existingNode("/dev1234/aucarts/0/rate"));
  EXPECT_EQ(props->getProperty("/dev1234/aucarts/0/rate", "unit"), "1/s");
  EXPECT_EQ(props->getProperty("/dev1234/aucarts/0/rate", "unitattr"), "true");
  // Entry 0 of the match is the whole matched path, as is usual for regular expression results.
  EXPECT_EQ(props->getItem("/dev1234/aucarts/0")->match.at(0), "/dev1234/aucarts/0");
  EXPECT_TRUE(props->existingNode("/dev1234/aucarts/0"));
  EXPECT_FALSE(props->existingNode("/dev1234/aucarts/0/rate/x"));
  EXPECT_FALSE(props->existingNode("/dev1234//aucarts"));
  EXPECT_FALSE(props->existingNode("/DEV1234/aucarts/0/rate"));
  // Besides device names the tree accepts "qv" as the first part, but not just any word, as
  // "/other" shows.
  EXPECT_TRUE(props->existingNode("/qv/about/revision"));
  EXPECT_TRUE(props->existingNode("/qv/clockbase"));
  EXPECT_TRUE(props->existingNode("/dev8/clockbase"));
  EXPECT_FALSE(props->existingNode("/other/about/revision"));
  EXPECT_FALSE(props->existingNode(""));
  EXPECT_EQ(props->getProperty("/dev1234/aucarts/0/mode", "desc"), "Selects the operation mode of the arithmetic unit");
  EXPECT_EQ(props->getProperty("/dev1/auxouts/0/offset", "unit"), "V");
  // The device type BRALOLI is traced back to its family, so the general name "desc" ends at the
  // property "descBRALO".
  EXPECT_EQ(props->resolveDeviceProperty("/dev1/auxouts/0/offset", "desc", "BRALOLI"),
            props->getProperty("/dev1/auxouts/0/offset", "descBRALO"));
  EXPECT_NE(props->resolveDeviceProperty("/dev1/auxouts/0/offset", "desc", "ARVELLI"),
            props->resolveDeviceProperty("/dev1/auxouts/0/offset", "desc", "CIMRA"));
}

TEST_F(EmbeddedDocumentsTest, DeviceOptionsPerFamily) {
  auto props = makeDeviceNodeProps();
  // The same value 1 has a different keyword per family: "sigin1" for BRALO and "currin0" for
  // CIMRA. A keyword of the other family gives no value, not a wrong one.
  EXPECT_EQ(props->resolveKeywordValue("/dev1/demods/0/adcselect", "BRALOLI", "sigin1", ""), 1);
  EXPECT_EQ(props->resolveKeywordValue("/dev1/demods/0/adcselect", "CIMRALI", "currin0", ""), 1);
  EXPECT_EQ(props->resolveKeywordValue("/dev1/demods/0/adcselect", "CIMRALI", "sigin1", ""), std::nullopt);
  // Options that do not depend on the family are found with an empty device type.
  EXPECT_EQ(props->resolveKeywordValue("/dev1/aucarts/2/mode", "", "multiply", ""), 2);
  const auto options = props->getOptionsPTree("/dev1/aucarts/0/mode", "");
  EXPECT_EQ(childNames(options), (std::vector<std::string>{"0", "1", "2"}));
  // The options are keyed by their value, and the text starts with the keyword in quotes, followed
  // by the description.
  EXPECT_TRUE(options.get<std::string>("1").starts_with(R"("divide": Divide: )"));
}

TEST_F(EmbeddedDocumentsTest, WaveformPreprocessorOfTheQuantumAnalysers) {
  auto props = makeDeviceNodeProps();
  NamedPreprocessor other("OtherPreprocessor");
  NamedPreprocessor waveform("FenwyWaveformPreprocessor");
  // Has the same name as the one before. The comparisons by address below show that the first one
  // registered is kept.
  NamedPreprocessor duplicate("FenwyWaveformPreprocessor");
  props->addValuePreprocessor(&other);
  props->addValuePreprocessor(&waveform);
  props->addValuePreprocessor(&duplicate);
  // The last path has its first parts in upper case and still has to match, in contrast to the
  // "/DEV1234" path in DeviceTreeMatching.
  for (const std::string path :
       {"/dev1234/qachannels/0/generator/waveforms/3/wave", "/dev1234/raw/qagens/0/waveforms/1/wave",
        "/DEV1234/QACHANNELS/1/spectroscopy/envelope/wave"}) {
    EXPECT_TRUE(props->hasProperty(path, "preprocessor")) << path;
    // The family and its variants lead to the same preprocessor. The node's property applies to
    // this family, so DORVIK and an empty type fall back to the default.
    for (const std::string deviceType : {"FENWY", "FENWYQA4", "FENWYSG8"}) {
      EXPECT_EQ(props->getValuePreprocessor(path, deviceType), &waveform) << path << " " << deviceType;
    }
    EXPECT_EQ(props->getValuePreprocessor(path, "DORVIK"), &defaultValuePreprocessor()) << path;
    EXPECT_EQ(props->getValuePreprocessor(path, ""), &defaultValuePreprocessor()) << path;
  }
  // A node without the property gets the default even for a FENWY device.
  EXPECT_FALSE(props->hasProperty("/dev1/demods/0/rate", "preprocessor"));
  EXPECT_EQ(props->getValuePreprocessor("/dev1/demods/0/rate", "FENWY"), &defaultValuePreprocessor());

  auto unregistered = makeDeviceNodeProps();
  // A preprocessor that the document names but nobody registered gives a null pointer and not the
  // default, so a caller can tell a missing registration from a node that needs no conversion.
  EXPECT_EQ(unregistered->getValuePreprocessor("/dev1/qachannels/0/generator/waveforms/0/wave", "FENWY"), nullptr);
}

TEST_F(EmbeddedDocumentsTest, ModuleParameters) {
  auto props = makeModuleNodeProps();
  // Three outcomes of the path lookup: a name known to the module gets the module's prefix, one
  // shared by the modules gets "common", and a path that already starts with the module comes back
  // with a leading slash.
  EXPECT_EQ(props->resolveModulePath("start", "sweep"), "sweep/start");
  EXPECT_EQ(props->resolveModulePath("save/fileformat", "sweep"), "common/save/fileformat");
  EXPECT_EQ(props->resolveModulePath("sweep/start", "sweep"), "/sweep/start");
  EXPECT_EQ(props->getProperty("sweep/start", "unit"), "Many");
  EXPECT_EQ(props->getProperty("sweep/settling/tc", "unit"), "TC");
  EXPECT_EQ(props->getProperty("common/save/fileformat", "desc"), "The format of the file for saving data.");
  EXPECT_EQ(childNames(props->getOptionsPTree("common/save/fileformat", "")),
            (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(props->getOptionsPTree("common/save/fileformat", "").get<std::string>("0"), R"("mat": MATLAB)");
  // The keys are the option values and have a gap between 3 and 16, so a key must not be taken for
  // a position in the list.
  EXPECT_EQ(childNames(props->getOptionsPTree("scopeModule/fft/window", "")),
            (std::vector<std::string>{"0", "1", "2", "3", "16", "17", "18"}));
  // The path is resolved through the module first: "save/fileformat" of scopeModule leads to the
  // common branch, where "hdf5" is 4. Keywords are case-sensitive, so "HDF5" gives nothing.
  EXPECT_EQ(props->resolveKeywordValue("save/fileformat", "", "hdf5", "scopeModule"), 4);
  EXPECT_EQ(props->resolveKeywordValue("save/fileformat", "", "HDF5", "scopeModule"), std::nullopt);
  EXPECT_EQ(props->resolveKeywordValue("xmapping", "", "log", "sweep"), 1);
  EXPECT_EQ(props->resolveKeywordValue("0/edge", "", "falling", "trigger"), 2);
  EXPECT_EQ(props->resolveKeywordValue("mode", "", "lll", "impedanceModule"), 8);
  EXPECT_EQ(props->resolveKeywordValue("type", "", "hardware_trigger", "dataAcquisitionModule"), 6);
  // Every index of the load branch answers with the first "r" and "c" leaves.
  EXPECT_EQ(props->getProperty("impedanceModule/loads/2/r", "desc"), "Resistance of the first compensation load.");
  // The second "spectrum" branch is reached when the first has no matching leaf.
  EXPECT_TRUE(props->existingNode("dataAcquisitionModule/spectrum/frequencyspan"));
  // None of the lookups above may have been logged as a missing entry, including the keyword that
  // was not found.
  EXPECT_EQ(countLogLines("No entry for"), 0);
}

TEST_F(EmbeddedDocumentsTest, FileInTheCurrentDirectoryReplacesTheEmbeddedDocument) {
  // The current directory belongs to the whole process, so it is put back straight after loading;
  // otherwise later tests would pick up this file.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch_);
  // The stream is a temporary and is closed at the end of the statement, so the file is complete
  // before it is read.
  std::ofstream("ModuleNodeProps.xml") << document(
      R"(<branchRule match="sweep"><leafRule match="sweep/start"><desc>From the file</desc></leafRule></branchRule>)");
  auto props = makeModuleNodeProps();
  std::filesystem::current_path(previous);
  EXPECT_EQ(countLogLines("[status] Using node properties from file \"ModuleNodeProps.xml\""), 1);
  EXPECT_EQ(
      countLogLines("[debug] Try to load node properties from file \"" + (scratch_ / "ModuleNodeProps.xml").string()),
      1);
  EXPECT_EQ(props->getProperty("sweep/start", "desc"), "From the file");
  // The file takes the place of the embedded document as a whole. The two are not merged, so an
  // entry missing from the file does not exist.
  EXPECT_FALSE(props->existingNode("common/save/fileformat"));
}

/// The error a document file in the current directory gives, or "no error".
std::string loadError(const std::filesystem::path& folder, const std::string& name, const std::string& text,
                      std::unique_ptr<NodeProps> (*make)()) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  std::ofstream(name, std::ios::binary) << text;
  std::string error = "no error";
  // Catching the exception here lets the clean-up below run in the error case too, and turns the
  // outcome into a text that the tests can compare.
  try {
    make();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The name is relative, so the file has to be removed before the directory is changed back.
  std::filesystem::remove(name);
  std::filesystem::current_path(previous);
  return error;
}

TEST_F(EmbeddedDocumentsTest, FaultyFilesAreRefusedWithTheirNameAndWithoutExhaustingTheStack) {
  // 100,000 nested rules would overflow the stack of a recursive reader; the depth is limited.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<branchRule match=\"x\">";
  for (int i = 0; i < 100'000; ++i) deep += "</branchRule>";
  const std::string deepError = loadError(scratch_, "NodeProps.xml", document(deep), &makeDeviceNodeProps);
  // The message has to name the file, since a user may not know that a file in the current
  // directory replaces the built-in document.
  EXPECT_NE(deepError.find("NodeProps.xml"), std::string::npos) << deepError;
  EXPECT_NE(deepError.find("nested deeper than"), std::string::npos) << deepError;

  const std::string whole = document(R"(<branchRule match="sweep"><leafRule match="sweep/start"/></branchRule>)");
  // Half of a valid document is cut off in the middle of its elements. Just the file name is
  // checked, not the parser's own wording.
  const std::string truncated =
      loadError(scratch_, "ModuleNodeProps.xml", whole.substr(0, whole.size() / 2), &makeModuleNodeProps);
  EXPECT_NE(truncated.find("ModuleNodeProps.xml"), std::string::npos) << truncated;

  // Nesting as deep as the limit itself is read.
  std::string limit;
  // The other side of the limit: 250 nested rules are read without error, so a stricter limit
  // would be noticed.
  for (int i = 0; i < 250; ++i) limit += "<branchRule match=\"x\">";
  for (int i = 0; i < 250; ++i) limit += "</branchRule>";
  EXPECT_EQ(loadError(scratch_, "ModuleNodeProps.xml", document(limit), &makeModuleNodeProps), "no error");
}

TEST_F(EmbeddedDocumentsTest, AFileInTheDocumentsPlaceIsReadOnlyWhenItIsARegularFileOfBoundedSize) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;  // none: a named pipe
    std::string reason;
  };
  const Case cases[] = {
      {"a named pipe", nullptr, "the file is not a regular file"},
      {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
       "the file is not a regular file"},
      {"a file one byte beyond 64 MiB",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary) << "";
         // One byte more than allowed: 64 × 2^20 + 1 = 67,108,865. Resizing sets the length
         // without the test having to write that much data.
         std::filesystem::resize_file(file, (std::uintmax_t{64} << 20) + 1);
       },
       "the file is larger than 64 MiB"},
  };
  // A valid document is on offer as the fallback, so the expected errors also show that an
  // unusable file is reported and not silently passed over in its favour. The string has to
  // outlive the NodeProps calls, which get a pointer into it.
  const std::string embedded = document("");
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own, so what one leaves at the path cannot affect the next.
    const std::filesystem::path file = scratch_ / std::to_string(++folder) / "NodeProps.xml";
    std::filesystem::create_directories(file.parent_path());
    // A pipe is made in every case because resultWithoutWriter needs one. When the case makes
    // something else, the pipe goes to another name and leaves the document's path free.
    const NamedPipe pipe(c.make ? file.parent_path() / "unused" : file);
    if (c.make) c.make(file);
    // Opening a named pipe for reading normally blocks until a writer appears. The helper gives an
    // empty result if the reading waits, so such a regression fails the test instead of hanging
    // it.
    const auto error = resultWithoutWriter(pipe, [&] {
      try {
        NodeProps props(std::make_shared<GenericNodePropsContext>(file.string(), embedded.data(), embedded.size()));
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string("no error");
    });
    ASSERT_TRUE(error.has_value()) << "the reading waited";
    EXPECT_EQ(*error, file.string() + ": " + c.reason);
  }
}

TEST_F(EmbeddedDocumentsTest, SharedInstancesAreMadeOnce) {
  // Eight threads ask for both shared instances at the same time: each document is read once (this
  // is the only test of the binary that makes them), and every thread gets the same instance.
  constexpr int kThreads = 8;
  // The vectors have their full size before the threads start, and each thread writes its own
  // element, so no lock is needed.
  std::vector<const NodeProps*> devices(kThreads), modules(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value: the loop goes on changing i while the threads run.
    threads.emplace_back([&devices, &modules, i] {
      devices[i] = &deviceNodeProps();
      modules[i] = &moduleNodeProps();
    });
  }
  // All threads must have finished before the pointers are compared; joining also makes their
  // writes visible here.
  for (auto& thread : threads) thread.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(devices[i], devices[0]);
    EXPECT_EQ(modules[i], modules[0]);
  }
  EXPECT_NE(static_cast<const void*>(devices[0]), static_cast<const void*>(modules[0]));
  EXPECT_EQ(countLogLines("Using node properties from array (size: " +
                          std::to_string(embeddedDeviceNodePropsDocument().size()) + ")"),
            1);
  EXPECT_EQ(countLogLines("Using node properties from array (size: " +
                          std::to_string(embeddedModuleNodePropsDocument().size()) + ")"),
            1);
  // The shared instances have to be usable after the race and not merely identical.
  EXPECT_TRUE(moduleNodeProps().existingNode("sweep/start"));
  EXPECT_TRUE(deviceNodeProps().existingNode("/dev1234/aucarts/0/rate"));
}

}  // namespace
}  // namespace vexal::testing
