/*
 * Describes the CSV columns of the node data types and builds and saves the structure.xml document
 * that lists them. The descriptions form a table that is built once and looked up by StructureType
 * through nodeStructure. StructureDocument gathers the header and the node entries in one property
 * tree; its header and node functions may be called in either order, since both create the root
 * element when it is absent. The entries arrive as finished subtrees, and writeStructureXml then
 * turns a tree into text and saves it in an existing directory.
 */
#include "fileformats/csv/StructureXml.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <filesystem>
#include <sstream>

#include "fileformats/common/OutputFile.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace pt = boost::property_tree;

namespace {

// Leading columns shared by the descriptions. The long scope form takes only kChunk, because its
// timestamp column has the signal "timestamp" instead of "ts".
const ColumnDescription kChunk{"chunk", "uint64", "-"};
const ColumnDescription kTimestamp{"timestamp", "uint64", "ts"};

// Puts the chunk and timestamp columns in front, so callers list their columns from the third one
// on.
NodeStructureDescription withTimestamp(const char* type, std::vector<ColumnDescription> columns) {
  columns.insert(columns.begin(), {kChunk, kTimestamp});
  return NodeStructureDescription{type, std::move(columns)};
}

// Builds the 41 columns of the streaming scope form in the order in which the CSV record writes
// them. The last element is named "col41-n" because column 41 is the first sample and the
// remaining samples follow it.
NodeStructureDescription scopeLongDescription() {
  std::vector<ColumnDescription> columns{kChunk,
                                         {"timestamp", "uint64", "timestamp"},
                                         {"trigger timestamp", "uint64", "triggertimestamp"},
                                         {"time difference between samples", "double", "dt"}};
  // The per-channel columns: names and signals carry the channel number.
  static const std::vector<std::string> texts = [] {
    // ColumnDescription holds bare pointers, so the composed texts must outlive the description.
    // They live in a static vector that is const once filled; a local vector would leave the
    // pointers dangling after the return.
    std::vector<std::string> t;
    const auto channels = [&t](const char* name, const char* signal) {
      for (int c = 0; c < 4; ++c) {
        t.push_back("channel " + std::to_string(c) + " " + name);
        t.push_back(std::string(signal) + "_" + std::to_string(c));
      }
    };
    // The order of these calls gives the groups their numbers, 0 for enable up to 5 for offset,
    // which addChannels uses to find the texts.
    channels("enable", "channelenable");
    channels("input", "channelinput");
    channels("BW limit", "channelbwlimit");
    channels("math", "channelmath");
    channels("scaling", "channelscaling");
    channels("offset", "channeloffset");
    return t;
  }();
  const auto addChannels = [&columns](std::size_t group, const char* datatype) {
    for (std::size_t c = 0; c < 4; ++c) {
      // A group holds four channels with two texts each, the name and then the signal. Group 2,
      // channel 1 gives (2 * 4 + 1) * 2 = 18, so entry 18 is "channel 1 BW limit" and entry 19 is
      // "channelbwlimit_1".
      const std::size_t at = (group * 4 + c) * 2;
      columns.push_back({texts[at].c_str(), datatype, texts[at + 1].c_str()});
    }
  };
  addChannels(0, "uint8");
  addChannels(1, "uint8");
  // The two trigger columns sit between the input and bandwidth groups, as in the CSV line, which
  // is why the groups are not added in a single loop.
  columns.push_back({"trigger enable", "uint8", "triggerenable"});
  columns.push_back({"trigger input", "uint8", "triggerinput"});
  addChannels(2, "uint8");
  addChannels(3, "uint8");
  addChannels(4, "float");
  addChannels(5, "double");
  const std::vector<ColumnDescription> tail{
      {"sequence number", "uint32", "sequencenumber"}, {"segment number", "uint32", "segmentnumber"},
      {"total segments", "uint32", "totalsegments"},   {"block number", "uint32", "blocknumber"},
      {"total samples", "uint64", "totalsamples"},     {"data transfer mode", "uint8", "datatransfermode"},
      {"block marker", "uint8", "blockmarker"},        {"flags", "uint8", "flags"},
      {"sample format", "uint8", "sampleformat"},      {"sample count", "uint32", "samplecount"},
      {"scope wave data", "int16/int32/float", "wave"}};
  columns.insert(columns.end(), tail.begin(), tail.end());
  return NodeStructureDescription{"qvScopeWave", std::move(columns), "col41-n", false};
}

// The position in this vector is the numeric value of the StructureType enumerator, so entries
// must be added in the order of the enum. Inserting a type in one place alone would give the types
// after it the wrong description.
std::vector<NodeStructureDescription> makeDescriptions() {
  std::vector<NodeStructureDescription> d;
  d.push_back(withTimestamp("CoreAsyncReply", {{"sampletimestamp", "uint64", "samplets"},
                                               {"command", "uint32", "command"},
                                               {"resultcode", "uint32", "resultcode"},
                                               {"tag", "uint32", "tag"}}));
  d.push_back(withTimestamp("qvAuxInSample", {{"aux input 1", "double", "ch0"}, {"aux input 2", "double", "ch1"}}));
  d.push_back(withTimestamp("qvData CoreComplex", {{"double", "double", "-"}, {"double", "double", "-"}}));
  d.push_back(withTimestamp("counter sample", {{"counter", "int32", "counter"}, {"trigger", "uint32", "trigger"}}));
  d.push_back(withTimestamp("demod sample", {{"in-phase value", "double", "x"},
                                             {"out-of-phase value", "double", "y"},
                                             {"frequency", "double", "freq"},
                                             {"oscillator phase", "double", "phase"},
                                             {"digital", "uint32", "bits"},
                                             {"trigger", "uint32", "trigger"},
                                             {"aux input 1", "double", "auxin0"},
                                             {"aux input 2", "double", "auxin1"}}));
  d.push_back(withTimestamp("qvDio sample", {{"value", "uint32", "bits"}}));
  d.push_back(withTimestamp("qvData CoreDouble", {{"double", "double", "-"}}));
  d.push_back(withTimestamp("impedance sample", {{"in-phase value", "double", "realz"},
                                                 {"out-of-phase value", "double", "imagz"},
                                                 {"frequency", "double", "freq"},
                                                 {"oscillator phase", "double", "phase"},
                                                 {"flags", "uint32", "flags"},
                                                 {"trigger", "uint32", "trigger"},
                                                 {"parameter 1", "double", "param0"},
                                                 {"parameter 2", "double", "param1"},
                                                 {"drive", "double", "drive"},
                                                 {"bias", "double", "bias"}}));
  d.push_back(withTimestamp("qvData CoreInteger", {{"value", "int64", "-"}}));
  d.push_back(withTimestamp("qvData CoreString", {{"string", "string", "-"}}));
  d.push_back(withTimestamp("CoreTreeChange", {{"action", "uint32", "action"}, {"name", "string", "name"}}));
  d.push_back(withTimestamp("trigger sample", {{"sample tick", "uint64", "tick"},
                                               {"trigger", "uint32", "trigger"},
                                               {"missed triggers", "uint32", "missedtriggers"},
                                               {"awg trigger", "uint32", "awgtrigger"},
                                               {"dio", "uint32", "dio"},
                                               {"sequence index", "uint32", "sequenceindex"}}));
  // The records of plain strings and integers have no timestamp field, so these two entries are
  // built without withTimestamp.
  d.push_back(NodeStructureDescription{"qvData string", {kChunk, {"string", "string", "-"}}});
  d.push_back(NodeStructureDescription{"qvData uint64_t", {kChunk, {"value", "uint64", "-"}}});
  NodeStructureDescription scopeShort =
      withTimestamp("qvScopeWave", {{"time difference between samples", "double", "dt"},
                                    {"scope channel of the represented data", "uint32", "scopechannel"},
                                    {"trigger channel of the represented data", "uint32", "triggerchannel"},
                                    {"bandwidth limit flag", "uint32", "bwlimit"},
                                    {"sample count", "uint32", "samplecount"},
                                    {"scope wave data", "int16", "wave"}});
  // The two leading columns and the six listed here make eight; the eighth is the first sample,
  // and the name "col8-n" covers the rest of the wave.
  scopeShort.lastElement = "col8-n";
  // Scope entries are added beside earlier ones of the same node instead of taking their place.
  scopeShort.replaces = false;
  d.push_back(std::move(scopeShort));
  d.push_back(scopeLongDescription());
  return d;
}

// XML name characters, ASCII by the rules and every byte of a UTF-8 sequence taken as a letter.
bool isNameStart(unsigned char c) {
  // Taking bytes from 0x80 up as letters keeps multi-byte UTF-8 characters whole. The parameter is
  // unsigned because those bytes would be negative in a signed char and fail the comparison.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameCharacter(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

const NodeStructureDescription& nodeStructure(StructureType type) {
  // Built on the first call, with initialization that is safe across threads, and kept until the
  // program ends, so callers may hold on to the returned reference.
  static const std::vector<NodeStructureDescription> descriptions = makeDescriptions();
  // The index is not range-checked, so each enumerator needs its entry in makeDescriptions.
  return descriptions[static_cast<std::size_t>(type)];
}

void StructureDocument::putHeaderEntries(const std::string& author, const std::string& description) {
  tree_.put("root.header.version", 1.0);
  // The clock counts whole seconds, and the text carries no time zone.
  tree_.put("root.header.date", boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time()));
  tree_.put("root.header.sessionID", "sessionID");
  tree_.put("root.header.author", author);
  tree_.put("root.header.description", description);
}

void StructureDocument::storeNode(const std::string& directoryName, pt::ptree entry, const std::string& key,
                                  bool replace) {
  auto existingRoot = tree_.get_child_optional("root");
  // The reference points into tree_, so the changes below act on the document itself. A new root
  // is created only when there is none, which keeps header entries put there earlier.
  pt::ptree& root = existingRoot ? *existingRoot : tree_.put_child("root", pt::ptree());
  const std::string element = structureElementName(directoryName);
  // find and push_back take the name as one plain key, whereas the path functions split at dots. A
  // directory element such as "run.1" therefore stays a single element.
  auto directory = root.find(element);
  if (directory == root.not_found()) {
    root.push_back({element, pt::ptree()});
    // push_back returns an ordinary iterator while find returns an associative one, so the new
    // element is looked up again to give both cases the same kind of iterator.
    directory = root.find(element);
  }
  pt::ptree& nodes = root.to_iterator(directory)->second;
  if (replace) {
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      // Matching uses the key attribute inside the stored entry, not the key argument of the
      // earlier call. An entry must therefore carry its key attribute to be replaced later;
      // entries without one are passed over.
      const auto itemKey = it->second.get_optional<std::string>("<xmlattr>.key");
      if (itemKey && *itemKey == key) {
        nodes.erase(it);
        // Erasing invalidates the iterator, so the loop has to stop here.
        break;
      }
    }
  }
  // A replaced entry moves to the end: with the keys a, b, c, storing b again gives a, c, b.
  nodes.push_back({"node", std::move(entry)});
}

