#include "session/NodeKind.h"

#include <type_traits>

#include "nodes/CoreNodeVisitor.h"
#include "nodes/NodeValueTypes.h"
#include "nodes/qvData.h"

namespace vexal {

namespace {

/// Whether a node of container type T takes events of the value type: the node factory makes that
/// container for it (the waveform vector node is a vector data node), or it is one of the type's own
/// codes, which also name the kinds the factory leaves out (module waves, time-stamped byte arrays).
template <class T>
constexpr bool takesValueType(uint32_t valueType) {
  if (valueType == QV_VALUE_TYPE_NONE) return false;
  if (valueType == reportedValueType<T>(true) || valueType == reportedValueType<T>(false)) return true;
  bool made = false;
#define VEXAL_MADE_FOR(code, Made, streaming)                                                                          \
  made = made || (valueType == code && std::is_base_of_v<qvData<T>, qvData<Made>>);
  VEXAL_NODE_VALUE_TYPES(VEXAL_MADE_FOR)
#undef VEXAL_MADE_FOR
  return made;
}

/// Asks `question.template operator()<T>()` of the container type T of the visited node; the null
/// node answers false.
template <class Question>
class TypeQuestion final : public ForwardingNodeVisitor<TypeQuestion<Question>> {
 public:
  explicit TypeQuestion(Question question) : question_(question) {}

  template <class T>
  void visitData(const qvData<T>&) {
    answer = question_.template operator()<T>();
  }
  void visitNone(const qvNodeNone&) {}

  bool answer = false;

 private:
  Question question_;
};

template <class Question>
bool ask(const qvNode& node, Question question) {
  TypeQuestion<Question> visitor(question);
  node.accept(visitor);
  return visitor.answer;
}

}  // namespace

bool isDemodSampleNode(const qvNode& node) {
  return ask(node, []<class T>() { return std::is_same_v<T, CoreDemodSample>; });
}

bool isVectorDataNode(const qvNode& node) {
  return ask(node, []<class T>() { return std::is_base_of_v<CoreVectorData, T>; });
}

bool nodeTakesValueType(const qvNode& node, uint32_t valueType) {
  return ask(node, [valueType]<class T>() { return takesValueType<T>(valueType); });
}

}  // namespace vexal
