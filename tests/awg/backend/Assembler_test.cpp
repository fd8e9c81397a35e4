// The mnemonic table, the machine-word encoding, label resolution, errors and listing.
#include "awg/backend/AWGAssembler.h"
#include "awg/device/DeviceConstants.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexal::awg {
namespace {

/// The texts of every instruction below.
const std::shared_ptr<AsmTexts> names = std::make_shared<AsmTexts>();

// Builds one instruction record; -1 means that a register field is not used. The label is interned
// in names, so a list made with this helper has to be assembled together with names for its labels
// to resolve.
AsmInstruction ins(int32_t op, int a = -1, int b = -1, int c = -1, std::vector<int32_t> imm = {},
                   std::string label = {}) {
  AsmInstruction i;
  i.opcode = op;
  i.regA = a;
  i.regB = b;
  i.regC = c;
  i.immediates = std::move(imm);
  i.label = names->intern(label);
  return i;
}

// A label is an entry of the list like any instruction, though it produces no machine word of its
// own.
AsmInstruction labelAt(const std::string& name) { return ins(opcode::label, -1, -1, -1, {}, name); }

// Assembles a list on construction and keeps the outcome for inspection. The assembler holds a
// pointer to constants, so constants must be declared first, and a copied Assembly would still
// point into the original.
struct Assembly {
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYQA);
  AWGAssembler assembler{&constants};
  bool failed = false;
  explicit Assembly(const std::vector<AsmInstruction>& list) {
    // The output of assemble is captured to keep the test log readable. Only one capture can be
    // open at a time, so it has to be closed on the error path too, which is why the exception is
    // caught here.
    testing::internal::CaptureStdout();
    try {
      assembler.assemble({{list.begin(), list.end()}, names});
    } catch (const QVAWGCompilerException& e) {
      // The exception has the same general text for every mistake; the details are in getErrors.
      EXPECT_STREQ(e.what(), "Syntax error while assembling machine code");
      failed = true;
    }
    testing::internal::GetCapturedStdout();
  }
};