// Works byte by byte after copying the name. For example, "my data#1" becomes "my_data_1", "2nd
// run" becomes "_2nd_run" and an empty name becomes "_".
std::string structureElementName(const std::string& directoryName) {
  std::string name = directoryName;
  for (char& c : name) {
    if (!isNameCharacter(static_cast<unsigned char>(c))) c = '_';
  }
  // The loop leaves digits, "-" and "." in place, since they are valid inside a name, but none of
  // them may come first. The empty case is tested before front(), which needs at least one
  // character.
  if (name.empty() || !isNameStart(static_cast<unsigned char>(name.front()))) name.insert(name.begin(), '_');
  return name;
}

void writeStructureXml(const pt::ptree& tree, const std::string& directory) {
  const std::filesystem::path folder(directory);
  // A failure of the query other than "not found" raises the file system's error.
  if (!std::filesystem::exists(std::filesystem::status(folder))) {
    VEXAL_LOG(error) << "Directory to write structure.xml does not exist: " << directory;
    // The caller gets no sign of this apart from the log entry, as the function returns normally.
    return;
  }
  std::ostringstream text;
  // The document is formed in memory before the file is opened, so an error while forming it
  // leaves a structure.xml from an earlier save untouched.
  pt::write_xml(text, tree, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  OutputFile file;
  file.open((folder / "structure.xml").string(), true);
  file.write(text.str());
  file.close();
}

}  // namespace vexal
