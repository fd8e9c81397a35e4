/*
 * Turns discovery requests into JSON text and received datagrams back into answers. On the way
 * out, toJson writes the header members first, then one filter array for each content bit that is
 * set. On the way in, readDiscoveryDatagram repairs raw line feeds, parses the text, and drops the
 * message unless its kind is answer and its id equals the caller's request id. No state is kept
 * between calls.
 */
#include "discovery/DiscoveryDatagrams.h"

#include <exception>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>

#include "discovery/detail/DiscoveryJson.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

std::string_view kindText(DiscoveryMessageKind kind) {
  switch (kind) {
  case DiscoveryMessageKind::request: return "qv-discovery-request";
  case DiscoveryMessageKind::answer: return "qv-discovery-answer";
  case DiscoveryMessageKind::identify: return "qv-discovery-identify";
  case DiscoveryMessageKind::none: break;
  }
  return "";
}

boost::json::array filterArray(const std::vector<std::string>& filter) {
  boost::json::array array;
  for (const std::string& entry : filter) {
    // Empty entries are left out, so a filter of "" and "dev1" gives ["dev1"], and a filter of
    // only empty entries gives the same [] as no filter.
    if (!entry.empty()) {
      array.emplace_back(entry);
    }
  }
  return array;
}

void logParseError(std::string_view message) { VEXAL_LOG(error) << "Error parsing discovery JSON: " << message; }

}  // namespace

void DiscoveryRequest::writeHeader(boost::json::object& message) const {
  message["request"] = kindText(kind);
  // Version numbers travel as JSON strings: 3 is written as "3".
  message["version"] = std::to_string(version);
  message["id"] = id;
  if (minDiscoveryVersion != 0) {
    message["minDiscoveryVersion"] = std::to_string(minDiscoveryVersion);
  }
}

std::string DiscoveryRequest::toJson() const {
  boost::json::object message;
  writeHeader(message);
  // The content bit alone decides whether a member appears. The default content 2 with no filters
  // writes "servers":[] and no "devices".
  if ((content & DiscoveryContent::devices) != 0) {
    message["devices"] = filterArray(deviceFilter);
  }
  if ((content & DiscoveryContent::servers) != 0) {
    message["servers"] = filterArray(serverFilter);
  }
  return boost::json::serialize(message);
}

std::string escapeNewlinesInStrings(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('"', at);
    // With no quote left, open + 1 would wrap from npos to 0 and find a quote that was already
    // handled, so the second search is skipped.
    const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    repaired.append(text.substr(at, open - at));
    for (std::size_t i = open; i <= close; ++i) {
      if (text[i] == '\n') {
        repaired += "\\n";
      } else {
        repaired += text[i];
      }
    }
    at = close + 1;
  }
  // Copies the tail after the last closed pair, an unpaired quote included. Here at is at most
  // text.size(), so substr cannot throw.
  repaired.append(text.substr(at));
  return repaired;
}

std::optional<ReceivedAnswer> readDiscoveryDatagram(std::string_view text, std::string_view senderAddress,
                                                    std::string_view requestId) {
  try {
    boost::json::parse_options options;
    options.max_depth = 32;
    boost::system::error_code error;
    const boost::json::value parsed =
        boost::json::parse(escapeNewlinesInStrings(text), error, boost::json::storage_ptr(), options);
    // Malformed text and nesting beyond 32 levels are reported through error, not by an exception.
    if (error) {
      logParseError(error.message());
      return std::nullopt;
    }
    if (!parsed.is_object()) {
      logParseError("not an object");
      return std::nullopt;
    }
    const boost::json::object& message = parsed.get_object();
    DiscoveryAnswer header;
    // The header is read on its own first, so messages of other kinds leave before the full answer
    // is built.
    detail::parseDiscoveryHeader(message, header);
    if (header.kind != DiscoveryMessageKind::answer) {
      return std::nullopt;
    }
    ReceivedAnswer received{detail::parseDiscoveryAnswer(message),
                            header.origin.empty() ? std::string(senderAddress) : header.origin};
    if (received.answer.id != requestId) {
      return std::nullopt;
    }
    // A version mismatch is only logged; the answer is returned either way.
    if (received.answer.version < kDiscoveryVersion) {
      VEXAL_LOG(debug) << "Discovery answer sent by an outdated server";
    } else if (received.answer.version > kDiscoveryVersion) {
      VEXAL_LOG(debug) << "Discovery answer sent by a newer server. Please upgrade client.";
    }
    return received;
  } catch (const std::exception& e) {
    logParseError(e.what());
    return std::nullopt;
  }
}

}  // namespace vexal
