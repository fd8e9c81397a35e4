// structure.xml: the description of a CSV save directory, built while its files are written.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nodes/qvData.h"

namespace vexal {

/// One CSV column as structure.xml describes it.
struct ColumnDescription {
  const char* name;
  const char* datatype;
  const char* signal;
};

/// The entry of a node data type: its type text and its columns in CSV order. The element of the last
/// column is named `lastElement` when set ("col8-n": the wave's samples), "col<N>" otherwise. A node entry
/// either replaces the node's earlier entry or, for scope waves, is added beside it.
struct NodeStructureDescription {
  const char* type;
  std::vector<ColumnDescription> columns;
  const char* lastElement = nullptr;
  bool replaces = true;
};

enum class StructureType {
  asyncReply,
  auxIn,
  complex,
  counter,
  demod,
  dio,
  doubleValue,
  impedance,
  integer,
  coreString,
  treeChange,
  trigger,
  text,
  uint64,
  scopeShort,
  scopeLong,
};

/// The description of a type; the scope type has one per form.
const NodeStructureDescription& nodeStructure(StructureType type);

/// The entry type of a node data type; none for the types that structure.xml leaves out (vectors, advisor,
/// spectrum, sweeper and PWA waves). The scope wave chooses its form by the node's streaming flag.
template <typename T>
std::optional<StructureType> structureTypeOf(bool streaming) {
  if constexpr (std::is_same_v<T, CoreAsyncReply>)
    return StructureType::asyncReply;
  else if constexpr (std::is_same_v<T, CoreAuxInSample>)
    return StructureType::auxIn;
  else if constexpr (std::is_same_v<T, CoreComplex>)
    return StructureType::complex;
  else if constexpr (std::is_same_v<T, CoreCounterSample>)
    return StructureType::counter;
  else if constexpr (std::is_same_v<T, CoreDemodSample>)
    return StructureType::demod;
  else if constexpr (std::is_same_v<T, CoreDioSample>)
    return StructureType::dio;
  else if constexpr (std::is_same_v<T, CoreDouble>)
    return StructureType::doubleValue;
  else if constexpr (std::is_same_v<T, CoreImpedanceSample>)
    return StructureType::impedance;
  else if constexpr (std::is_same_v<T, CoreInteger>)
    return StructureType::integer;
  else if constexpr (std::is_same_v<T, CoreString>)
    return StructureType::coreString;
  else if constexpr (std::is_same_v<T, CoreTreeChange>)
    return StructureType::treeChange;
  else if constexpr (std::is_same_v<T, CoreTriggerSample>)
    return StructureType::trigger;
  else if constexpr (std::is_same_v<T, std::string>)
    return StructureType::text;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return StructureType::uint64;
  else if constexpr (std::is_same_v<T, CoreScopeWave>)
    return streaming ? StructureType::scopeLong : StructureType::scopeShort;
  else
    return std::nullopt;
}

/// The document tree of one save directory: the header, then one element per save directory holding its
/// node entries.
class StructureDocument {
 public:
  /// Puts version, date (local time now), session id, author and description under root.header,
  /// replacing earlier values.
  void putHeaderEntries(const std::string& author, const std::string& description);
  /// Stores a node entry below the directory's element: after removing the first entry with the same key
  /// when `replace` is set, always at the end.
  void storeNode(const std::string& directoryName, boost::property_tree::ptree entry, const std::string& key,
                 bool replace);
  void clear() { tree_.clear(); }
  const boost::property_tree::ptree& tree() const { return tree_; }

 private:
  boost::property_tree::ptree tree_;
};

/// The element name of a save directory: the directory name, with every character that an XML name cannot
/// hold made "_" and a "_" in front of a name that may not start it, so that any base name gives a
/// well-formed document ("sweep_000" stays as it is).
std::string structureElementName(const std::string& directoryName);

/// Writes the tree to <directory>/structure.xml (UTF-8 declaration, two spaces per level). A directory
/// that does not exist is logged at severity error and nothing is written; a file that cannot be written
/// raises `QVAPIException`.
void writeStructureXml(const boost::property_tree::ptree& tree, const std::string& directory);

}  // namespace vexal
