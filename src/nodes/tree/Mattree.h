// A tree shaped like a MATLAB struct: named fields of numbered cells, each cell a node that may hold a value.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

/// A node of a field and cell tree: fields by name (in byte order), each with cells that are nodes again,
/// and a value of type `T` (a pointer to node data, shared or owned).
///
/// Walking to a place that does not exist creates it and marks the new end node pending until it receives
/// a value or a field; reading a pending node is an error, so a tree read back holds only filled branches.
/// Cells are owned one by one, so nodes keep their address while their field grows.
///
/// The MAT writer turns such a tree into nested structs and the Python binding into nested dictionaries;
/// the tree itself knows neither.
template <typename T>
class mattree {
 public:
  /// One step of a branch path: a field name and a cell index in it.
  struct keyind {
    std::string key;
    uint64_t index = 0;
  };

  mattree() : name_("root") {}
  mattree(const mattree&) = delete;
  mattree& operator=(const mattree&) = delete;

  /// The node at the end of `steps`, creating whatever is missing on the way.
  mattree& walkBranch(const std::deque<keyind>& steps) {
    mattree* node = this;
    for (const keyind& step : steps) node = &(*node)(step.key, step.index);
    return *node;
  }

  /// Cell `index` of field `key`, created (and marked pending) when the field is shorter.
  mattree& operator()(const std::string& key, uint64_t index) {
    const auto field = fields_.find(key);
    if (field != fields_.end() && field->second.size() > index) return *field->second[index];
    if (field == fields_.end() || field->second.empty())
      addField(key, index + 1);
    else
      resizeField(key, index + 1);
    mattree& cell = *fields_[key][index];
    cell.pending_ = true;
    return cell;
  }

  /// Cell `index` of field `key`, which must exist; for readers, which never create.
  const mattree& operator()(const std::string& key, uint64_t index) const { return *fields_.at(key).at(index); }

  /// Gives field `key` exactly `count` new empty cells, replacing (with a warning) cells it had.
  void addField(const std::string& key, uint64_t count) {
    confirm();
    auto& cells = fields_[key];
    if (!cells.empty()) {
      VEXAL_LOG(warning) << "MATTree: Field " << key << " did already exist and was replaced by the new structure.";
      cells.clear();
    }
    appendCells(key, cells, count);
  }

  /// Sets the cell count of field `key`, keeping the cells that fit.
  void resizeField(const std::string& key, uint64_t count) {
    auto& cells = fields_[key];
    if (count < cells.size())
      cells.resize(count);
    else
      appendCells(key, cells, count);
  }

  /// (field name, cell count) of every field, in byte order of the names.
  std::vector<std::pair<std::string, uint64_t>> children() const {
    checkNotPending();
    std::vector<std::pair<std::string, uint64_t>> result;
    result.reserve(fields_.size());
    for (const auto& [key, cells] : fields_) result.emplace_back(key, cells.size());
    return result;
  }

  /// The value; an error when there is none or when the node data it points to hold no chunk.
  const T& get_value() const {
    checkNotPending();
    if (!value_ || value_->chunkCount() == 0)
      VEXAL_THROW(QVException("Empty field. Tried to read from an empty field."));
    return value_;
  }

  /// Stores `value` in place of the previous one and confirms the node and its pending ancestors.
  void set_value(T value) {
    confirm();
    value_ = std::move(value);
  }

  /// The value as stored, without the checks of `get_value`.
  const T& value() const { return value_; }
  const std::string& name() const { return name_; }
  bool pending() const { return pending_; }

 private:
  mattree(std::string name, mattree* parent) : name_(std::move(name)), parent_(parent) {}

  void appendCells(const std::string& key, std::vector<std::unique_ptr<mattree>>& cells, uint64_t count) {
    cells.reserve(count);
    while (cells.size() < count) cells.push_back(std::unique_ptr<mattree>(new mattree(key, this)));
  }

  // A node stops being pending when it gets content; so do the pending ancestors that lead to it.
  void confirm() {
    for (mattree* node = this; node && node->pending_; node = node->parent_) node->pending_ = false;
  }

  void checkNotPending() const {
    if (pending_) VEXAL_THROW(QVException("Field does not exist. Access to a non-existent branch of the tree."));
  }

  std::string name_;
  std::map<std::string, std::vector<std::unique_ptr<mattree>>> fields_;
  T value_{};
  bool pending_ = false;
  mattree* parent_ = nullptr;
};

}  // namespace vexal
