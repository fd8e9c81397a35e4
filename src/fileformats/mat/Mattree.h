// The tree of named fields and numbered cells through which node paths become nested structures.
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

/// A tree shaped like a MATLAB struct: every node has named fields, every field holds cells (the
/// elements of a struct array, numbered from 0), every cell is again a node, and a node can hold one
/// value of type T (a shared or an owning pointer to node data).
///
/// Nodes are created on first access; the cell an access asked for stays pending until it receives
/// a value or a field, and reading a pending node is an error, so a tree read back holds only the
/// branches that were filled. Cells are held through pointers, so references returned by
/// `walkBranch` and the call operator stay valid while their field is not replaced or shrunk.
template <typename T>
class mattree {
 public:
  /// One step of a branch path: a field name and the cell index within that field.
  struct keyind {
    std::string key;
    uint64_t index = 0;
    bool operator==(const keyind&) const = default;
  };

  mattree() : name_("root") {}
  mattree(const mattree&) = delete;
  mattree& operator=(const mattree&) = delete;

  /// The node that the steps lead to from this one, creating what is missing.
  mattree& walkBranch(const std::deque<keyind>& steps) {
    mattree* node = this;
    for (const keyind& step : steps) node = &(*node)(step.key, step.index);
    return *node;
  }

  /// Cell `index` of field `key`, creating the field or the missing cells; only the cell asked for
  /// is marked pending.
  mattree& operator()(const std::string& key, uint64_t index) {
    auto& cells = fields_[key];
    if (cells.empty()) {
      addField(key, index + 1);
    } else if (cells.size() > index) {
      return *cells[index];
    } else {
      resizeField(key, index + 1);
    }
    mattree& cell = *fields_[key][index];
    cell.pending_ = true;
    return cell;
  }

  /// Gives field `key` exactly `count` new empty cells, replacing (with a warning) any it had.
  void addField(const std::string& key, uint64_t count) {
    confirm();
    auto& cells = fields_[key];
    if (!cells.empty()) {
      VEXAL_LOG(warning) << "MATTree: Field " << key << " did already exist and was replaced by the new structure.";
      cells.clear();
    }
    resizeField(key, count);
  }

  /// Sets the cell count of field `key`, keeping the cells that fit and appending new empty ones.
  void resizeField(const std::string& key, uint64_t count) {
    auto& cells = fields_[key];
    if (count < cells.size()) cells.resize(count);
    while (cells.size() < count) cells.push_back(std::unique_ptr<mattree>(new mattree(key, this)));
  }

  /// One (field name, cell count) pair per field, in ascending byte order of the names.
  std::vector<std::pair<std::string, uint64_t>> children() const {
    throwIfPending();
    std::vector<std::pair<std::string, uint64_t>> result;
    result.reserve(fields_.size());
    for (const auto& [key, cells] : fields_) result.emplace_back(key, cells.size());
    return result;
  }

  /// The value; a node without one, or whose node data holds no chunk, is an empty field.
  const T& get_value() const {
    throwIfPending();
    if (!value_ || value_->empty()) VEXAL_THROW(QVException("Empty field. Tried to read from an empty field."));
    return value_;
  }

  /// Stores `value` in place of the previous one and confirms this node and its pending ancestors.
  void set_value(T value) {
    confirm();
    value_ = std::move(value);
  }

  /// The value as stored, empty when none was set; for readers that treat an empty field as a
  /// result of its own.
  const T& value() const noexcept { return value_; }
  const std::string& name() const noexcept { return name_; }
  bool pending() const noexcept { return pending_; }
  const mattree* parent() const noexcept { return parent_; }

 private:
  mattree(std::string name, mattree* parent) : name_(std::move(name)), parent_(parent) {}

  void confirm() {
    for (mattree* node = this; node != nullptr && node->pending_; node = node->parent_) node->pending_ = false;
  }

  void throwIfPending() const {
    if (pending_) VEXAL_THROW(QVException("Field does not exist. Access to a non-existent branch of the tree."));
  }

  std::string name_;
  std::map<std::string, std::vector<std::unique_ptr<mattree>>> fields_;
  T value_{};
  bool pending_ = false;
  mattree* parent_ = nullptr;
};

}  // namespace vexal
