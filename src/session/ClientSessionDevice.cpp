// Client session: single samples, listing, subscriptions, device commands and program upload.
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/utilities/MemoryImageFile.h"
#include "foundation/utilities/PathUtil.h"
#include "nodes/records/RecordFields.h"
#include "session/ClientSession.h"

namespace vexal {

// Shared body of the three typed getters below: the caller's log code, C struct and value type
// must belong together, since the connection fills the raw struct and fromCSample converts it to
// the returned type.
template <class Sample, class CSample>
Sample ClientSession::readSample(uint32_t code, const NodePath& path, uint16_t valueType) {
  log_.logPath(code, path);
  // Only the demod getter is checked here, and before the connection is used; DIO and aux-in paths
  // go through unchecked. The call is already logged when this throws.
  if (code == LOG_GET_DEMOD && !containsDemodsLevel(path.str()))
    VEXAL_THROW(QVAPIException("getSample is only supported for demod samples."));
  CSample buffer;
  // Bytes the connection leaves unwritten reach the conversion as zero instead of stack garbage.
  std::memset(&buffer, 0, sizeof buffer);
  connection_->getSample(path, &buffer, sizeof buffer, valueType);
  return fromCSample<Sample>(buffer);
}

CoreDemodSample ClientSession::getSample(const NodePath& path) {
  return readSample<CoreDemodSample, QVDemodSample>(LOG_GET_DEMOD, path, QV_VALUE_TYPE_DEMOD_SAMPLE);
}

CoreDioSample ClientSession::getDIO(const NodePath& path) {
  return readSample<CoreDioSample, QVDIOSample>(LOG_GET_DIO, path, QV_VALUE_TYPE_DIO_SAMPLE);
}

CoreAuxInSample ClientSession::getAuxInSample(const NodePath& path) {
  return readSample<CoreAuxInSample, QVAuxInSample>(LOG_GET_AUXIN, path, QV_VALUE_TYPE_AUXIN_SAMPLE);
}

// Returns no value: the data comes back as an event, to be picked up by a later poll.
void ClientSession::getAsEvent(const NodePath& path) {
  log_.logPath(LOG_GET_AS_EVENT, path);
  connection_->getValueAsPollData(path);
}

// The tag identifies the request; the reply that polling collects goes to the request tracker, not
// into the path's node.
bool ClientSession::asyncGetAsEvent(const NodePath& path, uint32_t tag) {
  log_.logPath(LOG_GET_AS_EVENT, path);
  return connection_->asyncGetValueAsPollData(path, tag);
}

std::vector<std::string> ClientSession::listNodes(const std::string& path, uint32_t flags) {
  log_.logPathFlags(LOG_LISTNODES, path, flags);
  return connection_->listNodes(path, flags);
}

std::string ClientSession::listNodesJSON(const std::string& path, uint32_t flags) {
  log_.logPathFlags(LOG_LISTNODES, path, flags);
  return connection_->listNodesJson(path, flags);
}

void ClientSession::sync() {
  log_.logCommand(LOG_SYNC);
  connection_->sync();
}

void ClientSession::echoDevice(const std::string& deviceId) {
  log_.logPath(LOG_ECHO_DEVICE, deviceId);
  connection_->echoDevice(deviceId);
}

// Without a connection this returns silently, before logging, so the caller sees no error. The
// parameters are passed on but left out of the log entry.
void ClientSession::connectDevice(const std::string& serial, const std::string& interface,
                                  const std::string& parameters) {
  if (!connection_->isConnected()) return;
  log_.logText(LOG_CONNECT_DEVICE, serial, interface);
  connection_->connectDevice(serial, interface, parameters);
}

void ClientSession::disconnectDevice(const std::string& deviceId) {
  if (!connection_->isConnected()) return;
  log_.logPath(LOG_DISCONNECT_DEVICE, deviceId);
  connection_->disconnectDevice(deviceId);
}

void ClientSession::updateDevices() {
  if (!connection_->isConnected()) return;
  log_.logCommand(LOG_UPDATE);
  connection_->updateDevices();
}

void ClientSession::subscribe(const NodePath& path) {
  log_.logPath(LOG_SUBSCRIBE, path);
  connection_->subscribe(path, true);
}

// Shares the connection's subscribe call, with false to end the subscription.
void ClientSession::unsubscribe(const NodePath& path) {
  log_.logPath(LOG_UNSUBSCRIBE, path);
  connection_->subscribe(path, false);
}

// Logged under the same code as the blocking form, without the tag.
void ClientSession::asyncSubscribe(const NodePath& path, uint32_t tag) {
  log_.logPath(LOG_SUBSCRIBE, path);
  connection_->asyncSubscribe(path, true, tag);
}

void ClientSession::asyncUnsubscribe(const NodePath& path, uint32_t tag) {
  log_.logPath(LOG_UNSUBSCRIBE, path);
  connection_->asyncSubscribe(path, false, tag);
}

// Parses the file, compares its size with the device's RAM and only then writes, so a bad or
// oversized program throws before anything is uploaded.
void ClientSession::programRt(const std::string& deviceId, const std::string& fileName) {
  // Upper limit for the parsed image: 65535 bytes, one short of 64 KiB.
  constexpr int32_t kImageBytes = 0xFFFF;
  std::vector<uint8_t> image(kImageBytes, 0);
  int32_t size = 0;
  const int32_t code = parseMemFile(fileName.c_str(), image.data(), kImageBytes, &size);
  if (code != QV_SUCCESS) {
    std::string reason = "Unknown file error.";
    if (code == QV_ERROR_COMMAND)
      reason = "Syntax error in file.";
    else if (code == QV_ERROR_LENGTH)
      reason = "Too long file.";
    else if (code == QV_ERROR_FILE)
      reason = "IO error.";
    VEXAL_THROW(QVException("Can't read mem file " + fileName + ". " + reason));
  }
  // One node serves both ways: read as an integer it yields the available RAM, written as bytes it
  // takes the program.
  const NodePath path("/" + deviceId + "/cpus/0/program");
  log_.logPath(LOG_GET_INT, path);
  const int64_t ram = connection_->getIntegerData(path);
  // An exact fit passes: with 32768 bytes of RAM, a size of 32768 is uploaded and 32769 throws.
  if (ram < size) {
    VEXAL_THROW(QVException("Program is too large. Available RAM size " + std::to_string(ram) + "bytes, needed " +
                            std::to_string(size) + "bytes."));
  }
  // Cuts the zero-filled buffer to the parsed size; otherwise a 1200-byte program would be logged
  // and sent as 65535 bytes.
  image.resize(static_cast<size_t>(size));
  log_.logText(LOG_SET_BYTE, path, std::string(image.begin(), image.end()));
  setByteImpl(path, image, SetValueMode::normal);
}

}  // namespace vexal
