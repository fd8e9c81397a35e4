// The text values of a node that are no UTF-8.
#include "python/NodeTexts.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/Utf8Text.h"
#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvData.h"
#include "python/ValueHelpers.h"
#include "python/VectorToPython.h"

namespace vexal::python {

namespace {

// Searches a node for its first text value that is no UTF-8, then raises an error or writes a log
// warning about it. The search is a visitor that walks the samples of the node's chunks, and
// `checkTexts` picks the outcome by the number of nodes. The nodes themselves are left unchanged.
constexpr uint32_t kAsciizElementType = 6;

/// Looks through the text values of a node as its conversion reads them: byte arrays and "asciiz" vectors.
class StrayTextFinder final : public ForwardingNodeVisitor<StrayTextFinder> {
 public:
  // The whole search runs here; `take` then moves the finding out, so it is meant to be called
  // once.
  explicit StrayTextFinder(const qvNode& node) { node.accept(*this); }
  std::optional<StrayText> take() { return std::move(found_); }

 private:
  friend class ForwardingNodeVisitor<StrayTextFinder>;

  template <typename T>
  void visitData(const qvData<T>& node) {
    // Nodes of numbers hold no text: their samples are not looked at.
    constexpr bool holdsText =
        std::is_same_v<T, std::string> || std::is_same_v<T, CoreString> || std::is_base_of_v<CoreVectorData, T>;
    if constexpr (holdsText)
      for (const auto& chunk : node.chunks())
        for (const T& sample : chunk->samples) {
          // Ends the walk at the first finding, which a later stray text would otherwise
          // overwrite.
          if (found_) return;
          if constexpr (std::is_same_v<T, std::string>) {
            check(sample);
          } else if constexpr (std::is_same_v<T, CoreString>) {
            check(sample.value);
          } else if constexpr (std::is_base_of_v<CoreVectorData, T>) {
            // The element type belongs to the sample, not to `T`, so it can only be tested at run
            // time.
            if (sample.elementType == kAsciizElementType)
              check(asciizText(sample.data()->data(), sample.data()->size()));
          }
        }
  }
  void visitNone(const qvNodeNone&) {}

  void check(std::string_view text) {
    // The offset counts bytes from 0: "ab" followed by a stray byte gives 2.
    const std::size_t offset = firstInvalidUtf8(text);
    if (offset != std::string_view::npos) found_ = StrayText{std::string(text), offset};
  }

  std::optional<StrayText> found_;
};

// The path is escaped too, so that it brings no stray bytes into the message.
std::string valueWhat(const qvNode& node) { return "value of '" + escapeInvalidUtf8(node.path()) + "'"; }

}  // namespace

std::optional<StrayText> firstStrayText(const qvNode& node) { return StrayTextFinder(node).take(); }

void requireUtf8Values(const qvNode& node) {
  if (const auto stray = firstStrayText(node))
    throw std::runtime_error(noUtf8Text(valueWhat(node), stray->text, stray->offset));
}

void noteEscapedValues(const qvNode& node) {
  const auto stray = firstStrayText(node);
  if (!stray) return;
  VEXAL_LOG(warning) << noUtf8Text(valueWhat(node), stray->text, stray->offset)
                     << " Its bytes that are no UTF-8 come escaped.";
}

void checkTexts(const std::vector<std::unique_ptr<qvNode>>& nodes) {
  // What counts is the number of nodes answered; an empty list passes through the loop without
  // effect.
  if (nodes.size() == 1) return requireUtf8Values(*nodes.front());
  for (const auto& node : nodes) noteEscapedValues(*node);
}

}  // namespace vexal::python
