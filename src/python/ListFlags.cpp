// Node-listing flags from Python keyword arguments, and the enumeration qvListEnum.
#include "python/ListFlags.h"

#include <pybind11/stl.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "qvAPI.h"

namespace vexal::python {

namespace {

// Turns the Python arguments of a listing call into one word of flag bits, and offers the same
// bits to Python as an enumeration. `listingFlags` picks the starting word and passes it to
// `listFlagsFromKeywords`, which looks each keyword up in the constant table through `flagBit` and
// sets or clears its bit. No state is kept between calls.
struct FlagKeyword {
  std::string_view name;
  uint32_t bit;
};

/// Keywords of the listing methods; two spellings name the leaves and the base-channel bits.
constexpr std::array<FlagKeyword, 12> kFlagKeywords{{
    {"recursive", QV_LIST_NODES_RECURSIVE},
    {"absolute", QV_LIST_NODES_ABSOLUTE},
    {"leafsonly", QV_LIST_NODES_LEAVESONLY},
    {"leavesonly", QV_LIST_NODES_LEAVESONLY},
    {"settingsonly", QV_LIST_NODES_SETTINGSONLY},
    {"streamingonly", QV_LIST_NODES_STREAMINGONLY},
    {"subscribedonly", QV_LIST_NODES_SUBSCRIBEDONLY},
    {"basechannel", QV_LIST_NODES_BASECHANNEL},
    {"basechannelonly", QV_LIST_NODES_BASECHANNEL},
    {"getonly", QV_LIST_NODES_GETONLY},
    {"excludestreaming", QV_LIST_NODES_EXCLUDESTREAMING},
    {"excludevectors", QV_LIST_NODES_EXCLUDEVECTORS},
}};

// An unknown keyword and a known one whose bit lies outside `allowed` end in the same error, so a
// caller can't tell them apart. The spelling must match exactly, case included.
uint32_t flagBit(const std::string& keyword, uint32_t allowed) {
  for (const FlagKeyword& k : kFlagKeywords)
    if (k.name == keyword && (k.bit & allowed) != 0) return k.bit;
  throw py::type_error("got an unexpected flag '" + keyword + "'");
}

}  // namespace

uint32_t listingFlags(const ListingForm& form, const py::args& args, const py::kwargs& kwargs) {
  // A positional value replaces these flags as a whole instead of adding to them, and
  // `allowedKeywordBits` limits the keywords but not that value.
  uint32_t flags = form.startFlags;
  // The first extra argument is converted before the count is checked.
  if (args.size() >= 1) flags = py::cast<uint32_t>(args[0]);
  if (args.size() > 1) throw py::type_error(form.tooManyArguments);
  return listFlagsFromKeywords(flags, kwargs, form.allowedKeywordBits);
}

uint32_t listFlagsFromKeywords(uint32_t start, const py::dict& keywords, uint32_t allowed) {
  // The copy is sorted by name, so keywords apply in that order and not in the order of the call;
  // erasing from it leaves the caller's dict as it was.
  auto values = py::cast<std::map<std::string, bool>>(keywords);
  uint32_t flags = start;
  if (auto all = values.find("all"); all != values.end()) {
    if (all->second) flags = 0;
    // Taken out whether true or false, because the keyword table has no "all" and the lookup below
    // would raise.
    values.erase(all);
  }
  for (const auto& [keyword, on] : values) {
    const uint32_t bit = flagBit(keyword, allowed);
    // With two spellings of one bit the later name decides: leafsonly=True with leavesonly=False
    // ends with the bit cleared, as "leafsonly" sorts first.
    flags = on ? (flags | bit) : (flags & ~bit);
  }
  return flags;
}

void defineListEnum(py::module_& module) {
  // `py::arithmetic` gives the members the integer operators, so that Python code can combine them
  // with `|`.
  py::enum_<QVListNodes_enum> enumeration(module, "qvListEnum", py::arithmetic(), "Enumeration for listNodes");
  enumeration.value("all", QV_LIST_NODES_NONE, "Default flag, returning a simple listing of the given node.")
      .value("none", QV_LIST_NODES_NONE, "Alias for qvPython.qvListEnum.all, no flags specified.")
      .value("recursive", QV_LIST_NODES_RECURSIVE, "Returns the nodes recursively.")
      .value("absolute", QV_LIST_NODES_ABSOLUTE, "Returns absolute paths.")
      .value("leavesonly", QV_LIST_NODES_LEAVESONLY,
             "Returns only nodes that are leaves, which means the they are at\nthe outermost level of the tree.")
      .value("leafsonly", QV_LIST_NODES_LEAVESONLY, "Alias for qvPython.qvListEnum.leavesonly, deprecated.")
      .value("settingsonly", QV_LIST_NODES_SETTINGSONLY, "Returns only nodes which are marked as setting.")
      .value("streamingonly", QV_LIST_NODES_STREAMINGONLY, "Returns only streaming nodes.")
      .value("subscribedonly", QV_LIST_NODES_SUBSCRIBEDONLY, "Returns only subscribed nodes.")
      .value("basechannel", QV_LIST_NODES_BASECHANNEL,
             "Returns only one instance of a node in case of multiple\nchannels.")
      .value("getonly", QV_LIST_NODES_GETONLY, "Returns only only nodes which can be used with the get command.")
      .value("excludestreaming", QV_LIST_NODES_EXCLUDESTREAMING, "Excludes streaming nodes.")
      .value("excludevectors", QV_LIST_NODES_EXCLUDEVECTORS, "Excludes vector nodes.");
  // The binding makes the two properties of every enumeration without a text for help() to show.
  const py::object properties = enumeration.attr("__dict__");
  // A class's `__dict__` is a read-only view, so the property objects found in it get their text
  // in place.
  properties["name"].attr("__doc__") = "The member's name; of two members with one value (all and none, leavesonly\n"
                                       "and leafsonly) the one defined first.";
  properties["value"].attr("__doc__") = "The member's flag bits as an int.";
}

}  // namespace vexal::python
