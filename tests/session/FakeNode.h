// A recording node for polling tests: keeps the time stamps of appended events and what the session set.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvData.h"
#include "nodes/qvNode.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"

namespace vexal::test {

/// Bytes per record of the event value types the fake node understands.
inline size_t recordStride(uint32_t valueType) {
  switch (valueType) {
  case QV_VALUE_TYPE_DEMOD_SAMPLE: return CoreDemodSample::kEventStride;
  case QV_VALUE_TYPE_ASYNC_REPLY: return CoreAsyncReply::kEventStride;
  default: return 8;
  }
}

/// Stands for the node of an event's value type, recording what the session does with it. It derives
/// from a real container only so that operations the session never calls keep a body.
/// Every event carries `count` records whose first field is an unsigned 64-bit time stamp: 64-byte
/// demodulator samples (the wire layout), 24-byte reply records, 8-byte words for plain values. A
/// vector event (67) holds a sample only when its first word is 1, so that a vector can arrive "in
/// two parts".
class FakeNode final : public qvData<CoreDouble> {
 public:
  enum class Kind { demod, plain, vector, reply };

  explicit FakeNode(Kind kind) : qvData<CoreDouble>(kind != Kind::plain), kind_(kind) {}

  static std::unique_ptr<qvNode> forEvent(const QVEvent& event, QVAPIVersion_enum) {
    switch (event.valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return std::make_unique<FakeNode>(Kind::demod);
    case QV_VALUE_TYPE_VECTOR_DATA: return std::make_unique<FakeNode>(Kind::vector);
    case QV_VALUE_TYPE_ASYNC_REPLY: return std::make_unique<FakeNode>(Kind::reply);
    case QV_VALUE_TYPE_DOUBLE_DATA:
    case QV_VALUE_TYPE_INTEGER_DATA:
    case QV_VALUE_TYPE_COMPLEX_DATA: return std::make_unique<FakeNode>(Kind::plain);
    default: VEXAL_THROW(QVException("unknown value type"));
    }
  }

  std::vector<std::vector<uint64_t>> recorded;
  bool fill = false, throwOnLoss = false, detect = false;

  void accept(CoreNodeVisitor& visitor) const override {
    static const qvData<CoreDemodSample> demod(true);
    static const qvData<CoreDouble> plain(false);
    static const qvData<CoreVectorData> vector(true);
    static const qvData<CoreAsyncReply> reply(true);
    switch (kind_) {
    case Kind::demod: return visitor.visit(demod);
    case Kind::plain: return visitor.visit(plain);
    case Kind::vector: return visitor.visit(vector);
    case Kind::reply: return visitor.visit(reply);
    }
  }
  std::shared_ptr<qvNode> cloneEmpty() const override { return std::make_shared<FakeNode>(kind_); }
  bool empty() const override { return recorded.empty(); }
  bool allChunksEmpty() const override {
    for (const auto& chunk : recorded)
      if (!chunk.empty()) return false;
    return true;
  }
  void appendData(const EventPayload& payload) override {
    if (recorded.empty() && kind_ == Kind::vector) recorded.emplace_back();  // as vector nodes do after a move
    if (recorded.empty()) VEXAL_THROW(QVException("no chunk"));
    setPath(std::string(payload.path()));
    const QVEvent& event = payload.event();
    uint64_t word = 0;
    if (kind_ == Kind::vector) {
      std::memcpy(&word, event.data, 8);
      if (word == 1) recorded.back().push_back(1);
      return;
    }
    const size_t stride = recordStride(event.valueType);
    for (uint32_t i = 0; i < event.count; ++i) {
      std::memcpy(&word, event.data + i * stride, 8);
      recorded.back().push_back(word);
    }
  }
  uint64_t chunkCount() const override { return recorded.size(); }
  void resizeChunks(uint64_t count) override {
    while (recorded.size() < count) recorded.emplace_back();
    while (recorded.size() > count) recorded.erase(recorded.begin());
  }
  void setThrowOnLoss(bool value) override { throwOnLoss = value; }
  void setDetectLoss(bool value) override { detect = value; }
  void setFillHoles(bool value) override { fill = value; }
  void copyTo(qvNode& target, uint64_t) const override { static_cast<FakeNode&>(target).recorded = recorded; }
  bool alignToTimestamp(uint64_t& timestamp) override {
    if (kind_ != Kind::demod || recorded.empty()) return true;
    auto& last = recorded.back();
    if (last.empty()) return false;
    if (last.front() > timestamp) {
      timestamp = last.front();
      return false;
    }
    std::erase_if(last, [timestamp](uint64_t t) { return t < timestamp; });
    return !last.empty();
  }
  MovedNode moveToNewNode() override {
    auto moved = std::make_unique<FakeNode>(kind_);
    moved->setPath(path());
    moved->setTimeBase(timeBase());
    moved->setEquisampled(equisampled());
    moved->fill = fill;
    moved->throwOnLoss = throwOnLoss;
    moved->detect = detect;
    moved->recorded.swap(recorded);
    return MovedNode{std::move(moved), kind_ != Kind::vector};
  }
  void setLastTimestamp(uint64_t timestamp) override {
    if (recorded.empty()) VEXAL_THROW(QVException("no chunk"));
    if (recorded.back().empty())
      recorded.back().push_back(timestamp);
    else
      recorded.back().back() = timestamp;
  }
  uint64_t lastChunkTimestamp() const override {
    return recorded.empty() || recorded.back().empty() ? 0 : recorded.back().back();
  }

  /// Every time stamp of every chunk, in order.
  std::vector<uint64_t> timestamps() const {
    std::vector<uint64_t> all;
    for (const auto& chunk : recorded) all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
  }

 private:
  Kind kind_;
};

/// An event for the fake connection's queue: value type, path and the time stamps of its records.
inline std::function<void(QVEvent&)> event(uint32_t valueType, const std::string& path,
                                           std::vector<uint64_t> timestamps) {
  return [=](QVEvent& e) {
    e.valueType = valueType;
    e.count = static_cast<uint32_t>(timestamps.size());
    std::strncpy(e.path, path.c_str(), sizeof e.path - 1);
    const size_t stride = recordStride(valueType);
    for (size_t i = 0; i < timestamps.size(); ++i) std::memcpy(e.data + i * stride, &timestamps[i], 8);
  };
}

/// A value-type-50 event of reply records (command, result code, tag).
struct ReplyRecord {
  uint16_t command;
  uint16_t result;
  uint32_t tag;
};
inline std::function<void(QVEvent&)> replies(const std::string& path, std::vector<ReplyRecord> records) {
  return [=](QVEvent& e) {
    e.valueType = QV_VALUE_TYPE_ASYNC_REPLY;
    e.count = static_cast<uint32_t>(records.size());
    std::strncpy(e.path, path.c_str(), sizeof e.path - 1);
    for (size_t i = 0; i < records.size(); ++i) {
      uint8_t* p = e.data + i * 24;
      const uint64_t timestamp = 100 + i;
      std::memcpy(p, &timestamp, 8);
      std::memset(p + 8, 0, 8);
      std::memcpy(p + 16, &records[i].command, 2);
      std::memcpy(p + 18, &records[i].result, 2);
      std::memcpy(p + 20, &records[i].tag, 4);
    }
  };
}

}  // namespace vexal::test
