/*
 * Reads one device's property record by name, or renders all of it as JSON. Numbers and flags have
 * one lookup, texts and lists another; each compares exact names in turn and ends in an empty
 * optional, so asking the wrong lookup for an existing name gives nothing. The JSON text is built
 * from a property tree, whose order of insertion becomes the order of the output.
 */
#include "discovery/CoreDiscoveryProperty.h"

#include <sstream>

#include <boost/algorithm/string/join.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace vexal {

namespace {

// Children with empty keys are what write_json prints as an array. If no entry is left, the node
// has neither children nor text and prints as "".
boost::property_tree::ptree listNode(const std::vector<std::string>& entries) {
  boost::property_tree::ptree list;
  for (const std::string& entry : entries) {
    if (!entry.empty()) {
      list.push_back({"", boost::property_tree::ptree(entry)});
    }
  }
  return list;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::int64_t> integerProperty(const CoreDiscoveryProperty& record, const std::string& name) {
  if (name == "timestamp") return record.timestamp;
  if (name == "serverport") return record.serverport;
  if (name == "apilevel") return record.apilevel;
  // Flags become 1 or 0 here, but "true" or "false" in the JSON text.
  if (name == "discoverable") return record.discoverable ? 1 : 0;
  if (name == "available") return record.available ? 1 : 0;
  if (name == "statusflags") return record.statusflags;
  if (name == "minclientrev") return record.minclientrev;
  if (name == "firmwarerev") return record.firmwarerev;
  if (name == "minserverrev") return record.minserverrev;
  return std::nullopt;
}

std::optional<std::string> stringProperty(const CoreDiscoveryProperty& record, const std::string& name) {
  if (name == "deviceid") return record.deviceid;
  if (name == "devicetype") return record.devicetype;
  if (name == "serveraddress") return record.serveraddress;
  // Empty entries are kept here, so "A", "" and "B" give two line feeds in a row, while listNode
  // drops them. An empty list gives an empty text, which still counts as found.
  if (name == "interfaces") return boost::algorithm::join(record.interfaces, "\n");
  if (name == "connected") return record.connected;
  if (name == "owner") return record.owner;
  if (name == "status") return record.status;
  if (name == "options") return boost::algorithm::join(record.options, "\n");
  if (name == "serverversion") return record.serverversion;
  return std::nullopt;
}

std::string discoveryPropertyJson(const CoreDiscoveryProperty& record) {
  boost::property_tree::ptree tree;
  // push_back appends the key as it stands, whereas ptree::put would split it into a path at dots.
  const auto put = [&tree](const char* key, const std::string& value) {
    tree.push_back({key, boost::property_tree::ptree(value)});
  };
  put("timestamp", std::to_string(record.timestamp));
  put("deviceid", record.deviceid);
  put("devicetype", record.devicetype);
  put("serveraddress", record.serveraddress);
  put("serverport", std::to_string(record.serverport));
  put("apilevel", std::to_string(record.apilevel));
  put("serverversion", record.serverversion);
  put("minclientrev", std::to_string(record.minclientrev));
  put("discoverable", flag(record.discoverable));
  tree.push_back({"interfaces", listNode(record.interfaces)});
  put("connected", record.connected);
  put("available", flag(record.available));
  put("owner", record.owner);
  put("status", record.status);
  put("statusflags", std::to_string(record.statusflags));
  tree.push_back({"options", listNode(record.options)});
  put("firmwarerev", std::to_string(record.firmwarerev));
  put("minserverrev", std::to_string(record.minserverrev));
  std::ostringstream text;
  // The last argument turns on indentation. Values are written in quotes, so port 8004 appears as
  // "8004".
  boost::property_tree::write_json(text, tree, true);
  return text.str();
}

}  // namespace vexal
