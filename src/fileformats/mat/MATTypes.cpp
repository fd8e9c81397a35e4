/*
 * Looks up names and value sizes of MAT type and class codes in two constant tables indexed by the
 * code itself. Codes past a table's end fall back to the entry for illegal codes, so the lookups
 * accept any 32-bit number read from a file.
 */
#include "fileformats/mat/MATTypes.h"

#include <array>

namespace vexal {

namespace {

struct TypeRow {
  std::string_view name;
  // 0 marks a code that has no numeric value size, such as miMATRIX; MATTag::valueSize turns that
  // 0 into an exception.
  uint64_t valueSize;
};

// Indexed by data type code; codes 8, 10 and 11 are unused by the format.
constexpr std::array<TypeRow, 19> kTypes{{{"Illegal type", 0},
                                          {"miINT8", 1},
                                          {"miUINT8", 1},
                                          {"miINT16", 2},
                                          {"miUINT16", 2},
                                          {"miINT32", 4},
                                          {"miUINT32", 4},
                                          {"miSINGLE", 4},
                                          {"Illegal type", 0},
                                          {"miDOUBLE", 8},
                                          {"Illegal type", 0},
                                          {"Illegal type", 0},
                                          {"miINT64", 8},
                                          {"miUINT64", 8},
                                          {"miMATRIX", 0},
                                          {"miCOMPRESSED", 0},
                                          {"miUTF8", 0},
                                          {"miUTF16", 0},
                                          {"miUTF32", 0}}};

// The position is the class code, so the order must follow MATArrayType_enum: mxDOUBLE_CLASS is 6
// and stands at index 6. Index 0 is no class and doubles as the fallback.
constexpr std::array<std::string_view, 16> kClasses{
    "Illegal type",   "mxCELL_CLASS",   "mxSTRUCT_CLASS", "mxOBJECT_CLASS", "mxCHAR_CLASS",  "mxSPARSE_CLASS",
    "mxDOUBLE_CLASS", "mxSINGLE_CLASS", "mxINT8_CLASS",   "mxUINT8_CLASS",  "mxINT16_CLASS", "mxUINT16_CLASS",
    "mxINT32_CLASS",  "mxUINT32_CLASS", "mxINT64_CLASS",  "mxUINT64_CLASS"};

}  // namespace

std::string_view matDataTypeName(uint32_t type) { return type < kTypes.size() ? kTypes[type].name : kTypes[0].name; }

std::string_view matArrayClassName(uint32_t arrayClass) {
  return arrayClass < kClasses.size() ? kClasses[arrayClass] : kClasses[0];
}

// Code 9 gives 8 bytes, while 14 (no value size) and 19 (past the table) both give 0.
uint64_t matValueSize(uint32_t type) { return type < kTypes.size() ? kTypes[type].valueSize : 0; }

}  // namespace vexal
