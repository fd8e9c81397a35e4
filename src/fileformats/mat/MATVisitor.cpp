#include "fileformats/mat/MATVisitor.h"

#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"
#include "foundation/logging/Logging.h"
#include "nodes/qvNodeNone.h"

namespace vexal {

template <typename T>
void MATVisitor::convert(const qvData<T>& node, bool useLastValue) {
  result = MATInterface(node, useLastValue).element;
}

void MATVisitor::noMatForm(const qvNode& node) {
  VEXAL_LOG(warning) << "The data of node " << node.path() << " have no MAT form and are written as an empty matrix.";
  result = detail::placeholder();
}

void MATVisitor::visit(const qvData<FenwyDemodulatorVectorData>& node) { noMatForm(node); }
void MATVisitor::visit(const qvData<FenwyScopeVectorData>& node) { noMatForm(node); }
void MATVisitor::visit(const qvData<FenwyResultLoggerVectorData>& node) { noMatForm(node); }
void MATVisitor::visit(const qvData<CoreTriggerSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreCounterSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreImpedanceSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreVectorData>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreAsyncReply>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreAdvisorWave>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreSpectrumWave>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreSweeperWave>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreTreeChange>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreScopeWave>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CorePwaWave>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreComplex>& node) { convert(node, true); }
void MATVisitor::visit(const qvData<CoreDouble>& node) { convert(node, true); }
void MATVisitor::visit(const qvData<CoreDioSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreAuxInSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<CoreDemodSample>& node) { convert(node, false); }
void MATVisitor::visit(const qvData<uint64_t>& node) { convert(node, true); }
void MATVisitor::visit(const qvData<CoreInteger>& node) { convert(node, true); }
void MATVisitor::visit(const qvData<std::string>& node) { convert(node, true); }
void MATVisitor::visit(const qvData<CoreString>& node) { convert(node, true); }
void MATVisitor::visit(const qvNodeNone&) { result = detail::placeholder(); }

}  // namespace vexal
