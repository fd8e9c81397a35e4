// The one table of node container types: every qvData<T> of the node tree, and the value types that make them.
#pragma once

/// Every record type T of a container qvData<T>, once, in the order of the visitor's operations, as
/// X(T, group). The group names the file that instantiates qvData<T> (qvDataInstances<group>.cpp):
/// Scalar, Vector or Waves; the unsigned 64-bit values have a visitor operation but no container
/// (group None). The visitor interface, the forwarding visitor, the explicit instantiations and their
/// declarations are expansions of this list; add a container type here and nowhere else.
#define VEXAL_NODE_TYPES(X)                                                                                            \
  X(FenwyDemodulatorVectorData, Vector)                                                                                \
  X(FenwyScopeVectorData, Vector)                                                                                      \
  X(FenwyResultLoggerVectorData, Vector)                                                                               \
  X(CoreTriggerSample, Scalar)                                                                                         \
  X(CoreCounterSample, Scalar)                                                                                         \
  X(CoreImpedanceSample, Scalar)                                                                                       \
  X(CoreVectorData, Vector)                                                                                            \
  X(CoreAsyncReply, Scalar)                                                                                            \
  X(CoreAdvisorWave, Waves)                                                                                            \
  X(CoreSpectrumWave, Waves)                                                                                           \
  X(CoreSweeperWave, Waves)                                                                                            \
  X(CoreTreeChange, Waves)                                                                                             \
  X(CoreScopeWave, Waves)                                                                                              \
  X(CorePwaWave, Waves)                                                                                                \
  X(CoreComplex, Scalar)                                                                                               \
  X(CoreDouble, Scalar)                                                                                                \
  X(CoreDioSample, Scalar)                                                                                             \
  X(CoreAuxInSample, Scalar)                                                                                           \
  X(CoreDemodSample, Scalar)                                                                                           \
  X(uint64_t, None)                                                                                                    \
  X(CoreInteger, Scalar)                                                                                               \
  X(std::string, Waves)                                                                                                \
  X(CoreString, Waves)

/// The value types of the data server that make an empty node, as X(value type, T, streaming): the
/// node made for that value type is a qvData<T> with that streaming flag. The time-stamped byte array
/// is absent: its container depends on the API level (NodeFactory.cpp).
#define VEXAL_NODE_VALUE_TYPES(X)                                                                                      \
  X(QV_VALUE_TYPE_DOUBLE_DATA, CoreDouble, false)                                                                      \
  X(QV_VALUE_TYPE_INTEGER_DATA, CoreInteger, false)                                                                    \
  X(QV_VALUE_TYPE_DEMOD_SAMPLE, CoreDemodSample, true)                                                                 \
  X(QV_VALUE_TYPE_SCOPE_WAVE_OLD, CoreScopeWave, false)                                                                \
  X(QV_VALUE_TYPE_AUXIN_SAMPLE, CoreAuxInSample, true)                                                                 \
  X(QV_VALUE_TYPE_DIO_SAMPLE, CoreDioSample, true)                                                                     \
  X(QV_VALUE_TYPE_BYTE_ARRAY, std::string, false)                                                                      \
  X(QV_VALUE_TYPE_PWA_WAVE, CorePwaWave, true)                                                                         \
  X(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, CoreTreeChange, false)                                                         \
  X(QV_VALUE_TYPE_DOUBLE_DATA_TS, CoreDouble, true)                                                                    \
  X(QV_VALUE_TYPE_INTEGER_DATA_TS, CoreInteger, true)                                                                  \
  X(QV_VALUE_TYPE_COMPLEX_DATA, CoreComplex, true)                                                                     \
  X(QV_VALUE_TYPE_SCOPE_WAVE, CoreScopeWave, true)                                                                     \
  X(QV_VALUE_TYPE_SCOPE_WAVE_EX, CoreScopeWave, true)                                                                  \
  X(QV_VALUE_TYPE_COUNTER_SAMPLE, CoreCounterSample, true)                                                             \
  X(QV_VALUE_TYPE_TRIGGER_SAMPLE, CoreTriggerSample, true)                                                             \
  X(QV_VALUE_TYPE_TREE_CHANGE_DATA, CoreTreeChange, true)                                                              \
  X(QV_VALUE_TYPE_ASYNC_REPLY, CoreAsyncReply, true)                                                                   \
  X(QV_VALUE_TYPE_VECTOR_DATA, CoreVectorData, true)                                                                   \
  X(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, CoreImpedanceSample, true)                                                         \
  X(QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR, FenwyWaveformVectorData, true)                                                \
  X(QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR, FenwyResultLoggerVectorData, true)                                       \
  X(QV_VALUE_TYPE_FENWY_SCOPE_VECTOR, FenwyScopeVectorData, true)                                                      \
  X(QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR, FenwyDemodulatorVectorData, true)
