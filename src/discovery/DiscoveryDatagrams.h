// Discovery datagrams as text: the newline repair and the reading of one received datagram.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/DiscoveryRecords.h"

namespace vexal {

/// Largest part of an incoming datagram that is read; longer datagrams arrive cut to this size.
constexpr std::size_t kDiscoveryDatagramCapacity = 4096;

/// Repairs servers that put raw line feeds into JSON strings: inside every run of a double quote,
/// non-quote characters and a double quote (found left to right, without overlap) each line feed
/// becomes backslash and "n". Other text is copied unchanged.
std::string escapeNewlinesInStrings(std::string_view text);

/// A kept answer with the address under which its server is to be reached.
struct ReceivedAnswer {
  DiscoveryAnswer answer;
  std::string address;  // "origin" when given, else the datagram's source address
};

/// Reads one received datagram (whose first byte is "{"): repair, strict parse (depth 32), header.
/// Gives the answer when it is of kind answer and carries `requestId` byte for byte. Messages of
/// other kinds and answers to other requests give nothing silently; a datagram that does not parse
/// as a JSON object is logged at error severity and gives nothing. Never throws for any input.
std::optional<ReceivedAnswer> readDiscoveryDatagram(std::string_view text, std::string_view senderAddress,
                                                    std::string_view requestId);

}  // namespace vexal
