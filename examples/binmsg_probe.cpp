// Developer probe: gets, sets, lists, subscribes and polls against a data server over the binary
// message protocol, e.g. `binmsg_probe --port 8004 list /dev1234/demods/0`.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "connection/binmsg/BinmsgConnection.h"
#include "foundation/Exceptions.h"
#include "qvAPI.h"

namespace {

// Turns one command line into one operation on a fresh data server connection and prints the
// result. main separates the options from the command words, connects, and then picks a branch by
// the first word and the exact number of words. Reads go through get, which tries one value kind
// after another, and both timed commands share pollFor. Results go to standard output, while usage
// and errors go to standard error. The exit code is 0 on success, 1 for an exception and 2 for a
// command that is missing or does not match.
void usage() {
  std::cerr << "usage: binmsg_probe [--host H] [--port N] [--level L] COMMAND\n"
               "  get PATH               read a value (double, else complex, else bytes)\n"
               "  set PATH VALUE         write a double synchronously, print the acknowledged value\n"
               "  list PATH              list the nodes below PATH (absolute, recursive)\n"
               "  json PATH              list the nodes below PATH as JSON\n"
               "  subscribe PATH SECONDS subscribe, poll for SECONDS, unsubscribe\n"
               "  poll SECONDS           poll for SECONDS\n";
}

// The deadline is checked only between polls, so a run can pass it by the length of the last poll.
// With zero or negative seconds it polls nothing and prints zero totals.
void pollFor(vexal::BinmsgConnection& connection, double seconds) {
  // An event buffer has room for megabytes of data, so it lives on the heap and is reused for
  // every poll.
  auto event = std::make_unique<QVEvent>();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t events = 0;
  uint64_t values = 0;
  while (std::chrono::steady_clock::now() < end) {
    connection.poll(*event, 100);
    // Value type 0 means the poll's wait of 100 ms brought no event; going round again rechecks
    // the deadline.
    if (event->valueType == 0) continue;
    ++events;
    // One event can carry several values: an event with count 50 adds 1 to events and 50 to
    // values.
    values += event->count;
    std::cout << "event type " << event->valueType << " count " << event->count << " path " << event->path << "\n";
  }
  std::cout << events << " events, " << values << " values\n";
}

/// The shortest text that reads back as the same double.
std::string exact(double value) {
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
  // the conversion fits. to_chars writes no NUL, hence the string is built from the two pointers.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

/// Reads the node as a double, else as a complex value, else as bytes. Only a value of another kind
/// (the readers' plain `QVException`) moves on to the next reader; an API failure (server status,
/// time-out, missing node, lost connection) is the answer at once, and when every reader refuses the
/// value the first refusal is reported.
void get(vexal::BinmsgConnection& connection, const std::string& path) {
  std::exception_ptr first;
  const auto attempt = [&first](const auto& read) {
    try {
      read();
      return true;
    } catch (const vexal::QVAPIException&) {
      throw;
    } catch (const vexal::QVException&) {
      if (!first) first = std::current_exception();
      return false;
    }
  };
  if (attempt([&] { std::cout << exact(connection.getDoubleData(path)) << "\n"; })) return;
  if (attempt([&] {
        const auto value = connection.getComplexData(path);
        // A negative imaginary part brings its own minus sign, so only the others need a plus: 1
        // and -2 print as 1-2i, 1 and 2 as 1+2i. signbit also catches negative zero, which prints
        // as -0.
        std::cout << exact(value.real()) << (std::signbit(value.imag()) ? "" : "+") << exact(value.imag()) << "i\n";
      }))
    return;
  if (attempt([&] {
        const auto bytes = connection.getBinaryData(path);
        std::cout << std::string(bytes.begin(), bytes.end()) << "\n";
      }))
    return;
  // Reached only after all three attempts returned false, so first is set.
  std::rethrow_exception(first);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "localhost";
  uint16_t port = 8004;
  int level = 6;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options may stand before, between or after the command words, and the last of a repeated
    // option wins. An option name with no argument after it becomes a command word.
    if ((arg == "--host" || arg == "--port" || arg == "--level") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host")
        host = value;
      else if (arg == "--port")
        port = static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
      else
        level = std::atoi(value.c_str());
    } else {
      command.push_back(arg);
    }
  }
  if (command.empty()) {
    usage();
    return 2;
  }
  try {
    vexal::BinmsgConnection connection;
    // The connection is made before the verb is checked, so an unknown verb gets the usage text
    // only once connecting has succeeded.
    connection.connect(host, port, static_cast<QVAPIVersion_enum>(level));
    const std::string& verb = command[0];
    if (verb == "get" && command.size() == 2) {
      get(connection, command[1]);
    } else if (verb == "set" && command.size() == 3) {
      const auto acknowledged = connection.setDoubleData(command[1], std::strtod(command[2].c_str(), nullptr),
                                                         vexal::SetValueMode::synchronous);
      if (acknowledged)
        std::cout << exact(*acknowledged) << "\n";
      else
        std::cout << "(no acknowledged value)\n";
    } else if (verb == "list" && command.size() == 2) {
      for (const auto& entry : connection.listNodes(command[1], 3)) std::cout << entry << "\n";
    } else if (verb == "json" && command.size() == 2) {
      std::cout << connection.listNodesJson(command[1], 3) << "\n";
    } else if (verb == "subscribe" && command.size() == 3) {
      connection.subscribe(command[1], true);
      pollFor(connection, std::strtod(command[2].c_str(), nullptr));
      // Skipped when polling throws; the connection object is then destroyed as the exception
      // leaves the try block.
      connection.subscribe(command[1], false);
    } else if (verb == "poll" && command.size() == 2) {
      pollFor(connection, std::strtod(command[1].c_str(), nullptr));
    } else {
      usage();
      return 2;
    }
  } catch (const vexal::QVException& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