TEST(MnemonicTableTest, FormatsClassesAndCycles) {
  struct Row {
    uint32_t value;
    const char* name;
    int format, useClass, cycles;
  };
  // The columns are value, name, format, operand class and cycles. The class is compared as a
  // number, so reordering the enumeration breaks the test. addr and xorr share their top byte and
  // differ only in the low bits.
  const Row rows[] = {
      {0x40000000, "addi", 3, 3, 1},   {0x60000000, "addr", 3, 7, 1},  {0xF5000000, "brgz", 4, 1, 3},
      {0xF3000000, "brz", 4, 1, 3},    {0xF2000000, "cwvf", 4, 0, 1},  {0xF9000000, "cwvfr", 4, 1, 1},
      {0x00000000, "end", 0, 0, 0},    {0xFE000000, "jmp", 4, 0, 1},   {0xD0000000, "ld", 1, 2, 1},
      {0x00000001, "nop", 3, 0, 1},    {0x10000000, "prf", 3, 1, 1},   {0xF6000000, "st", 4, 1, 1},
      {0xF0000000, "wprf", 4, 0, 1},   {0xE0000000, "wtrig", 3, 1, 1}, {0xFA000000, "wvfe", 4, 1, 1},
      {0xC0000000, "xnoriu", 3, 3, 1}, {0x60000007, "xorr", 3, 7, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto value = static_cast<int32_t>(r.value);
    EXPECT_EQ(mnemonicOf(value), r.name);
    EXPECT_EQ(opcodeFormat(value), r.format);
    EXPECT_EQ(static_cast<int>(opcodeClass(value)), r.useClass);
    EXPECT_EQ(opcodeCycles(value), r.cycles);
  }
  // Opcodes that stand for no machine instruction give neutral answers from every lookup instead
  // of an error.
  for (int32_t pseudo : {-1, 2, 3}) {
    EXPECT_EQ(opcodeFormat(pseudo), 0);
    EXPECT_EQ(opcodeClass(pseudo), OperandClass::none);
    EXPECT_EQ(opcodeCycles(pseudo), 0);
    EXPECT_EQ(mnemonicOf(pseudo), "");
  }
}

TEST(AssemblerTest, EncodingTable) {
  struct Case {
    const char* what;
    AsmInstruction instruction;
    uint32_t word;
  };
  // The table value gives the fixed bits; register A goes to bits 20 to 23, register B or C to
  // bits 24 to 27, the immediate to the low bits. So addi with A 0, B 1 and 5 is 41000005, and -1
  // is cut to 20 bits, 0FFFFF. The nop has table value 1 but is written as addi on register 0 with
  // 0, hence 40000000.
  const Case cases[] = {
      {"addi 5", ins(op::addi, 0, 1, -1, {5}), 0x41000005},
      {"addi -1", ins(op::addi, 0, 1, -1, {-1}), 0x410FFFFF},
      {"addr", ins(op::addr, 4, -1, 3), 0x63400000},
      {"xnorr", ins(op::xnorr, 2, -1, 1), 0x61200004},
      {"ld", ins(op::ld, -1, 2, -1, {32}), 0xD2000020},
      {"st", ins(op::st, 2, -1, -1, {68}), 0xF6200044},
      {"wtrigi", ins(op::wtrigi, -1, -1, -1, {31}), 0xFD00001F},
      {"cwvf max", ins(op::cwvf, -1, -1, -1, {0xFFFFFF}), 0xF2FFFFFF},
      {"cwvf negative", ins(op::cwvf, -1, -1, -1, {-1}), 0xF2FFFFFF},
      {"cwvf default", ins(op::cwvf, -1, -1, -1, {0x4fffc0}), 0xF24FFFC0},
      {"cwvfr", ins(op::cwvfr, 7), 0xF9700000},
      {"wwvf", ins(op::wwvf), 0xF1000000},
      {"wprf", ins(op::wprf), 0xF0000000},
      {"nop", ins(opcode::nop), 0x40000000},
      {"end", ins(opcode::end), 0x00000000},
      {"prf", ins(op::prf, 2, -1, 1, {100}), 0x11200064},
      {"wvfe", ins(op::wvfe, 4, -1, -1, {7}), 0xFA400007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Assembly a({c.instruction, ins(opcode::end)});
    // A failed assembly stops the test before front() is called, since the program might then be
    // empty.
    ASSERT_FALSE(a.failed) << a.assembler.getErrors();
    EXPECT_EQ(a.assembler.getProgram().front(), c.word);
  }
}

TEST(AssemblerTest, ErrorTable) {
  struct Case {
    const char* what;
    AsmInstruction instruction;
    const char* message;
  };
  // The overflow rows use the first value that no longer fits: 2^20, 2^5 and 2^24. Likewise 16 is
  // the first register number beyond 0 to 15, and 1024 the first user register beyond 0 to 1023.
  const Case cases[] = {
      {"20-bit overflow", ins(op::addi, 0, 1, -1, {0x100000}), "value 1048576 is out of range for 20 bits"},
      {"wtrigi overflow", ins(op::wtrigi, -1, -1, -1, {32}), "value 32 is out of range for 5 bits"},
      {"cwvf overflow", ins(op::cwvf, -1, -1, -1, {0x1000000}), "value 16777216 is out of range for 24 bits"},
      {"register 16", ins(op::addi, 0, 16, -1, {1}), "register does not exist"},
      {"user register", ins(op::st, 2, -1, -1, {1024}), "user register does not exist, just 1024 registers available"},
      {"addr with three", ins(op::addr, 4, -1, 3, {1}), "addr, subr, andr, orr and xnorr expect exactly 2 arguments"},
      {"missing label", ins(op::brz, 5, -1, -1, {}, "nowhere"), "label 'nowhere' not found"},
      {"end with operand", ins(opcode::end, 1), "instruction end (opcode 0) expects 0 arguments"},
      {"cwvf without operand", ins(op::cwvf),
       "instruction cwvf (opcode 4) expects at least 1 argument(s), 0 argument(s) given"},
      {"ld without address", ins(op::ld, -1, 2), "instruction ld (opcode 1) expects 2 arguments"},
      {"addi one operand", ins(op::addi, -1, 1),
       "instruction addi (opcode 3) expects at least 2 argument(s), 1 argument(s) given"},
      {"label as register", ins(op::addi, -1, -1, -1, {1, 2}, "x"), "wrong argument type, expected register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The label x is defined up front so that the row using it fails for the operand's type and
    // not for an unknown label; "nowhere" stays undefined.
    Assembly a({labelAt("x"), c.instruction});
    EXPECT_TRUE(a.failed);
    // The message is searched for within the text, because each error is preceded by its position
    // and others may stand beside it.
    EXPECT_NE(a.assembler.getErrors().find(c.message), std::string::npos) << a.assembler.getErrors();
  }
  // a register where a value belongs: "addi R1, R0, R2" cannot be expressed by
  // the record, but "ld" with a third register can: the value is read from operand 2
  Assembly valueExpected({ins(op::ld, 3, 2)});
  EXPECT_NE(valueExpected.assembler.getErrors().find("wrong argument type, expected value"), std::string::npos);
}

TEST(AssemblerTest, LabelsAndTerminatingWord) {
  // An empty list gives an empty program, without the zero word that ends the others.
  Assembly empty({});
  EXPECT_TRUE(empty.assembler.getProgram().empty());

  Assembly ending({ins(op::wwvf), ins(opcode::end)});
  // An explicit end is the zero word itself, and no second one is added after it.
  EXPECT_EQ(ending.assembler.getProgram(), (std::vector<uint32_t>{0xF1000000, 0}));

  // Labels take no space, so top and also are both address 0, and here is 3 after the three nops.
  // The branch with register 5 becomes F3500003 and the jump to also FE000000. The last 0 is added
  // although the list has no end.
  Assembly branch({labelAt("top"), labelAt("also"), ins(opcode::nop), ins(opcode::nop), ins(opcode::nop),
                   labelAt("here"), ins(op::brz, 5, -1, -1, {}, "here"), ins(op::jmp, -1, -1, -1, {}, "also"),
                   labelAt("after")});
  ASSERT_FALSE(branch.failed);
  EXPECT_EQ(branch.assembler.getProgram(),
            (std::vector<uint32_t>{0x40000000, 0x40000000, 0x40000000, 0xF3500003, 0xFE000000, 0}));

  // The first a is address 0 and the second address 1. The error names entry 3 of the list, where
  // the second stands, and the words are still there to read after the failure.
  Assembly twice({labelAt("a"), ins(opcode::nop), labelAt("a"), ins(op::jmp, -1, -1, -1, {}, "a")});
  EXPECT_TRUE(twice.failed);
  EXPECT_EQ(twice.assembler.getErrors(), "Assembler Error (line: 3): label a defined more than once\n\n");
  EXPECT_EQ(twice.assembler.getProgram()[1], 0xFE000000u);  // the first definition wins
}

TEST(AssemblerTest, ErrorTextListsEveryErrorInOrder) {
  Assembly a({ins(opcode::nop), ins(opcode::nop), ins(op::addi, 0, 20, -1, {1}), ins(opcode::nop), ins(opcode::nop),
              ins(opcode::nop), ins(op::wtrigi, -1, -1, -1, {99})});
  // Assembling goes on after an error, so one run reports them all. Positions count list entries
  // from 1: the bad register is entry 3, the bad value entry 7.
  EXPECT_EQ(a.assembler.getErrors(), "Assembler Error (line: 3): register does not exist\n"
                                     "Assembler Error (line: 7): value 99 is out of range for 5 bits\n");
}

TEST(AssemblerTest, EachAssemblyStartsWithoutTheErrorsAndListingOfTheOneBefore) {
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYQA);
  AWGAssembler assembler{&constants};
  testing::internal::CaptureStdout();
  EXPECT_THROW(assembler.assemble({{ins(op::brz, 5, -1, -1, {}, "nowhere")}, names}), QVAWGCompilerException);
  testing::internal::GetCapturedStdout();
  // The same assembler is used again after its failure; errors left over from the first list would
  // show in getErrors, and old words or labels in the listing.
  assembler.assemble({{labelAt("again"), ins(op::wwvf), ins(op::jmp, -1, -1, -1, {}, "again")}, names});
  EXPECT_EQ(assembler.getErrors(), "");
  std::ostringstream out;
  assembler.printProgram(out, 0);
  // A label gets a line without an address, and a jump is listed with its label's name although
  // the word holds the address.
  EXPECT_EQ(out.str(), "again\n00000000: f1000000 \twwvf\n00000001: fe000000 \tjmp again\n00000002: 00000000 \tend\n");
}

TEST(AssemblerTest, Listing) {
  Assembly a({labelAt("start"), ins(op::addi, 0, 1, -1, {5}), ins(op::wwvf)});
  std::ostringstream out;
  // The second argument is the address printed for the first word; the words themselves do not
  // change with it.
  a.assembler.printProgram(out, 0x10);
  EXPECT_EQ(out.str(), "start\n00000010: 41000005 \taddi R1, R0, 5\n00000011: f1000000 \twwvf\n"
                       "00000012: 00000000 \tend\n");
  // An annotated program's comments stand beside their instructions.
  AWGAssembler annotated{&a.constants};
  // The third part holds one comment for each instruction, in the same order, with an empty entry
  // where there is none. The comments are interned in names like the labels.
  annotated.assemble({{labelAt("start"), ins(op::wwvf), ins(opcode::nop)}, names, {{}, names->intern("7: wait"), {}}});
  // The stream still holds the first listing and has to be emptied before the next one is
  // compared.
  out.str("");
  annotated.printProgram(out, 0);
  EXPECT_EQ(out.str(), "start\n00000000: f1000000 \twwvf                    // 7: wait\n00000001: 40000000 \tnop\n"
                       "00000002: 00000000 \tend\n");
}

// Every operand class of the table reads and writes the fields its name says;
// the optimiser's register scans rest on this one definition.
TEST(MnemonicTableTest, OperandClassesReadAndWriteTheirFields) {
  struct Row {
    OperandClass useClass;
    bool readsA, writesB, readsC, writesC;
  };
  // The last row is the one class that sets all four flags; readsAAndC reads field C without
  // writing it. An instruction put in the wrong class would make a register look unused or
  // unchanged to code that scans for it.
  const Row rows[] = {
      {OperandClass::none, false, false, false, false},
      {OperandClass::readsAAndC, true, false, true, false},
      {OperandClass::writesB, false, true, false, false},
      {OperandClass::readsAWritesB, true, true, false, false},
      {OperandClass::registerOperation, true, true, true, true},
  };
  for (const Row& r : rows) {
    // The rows have no names, so a failure is identified by the number of its class.
    SCOPED_TRACE(static_cast<int>(r.useClass));
    EXPECT_EQ(readsFieldA(r.useClass), r.readsA);
    EXPECT_EQ(writesFieldB(r.useClass), r.writesB);
    EXPECT_EQ(readsFieldC(r.useClass), r.readsC);
    EXPECT_EQ(writesFieldC(r.useClass), r.writesC);
  }
}

}  // namespace
}  // namespace vexal::awg
