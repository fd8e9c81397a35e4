// Value-type codes of the node data types.
#include "modules/framework/CoreNodeTypeVisitor.h"

#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal::detail {

QVValueType_enum CoreNodeTypeVisitor::of(const qvNode& node) {
  CoreNodeTypeVisitor visitor;
  node.accept(visitor);
  return visitor.type;
}

void CoreNodeTypeVisitor::byStreaming(const qvNode& node, QVValueType_enum streaming, QVValueType_enum plain) {
  type = node.streaming() ? streaming : plain;
}

void CoreNodeTypeVisitor::visit(const qvData<FenwyDemodulatorVectorData>&) { type = QV_VALUE_TYPE_NONE; }
void CoreNodeTypeVisitor::visit(const qvData<FenwyScopeVectorData>&) { type = QV_VALUE_TYPE_NONE; }
void CoreNodeTypeVisitor::visit(const qvData<FenwyResultLoggerVectorData>&) { type = QV_VALUE_TYPE_NONE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreTriggerSample>&) { type = QV_VALUE_TYPE_TRIGGER_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreCounterSample>&) { type = QV_VALUE_TYPE_COUNTER_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreImpedanceSample>&) { type = QV_VALUE_TYPE_IMPEDANCE_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreVectorData>&) { type = QV_VALUE_TYPE_VECTOR_DATA; }
void CoreNodeTypeVisitor::visit(const qvData<CoreAsyncReply>&) { type = QV_VALUE_TYPE_ASYNC_REPLY; }
void CoreNodeTypeVisitor::visit(const qvData<CoreAdvisorWave>&) { type = QV_VALUE_TYPE_ADVISOR_WAVE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreSpectrumWave>&) { type = QV_VALUE_TYPE_SPECTRUM_WAVE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreSweeperWave>&) { type = QV_VALUE_TYPE_SWEEPER_WAVE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreTreeChange>& node) {
  byStreaming(node, QV_VALUE_TYPE_TREE_CHANGE_DATA, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD);
}
void CoreNodeTypeVisitor::visit(const qvData<CoreScopeWave>& node) {
  byStreaming(node, QV_VALUE_TYPE_SCOPE_WAVE_EX, QV_VALUE_TYPE_SCOPE_WAVE_OLD);
}
void CoreNodeTypeVisitor::visit(const qvData<CorePwaWave>&) { type = QV_VALUE_TYPE_PWA_WAVE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreComplex>&) { type = QV_VALUE_TYPE_COMPLEX_DATA; }
void CoreNodeTypeVisitor::visit(const qvData<CoreDouble>& node) {
  byStreaming(node, QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_VALUE_TYPE_DOUBLE_DATA);
}
void CoreNodeTypeVisitor::visit(const qvData<CoreDioSample>&) { type = QV_VALUE_TYPE_DIO_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreAuxInSample>&) { type = QV_VALUE_TYPE_AUXIN_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreDemodSample>&) { type = QV_VALUE_TYPE_DEMOD_SAMPLE; }
void CoreNodeTypeVisitor::visit(const qvData<uint64_t>&) { type = QV_VALUE_TYPE_NONE; }
void CoreNodeTypeVisitor::visit(const qvData<CoreInteger>& node) {
  byStreaming(node, QV_VALUE_TYPE_INTEGER_DATA_TS, QV_VALUE_TYPE_INTEGER_DATA);
}
void CoreNodeTypeVisitor::visit(const qvData<std::string>& node) {
  byStreaming(node, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY);
}
void CoreNodeTypeVisitor::visit(const qvData<CoreString>& node) {
  byStreaming(node, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY);
}
void CoreNodeTypeVisitor::visit(const qvNodeNone&) { type = QV_VALUE_TYPE_NONE; }

}  // namespace vexal::detail
