// structure.xml: node entries per type, replacement rules, element names and the file itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fileformats/csv/CsvSupport.h"
#include "fileformats/csv/StructureXml.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::chunkNode;
using testing::CsvSaveTest;
using testing::treeOf;

// xmllint, an independent XML parser, accepts the file as well-formed.
bool wellFormed(const fs::path& file) {
  // The single quotes keep the shell from acting on blanks, '&', '<' and '>', which the folder
  // names below contain on purpose.
  const std::string command = "xmllint --noout '" + file.string() + "' 2>/dev/null";
  // Any status but 0 counts as not well-formed. This includes the shell's own failure when xmllint
  // is not installed, and its message is discarded, so check for the tool first when every such
  // test fails.
  return std::system(command.c_str()) == 0;
}

// The derived fixture adds nothing. It gives these tests their own suite name while they use the
// folder and save helpers of the base.
class StructureXml : public CsvSaveTest {};

TEST_F(StructureXml, ScopeEntriesAreAddedPerVisitAndOtherNodesReplaced) {
  // One saver serves both visits, because the entries accumulate in it. The fixture's save() would
  // make a new saver for each call and finalise it at once.
  CSVInterfaceWrapper saver(dir_.path().string(), "data", 0, 0, ";", false);
  CoreScopeWave wave = testing::scopeWave(0, 0);
  // Format 0 makes the wave use its 16-bit samples, which is why the last column of the expected
  // entry has the datatype int16.
  wave.sampleformat = 0;
  wave.int16Samples = {1, 2};
  // Both visits save the same two paths. Afterwards the scope node has two entries, the later one
  // counting the chunks of both visits, while the text node has one entry with the final counts.
  for (int visit = 0; visit < 2; ++visit) {
    CoreNodeTree tree;
    tree.emplace("/dev1/scopes/0/wave", chunkNode<CoreScopeWave>({wave}, false, false));
    tree.emplace("/dev1/text", chunkNode<std::string>({"a"}));
    saver.save(tree, "C");
  }
  // The file is read only after finalize, when both visits have been recorded.
  saver.finalize();
  // The two '%' signs stand for the chunk count and the chunk sizes, the only parts in which the
  // two scope entries differ.
  const std::string scopeEntry =
      "    <node key=\"/dev1/scopes/0/wave\">\n"
      "      <type description=\"qvScopeWave\"/>\n"
      "      <files>dev1_scopes_0_wave_00000.csv</files>\n"
      "      <header_files/>\n"
      "      <file_count>1</file_count>\n"
      "      <chunk_count>%</chunk_count>\n"
      "      <chunk_size>%</chunk_size>\n"
      "      <signals>\n"
      "        <col1 name=\"chunk\" datatype=\"uint64\" signal=\"-\"/>\n"
      "        <col2 name=\"timestamp\" datatype=\"uint64\" signal=\"ts\"/>\n"
      "        <col3 name=\"time difference between samples\" datatype=\"double\" signal=\"dt\"/>\n"
      "        <col4 name=\"scope channel of the represented data\" datatype=\"uint32\" signal=\"scopechannel\"/>\n"
      "        <col5 name=\"trigger channel of the represented data\" datatype=\"uint32\" signal=\"triggerchannel\"/>\n"
      "        <col6 name=\"bandwidth limit flag\" datatype=\"uint32\" signal=\"bwlimit\"/>\n"
      "        <col7 name=\"sample count\" datatype=\"uint32\" signal=\"samplecount\"/>\n"
      "        <col8-n name=\"scope wave data\" datatype=\"int16\" signal=\"wave\"/>\n"
      "      </signals>\n"
      "    </node>\n";
  // Works on a copy, so the pattern can be used twice. The first replacement removes the first
  // '%', so the second search finds the one in chunk_size. The order of the two lines therefore
  // matters: counted("2", "1 1") gives a count of 2 and the sizes "1 1".
  const auto counted = [&](const char* count, const char* sizes) {
    std::string entry = scopeEntry;
    entry.replace(entry.find('%'), 1, count);
    entry.replace(entry.find('%'), 1, sizes);
    return entry;
  };
  // The text node was updated last, so its single entry stands after both scope entries.
  EXPECT_EQ(testing::withoutDate(read("structure.xml")),
            testing::structureHeader() + "  <data_000>\n" + counted("1", "1") + counted("2", "1 1") +
                "    <node key=\"/dev1/text\">\n"
                "      <type description=\"qvData string\"/>\n"
                "      <files>dev1_text_00000.csv</files>\n"
                "      <header_files/>\n"
                "      <file_count>1</file_count>\n"
                "      <chunk_count>2</chunk_count>\n"
                "      <chunk_size>1 1</chunk_size>\n"
                "      <signals>\n"
                "        <col1 name=\"chunk\" datatype=\"uint64\" signal=\"-\"/>\n"
                "        <col2 name=\"string\" datatype=\"string\" signal=\"-\"/>\n"
                "      </signals>\n"
                "    </node>\n"
                "  </data_000>\n"
                "</root>\n");
  EXPECT_TRUE(wellFormed(folder() / "structure.xml"));
}

TEST_F(StructureXml, EveryWrittenTypeHasItsEntryAndTheFileIsWellFormed) {
  // The fixture's save also finalises its saver, so structure.xml can be read right after it.
  save(testing::allNodeTypesTree(true, true));
  const std::string xml = read("structure.xml");
  EXPECT_TRUE(wellFormed(folder() / "structure.xml"));
  const std::pair<const char*, const char*> described[] = {
      {"03_trigger", "trigger sample"},     {"04_counter", "counter sample"},    {"05_impedance", "impedance sample"},
      {"07_asyncreply", "CoreAsyncReply"},  {"11_treechange", "CoreTreeChange"}, {"12_scope", "qvScopeWave"},
      {"14_complex", "qvData CoreComplex"}, {"15_double", "qvData CoreDouble"},  {"16_dio", "qvDio sample"},
      {"17_auxin", "qvAuxInSample"},        {"18_demod", "demod sample"},        {"20_integer", "qvData CoreInteger"},
      {"21_text", "qvData string"},         {"22_string", "qvData CoreString"}};
  for (const auto& [node, type] : described) {
    // Key and type are searched as one piece of text, which ties the description to its own node.
    // The closing quote of the description is left out, so the text given is matched as a prefix.
    const std::string entry = std::string("<node key=\"/dev1234/") + node + "\">\n      <type description=\"" + type;
    EXPECT_NE(xml.find(entry), std::string::npos) << node;
  }
  // These nodes are in the saved tree or share its numbering but must leave no entry. Searching
  // for the bare path also catches a mention outside a key attribute.
  for (const char* node : {"06_vector", "08_advisor", "09_spectrum", "10_sweeper", "13_pwa", "00_", "01_", "02_"}) {
    EXPECT_EQ(xml.find(std::string("/dev1234/") + node), std::string::npos) << node;
  }
  // The long scope description: 40 numbered columns and the samples.
  EXPECT_NE(xml.find("<col40 name=\"sample count\" datatype=\"uint32\" signal=\"samplecount\"/>\n"
                     "        <col41-n name=\"scope wave data\" datatype=\"int16/int32/float\" signal=\"wave\"/>"),
            std::string::npos);
  // The per-channel columns carry the channel number in both the name and the signal.
  EXPECT_NE(xml.find("<col27 name=\"channel 0 offset\" datatype=\"double\" signal=\"channeloffset_0\"/>"),
            std::string::npos);
}

TEST_F(StructureXml, DirectoryNamesThatAreNoXmlNamesStillGiveAWellFormedDocument) {
  EXPECT_EQ(structureElementName("sweep_000"), "sweep_000");
  // Each character that an XML name cannot hold becomes one underscore: '&' and ';' are replaced
  // and the letters between them stay.
  EXPECT_EQ(structureElementName("a&amp;b_000"), "a_amp_b_000");
  // An XML name cannot begin with a digit, so an underscore is put in front, and the blank is
  // replaced as well.
  EXPECT_EQ(structureElementName("2024 run_001"), "_2024_run_001");
  // A point is allowed inside an XML name and stays. It is also the default path separator of a
  // boost property tree, so the name must not be used there as an ordinary path.
  EXPECT_EQ(structureElementName("run.v2_000"), "run.v2_000");
  // The two bytes are the UTF-8 form of one accented letter, which XML allows in names, so they
  // pass unchanged.
  EXPECT_EQ(structureElementName("caf\xc3\xa9_000"), "caf\xc3\xa9_000");

  // Repeats the check through the saver. The folder on disk keeps the name as given plus "_000",
  // and only the element name inside the document is adapted.
  for (const std::string base : {"a&b", "2024 run", "run.v2", "x&lt;y", "<r>"}) {
    CSVInterfaceWrapper saver(dir_.path().string(), base, 0, 0, ";", false);
    saver.save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({CoreDioSample{}})), "C");
    saver.finalize();
  }
  for (const char* folderName : {"a&b_000", "2024 run_000", "run.v2_000", "x&lt;y_000", "<r>_000"}) {
    EXPECT_TRUE(wellFormed(dir_.path() / folderName / "structure.xml")) << folderName;
  }
  // A dotted directory name is one element, not one per part.
  EXPECT_NE(testing::readFile(dir_.path() / "run.v2_000" / "structure.xml").find("  <run.v2_000>\n"),
            std::string::npos);
}

TEST_F(StructureXml, AMissingDirectoryIsLoggedOnceAndNothingIsWritten) {
  // The capture must exist before the call whose message it is to receive.
  test::LogCapture log;
  boost::property_tree::ptree tree;
  // The tree has content, so the missing directory is the only reason for writing nothing.
  tree.put("root.x", "1");
  const std::string missing = (dir_.path() / "missing").string();
  writeStructureXml(tree, missing);
  EXPECT_TRUE(log.contains(logging::Severity::error, "Directory to write structure.xml does not exist: " + missing));
  // The expected message itself contains "structure.xml", so a count of one rules out a second
  // message about the failed file.
  EXPECT_EQ(log.count("structure.xml"), 1u);
  // The writer does not create the directory, and it reports the problem through the log, not by
  // an exception.
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace vexal
