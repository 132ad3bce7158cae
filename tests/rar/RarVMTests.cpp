// The filter machine: variable-length numbers, parsing (check byte, standard programs, jump
// targets, flag-free forms), the instruction set with its flags, the runs' result area and kept
// global data, the step budgets, and the seven standard filters' native routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/decoders/Rar4/RarVM.h"
#include "testsupport/rar/Rar29TestEncoder.h"

using namespace tessaly;
using namespace tessaly::rar;
using namespace tessaly::rar::Rar4;
using namespace tessaly::rar::test;

namespace {

// Drives the filter machine with hand-assembled bytecode and checks registers, memory and result
// fields after the run. A VmRun pairs one machine with one program: Prepare parses the code, a
// test may then set InitR, and Execute builds a new global area with the block length before
// running it. That order matters, because Execute runs whatever Prepare left in the program, while
// machine state such as the entry budget lasts across runs. The standard filter tests skip parsing
// and call the native routines on a block placed at address 0.
struct VmRun {
    RarVM vm;
    VMPreparedProgram program;
    void Prepare(const std::vector<std::uint8_t>& code) {
        vm.prepare(code.data(), static_cast<std::int32_t>(code.size()), program);
    }
    void Execute(std::uint32_t blockLength = 0) {
        // A run can resize or empty GlobalData, so it is rebuilt at its fixed size each time. The
        // write at offset 0x1C needs that space to exist.
        program.GlobalData.assign(RarVM::FixedGlobalSize, 0);
        RarVM::SetLowEndianValue(program.GlobalData, 0x1C, blockLength);
        vm.execute(program);
    }
};

std::uint32_t ReadDataOf(std::uint32_t bits16) {
    BitInput input;
    // The reader takes the most significant bit first, so the high byte goes in front.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits16 >> 8), static_cast<std::uint8_t>(bits16), 0, 0};
    input.SetInput(bytes, 4);
    return RarVM::ReadData(input);
}

std::uint32_t Consumed(std::uint32_t bits16) {
    BitInput input;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits16 >> 8), static_cast<std::uint8_t>(bits16), 0, 0};
    input.SetInput(bytes, 4);
    // The value is dropped; only the position after it matters here.
    RarVM::ReadData(input);
    return static_cast<std::uint32_t>(input.InputPos * 8 + input.InputBit);
}

}  // namespace

TEST(RarVM, ReadDataDecodesEachForm) {
    // The two top bits select the form. 0x43FC is 01, then 0000, then 11111111: the zero nibble
    // marks a small negative number, here -1, in 14 bits. 0x4400 is 01 00010000, an eight-bit 16
    // in 10 bits. 0x2C00 is 00 1011, a four-bit 11 in 6 bits.
    EXPECT_EQ(ReadDataOf(0x43FC), 0xFFFFFFFFu);
    EXPECT_EQ(Consumed(0x43FC), 14u);
    EXPECT_EQ(ReadDataOf(0x4400), 16u);
    EXPECT_EQ(Consumed(0x4400), 10u);
    EXPECT_EQ(ReadDataOf(0x2C00), 11u);
    EXPECT_EQ(Consumed(0x2C00), 6u);
    BitWriter w;
    PutVmNumber(w, 0x12345678);
    PutVmNumber(w, 0xBEEF);
    auto bytes = w.Bytes();
    bytes.resize(bytes.size() + 4);
    BitInput input;
    input.SetInput(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Two numbers in a row: the second comes out right only if the first consumed exactly its own
    // bits.
    EXPECT_EQ(RarVM::ReadData(input), 0x12345678u);
    EXPECT_EQ(RarVM::ReadData(input), 0xBEEFu);
}

TEST(RarVM, StandardCodeIsRecognisedByLengthAndCrcAndNeedsItsCheckByte) {
    auto code = ForgeFilterCode(E8Code.Length, E8Code.Crc);
    VmRun run;
    run.Prepare(code);
    ASSERT_EQ(run.program.Commands->size(), 2u);
    EXPECT_EQ((*run.program.Commands)[0].OpCode, VM_STANDARD);
    // Op1 carries the number of the filter, which selects the native routine to run in place of
    // the bytecode.
    EXPECT_EQ((*run.program.Commands)[0].Op1.Data, static_cast<std::uint32_t>(VMStandardFilters::E8));
    EXPECT_EQ((*run.program.Commands)[1].OpCode, VM_RET);
    EXPECT_TRUE(run.program.StaticData->empty());

    // A wrong check byte: a lone RET, which leaves the block as it is.
    code[0] ^= 1;
    VmRun rejected;
    rejected.Prepare(code);
    ASSERT_EQ(rejected.program.Commands->size(), 1u);
    EXPECT_EQ((*rejected.program.Commands)[0].OpCode, VM_RET);
    rejected.Execute(1234);
    EXPECT_EQ(rejected.program.FilteredDataOffset, 0u);
    // The length that Execute stored at 0x1C comes back untouched, since a lone RET writes nothing
    // there.
    EXPECT_EQ(rejected.program.FilteredDataSize, 1234u);
}

TEST(RarVM, JumpTargetsFollowTheirDistanceClasses) {
    // {command index, immediate, expected target}
    const struct {
        // Immediates from 256 up are absolute: 300 - 256 = 44. Smaller ones are relative to the
        // jump's own index: 140 gives 200 + 140 - 264 = 76, 20 gives 10 + 20 - 8 = 22, 15 gives 0
        // + 15 - 16 = -1, and 5 is added as it is, 3 + 5 = 8. The -1 is kept as a wrapped unsigned
        // value.
        std::uint32_t index, data, target;
    } cases[] = {{10, 20, 22}, {200, 140, 76}, {3, 5, 8}, {7, 300, 44}, {0, 15, static_cast<std::uint32_t>(-1)}};
    for (const auto& c : cases) {
        VmAssembler as;
        // Filler commands, so that the jump sits exactly at c.index.
        for (std::uint32_t i = 0; i < c.index; ++i) as.Op(VM_NOT, {R(0)});
        as.Op(VM_JMP, {I(c.data)});
        VmRun run;
        run.Prepare(as.Code());
        EXPECT_EQ((*run.program.Commands)[c.index].Op1.Data, c.target) << c.index << " " << c.data;
    }
}

TEST(RarVM, FlagSettersWithoutLaterReadersLoseTheirFlags) {
    VmAssembler as;
    as.Op(VM_ADD, {R(0), I(1)})    // followed by another flag setter: ADDD
        .Op(VM_SUB, {R(0), I(1)})  // followed by a conditional jump: stays SUB
        .Op(VM_JZ, {I(256 + 4)})
        .Op(VM_INC, {R(1)}, true)  // the next flag setter is CMP: INCB
        .Op(VM_MOV, {R(2), R(1)}, true)
        .Op(VM_CMP, {R(2), R(1)})
        .Op(VM_NEG, {R(3)});  // only the final RET follows, which counts as a reader: stays NEG
    VmRun run;
    run.Prepare(as.Code());
    const auto& c = *run.program.Commands;
    // The D and B forms are the dword and byte variants that set no flags. Choosing one is only
    // correct when no later command can see the flags before they are overwritten; otherwise a
    // conditional jump would act on stale ones.
    EXPECT_EQ(c[0].OpCode, VM_ADDD);
    EXPECT_EQ(c[1].OpCode, VM_SUB);
    EXPECT_EQ(c[3].OpCode, VM_INCB);
    EXPECT_EQ(c[4].OpCode, VM_MOVB);
    EXPECT_EQ(c[5].OpCode, VM_CMPD);
    EXPECT_EQ(c[6].OpCode, VM_NEG);
}

TEST(RarVM, InstructionsComputeAndSetFlags) {
    constexpr std::uint32_t C = RarVM::FlagCarry, Z = RarVM::FlagZero, S = RarVM::FlagSign;
    struct Case {
        const char* name;
        std::uint32_t op;
        bool byteMode;
        std::uint32_t r0, r1;
        std::uint32_t expected, flags;
    };
    // Carry takes precedence in add, sub and cmp: 0x80 + 0x80 as bytes leaves 0 but sets only
    // carry, and 3 - 10 sets carry without sign. Byte forms change the low byte alone: 0xFF * 3 =
    // 0x2FD, so 0x1FF becomes 0x1FD. MUL, DIV, XCHG, MOVZX and MOVSX expect zero because they
    // leave the flags as they were at the start.
    const Case cases[] = {
        {"add byte overflow", VM_ADD, true, 0x80, 0x80, 0, C},
        {"add dword sign", VM_ADD, false, 0x7FFFFFFF, 1, 0x80000000u, S},
        {"add byte keeps the upper bits", VM_ADD, true, 0x12345601, 0x02, 0x12345603, 0},
        {"cmp equal", VM_CMP, false, 5, 5, 5, Z},
        {"cmp borrow", VM_CMP, false, 1, 2, 1, C},
        {"sub", VM_SUB, false, 10, 3, 7, 0},
        {"sub borrow", VM_SUB, false, 3, 10, static_cast<std::uint32_t>(-7), C},
        {"xor to zero", VM_XOR, false, 0xF0F0, 0xF0F0, 0, Z},
        {"and", VM_AND, false, 0xFF00FF00u, 0xF0F0F0F0u, 0xF000F000u, S},
        {"or", VM_OR, false, 1, 2, 3, 0},
        {"test", VM_TEST, false, 1, 2, 1, Z},
        {"shl carry", VM_SHL, false, 0x80000001u, 1, 2, C},
        {"shr carry", VM_SHR, false, 3, 1, 1, C},
        {"sar keeps the sign", VM_SAR, false, 0x80000000u, 4, 0xF8000000u, S},
        {"mul dword low bits", VM_MUL, false, 0x10001, 0x10001, 0x20001, 0},
        {"mul byte", VM_MUL, true, 0x1FF, 0x3, 0x1FD, 0},
        {"div signed", VM_DIV, false, static_cast<std::uint32_t>(-7), 2, static_cast<std::uint32_t>(-3), 0},
        {"div by zero leaves d", VM_DIV, false, 9, 0, 9, 0},
        {"xchg", VM_XCHG, false, 1, 2, 2, 0},
        {"movzx from a register's low byte", VM_MOVZX, false, 0, 0x1F0, 0xF0, 0},
        {"movsx does not extend the sign", VM_MOVSX, false, 0, 0x80, 0x80, 0},
    };
    for (const auto& c : cases) {
        VmAssembler as;
        // PUSHF must directly follow the tested command, before anything else can change the
        // flags. POP then moves them into R2, where they can be compared.
        as.Op(c.op, {R(0), R(1)}, c.byteMode).Op(VM_PUSHF, {}).Op(VM_POP, {R(2)});
        // A new machine for each case, so no register or flag carries over from the one before.
        VmRun run;
        run.Prepare(as.Code());
        run.program.InitR[0] = c.r0;
        run.program.InitR[1] = c.r1;
        run.Execute();
        EXPECT_EQ(run.vm.R[0], c.expected) << c.name;
        EXPECT_EQ(run.vm.R[2], c.flags) << c.name;
    }
    // One-operand forms.
    const struct {
        const char* name;
        std::uint32_t op;
        bool byteMode;
        std::uint32_t r0, expected, flags;
    } single[] = {
        {"inc byte wraps", VM_INC, true, 0x12FF, 0x1200, Z}, {"inc dword", VM_INC, false, 0x7FFFFFFF, 0x80000000u, S},
        {"dec byte wraps", VM_DEC, true, 0x1200, 0x12FF, 0}, {"dec to zero", VM_DEC, false, 1, 0, Z},
        {"neg", VM_NEG, false, 1, 0xFFFFFFFFu, C | S},       {"neg zero", VM_NEG, false, 0, 0, Z},
        {"not", VM_NOT, false, 0x0F, 0xFFFFFFF0u, 0},
    };
    // Byte forms wrap within the low byte: 0x12FF + 1 gives 0x1200 and sets zero, although the
    // whole register is not zero. 0x1200 - 1 gives 0x12FF without a sign flag. NOT leaves the
    // flags alone even when the top bit becomes set.
    for (const auto& c : single) {
        VmAssembler as;
        as.Op(c.op, {R(0)}, c.byteMode).Op(VM_PUSHF, {}).Op(VM_POP, {R(2)});
        VmRun run;
        run.Prepare(as.Code());
        run.program.InitR[0] = c.r0;
        run.Execute();
        EXPECT_EQ(run.vm.R[0], c.expected) << c.name;
        EXPECT_EQ(run.vm.R[2], c.flags) << c.name;
    }
}

TEST(RarVM, CarryChainsJumpsCallsAndTheStack) {
    VmAssembler as;
    // Jump and call operands here are 256 plus a command index counted from 0, so inserting a
    // command means adjusting them. CALL, at index 4, returns to index 5, which stores R4 before
    // the jump ends the run.
    as.Op(VM_MOV, {R(0), I(0xFFFFFFFFu)})
        .Op(VM_ADD, {R(0), I(1)})      // carry
        .Op(VM_ADC, {R(1), I(0)})      // r1 = 1
        .Op(VM_SBB, {R(2), I(0)})      // r2 = 0 - 0 - 0 (carry cleared by ADC)
        .Op(VM_CALL, {I(256 + 7)})     // to command 7
        .Op(VM_MOV, {A(0x100), R(4)})  // after the return
        .Op(VM_JMP, {I(256 + 100)})    // past the end: the run ends
        .Op(VM_PUSHA, {})              // 7
        .Op(VM_MOV, {R(4), I(77)})
        .Op(VM_MOV, {MB(7, 4 * 4), R(4)})  // overwrite saved R3 slot of PUSHA? no: slot of R3 is at +16
        .Op(VM_POPA, {})
        .Op(VM_MOV, {R(4), I(55)})
        .Op(VM_RET, {});
    VmRun run;
    run.Prepare(as.Code());
    run.Execute();
    EXPECT_EQ(run.vm.R[1], 1u);
    EXPECT_EQ(run.vm.R[2], 0u);
    EXPECT_EQ(run.vm.R[3], 77u);  // POPA restored the slot the program overwrote
    // POPA brings back the old R4, then the subroutine loads 55. Finding 55 in memory shows that
    // the store ran after the return, not before the call.
    EXPECT_EQ(run.vm.GetValue(false, 0x100), 55u);
    // The stack pointer is back at its starting value: CALL and RET balance, and so do PUSHA and
    // POPA.
    EXPECT_EQ(run.vm.R[7], RarVM::MemorySize);
}

TEST(RarVM, MemoryOperandsWrapAndByteWritesKeepTheRest) {
    VmAssembler as;
    as.Op(VM_MOV, {A(0x3FFFF), I(0xAABBCCDDu)})       // a dword at the last address
        .Op(VM_MOV, {MB(1, 0x40010), I(0x7F)}, true)  // 0x10 + R1 wraps to 0x20
        .Op(VM_MOV, {R(3), A(0x3FFFF)})
        .Op(VM_MOV, {M(1), I(0x55)});
    VmRun run;
    run.Prepare(as.Code());
    // Gives 0x40010 + 0x10 = 0x40020, which wraps to 0x20 in the 0x40000 bytes of memory. The last
    // command uses the same register without an offset and writes at 0x10.
    run.program.InitR[1] = 0x10;
    run.Execute();
    EXPECT_EQ(run.vm.R[3], 0xAABBCCDDu);
    EXPECT_EQ(run.vm.GetValue(true, 0x20), 0x7Fu);
    EXPECT_EQ(run.vm.GetValue(false, 0x10), 0x55u);
}

TEST(RarVM, ResultAreaAndKeptGlobalData) {
    VmAssembler as;
    as.Op(VM_MOV, {A(0x3C020), I(0x100)}).Op(VM_MOV, {A(0x3C01C), I(0x200)}).Op(VM_MOV, {A(0x3C030), I(0x5000)});
    VmRun run;
    run.Prepare(as.Code());
    run.Execute();
    // The program reports its result through the global area at 0x3C000: offset at 0x20, size at
    // 0x1C and the amount of global data to keep at 0x30.
    EXPECT_EQ(run.program.FilteredDataOffset, 0x100u);
    EXPECT_EQ(run.program.FilteredDataSize, 0x200u);
    // The program asked for 0x5000 = 20480 bytes; what is kept is capped at 8192.
    EXPECT_EQ(run.program.GlobalData.size(), 8192u);

    VmAssembler outside;
    // 0x3FF00 + 0x200 = 0x40100 lies past the end of memory at 0x40000, so the reported area is
    // refused and both fields become 0.
    outside.Op(VM_MOV, {A(0x3C020), I(0x3FF00)}).Op(VM_MOV, {A(0x3C01C), I(0x200)});
    VmRun far;
    far.Prepare(outside.Code());
    far.Execute();
    EXPECT_EQ(far.program.FilteredDataOffset, 0u);
    EXPECT_EQ(far.program.FilteredDataSize, 0u);
    // This program leaves the kept size at 0, so even the fixed part that Execute put in is
    // dropped.
    EXPECT_TRUE(far.program.GlobalData.empty());
}

TEST(RarVM, HostileCodeStopsAtItsBudgetsAndItsErrors) {
    VmAssembler loop;
    // An immediate of 256 means command 0, the jump itself.
    loop.Op(VM_JMP, {I(256)});
    VmRun run;
    run.Prepare(loop.Code());
    // Called only once: the long runs below all draw on this one budget.
    run.vm.ResetEntryBudget();
    run.Execute(10);
    // The step budget ended the run; the program is a lone RET from now on.
    EXPECT_EQ((*run.program.Commands)[0].OpCode, VM_RET);
    // With the loop replaced by RET, the same program now ends normally and passes the block
    // length through.
    run.Execute(10);
    EXPECT_EQ(run.program.FilteredDataSize, 10u);
    // Fresh copies of the loop share the entry's budget: the fourth long run ends the entry.
    int runs = 1;
    EXPECT_THROW(
        {
            for (; runs < 10; ++runs) {
                // Parsing again brings the loop back, since the stopped program holds just a RET.
                run.Prepare(loop.Code());
                run.Execute(10);
            }
        },
        InvalidFormatException);
    // Counting starts at 1 for the long run already made. The passes with runs at 1 and 2 return,
    // and the next one throws before the increment.
    EXPECT_EQ(runs, 3);

    VmAssembler negative;
    // The target comes from a register, so it is unknown while parsing. As a signed number it is
    // -16, and the error has to come from the run.
    negative.Op(VM_MOV, {R(0), I(0xFFFFFFF0u)}).Op(VM_JMP, {R(0)});
    VmRun bad;
    bad.Prepare(negative.Code());
    EXPECT_THROW(bad.Execute(), InvalidFormatException);

    VmAssembler divide;
    // -2147483648 / -1 is 2147483648, which does not fit a signed 32-bit value.
    divide.Op(VM_MOV, {R(0), I(0x80000000u)}).Op(VM_MOV, {R(1), I(0xFFFFFFFFu)}).Op(VM_DIV, {R(0), R(1)});
    VmRun overflow;
    overflow.Prepare(divide.Code());
    EXPECT_THROW(overflow.Execute(), OverflowError);

    RarVM vm;
    VMPreparedProgram program;
    std::vector<std::uint8_t> huge(40000, 0);
    for (std::size_t i = 1; i < huge.size(); ++i) huge[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Makes the check byte the XOR of all the others. With a wrong one the code would be accepted
    // as a lone RET, and nothing would throw.
    for (std::size_t i = 1; i < huge.size(); ++i) huge[0] ^= huge[i];
    EXPECT_THROW(vm.prepare(huge.data(), static_cast<std::int32_t>(huge.size()), program), InvalidFormatException);
    // With length 0 there is not even a check byte to read.
    EXPECT_THROW(vm.prepare(huge.data(), 0, program), InvalidFormatException);
}

namespace {

// Runs a standard filter natively over `block` with registers R0, R1, R4 = block length, R6.
std::vector<std::uint8_t> Standard(RarVM& vm, VMStandardFilters kind, const std::vector<std::uint8_t>& block,
                                   std::uint32_t r0 = 0, std::uint32_t r1 = 0, std::uint32_t r6 = 0) {
    std::memcpy(vm.Memory(), block.data(), block.size());
    vm.R = {};
    vm.R[0] = r0;
    vm.R[1] = r1;
    vm.R[4] = static_cast<std::uint32_t>(block.size());
    vm.R[6] = r6;
    vm.SetValue(false, RarVM::GlobalAddress + 0x1C, static_cast<std::uint32_t>(block.size()));
    // The machine is reused between calls and an earlier filter may have left an offset here, as
    // UPCASE does with 5.
    vm.SetValue(false, RarVM::GlobalAddress + 0x20, 0);
    vm.ExecuteStandardFilter(kind);
    // Some filters write their output behind the input, so the result is taken from where the
    // filter says it is, not from address 0.
    const std::uint32_t start = vm.GetValue(false, RarVM::GlobalAddress + 0x20);
    const std::uint32_t size = vm.GetValue(false, RarVM::GlobalAddress + 0x1C);
    return {vm.Memory() + start, vm.Memory() + start + size};
}

}  // namespace

TEST(RarStandardFilters, EdgeCases) {
    RarVM vm;
    using B = std::vector<std::uint8_t>;
    // The operand starts at position 1, so 0x10 - 1 = 0x0F.
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8, {0xE8, 0x10, 0, 0, 0, 0}), (B{0xE8, 0x0F, 0, 0, 0, 0}));
    // The operand is -16 and its position is 100 + 1 = 101. As -16 + 101 is not negative,
    // 0x1000000 is added, giving 0x00FFFFF0.
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0}, 0, 0, 100),
              (B{0xE8, 0xF0, 0xFF, 0xFF, 0x00, 0}));
    // The last four bytes are never looked at; E9 is a marker only for E8E9.
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8, {0x90, 0xE8, 1, 0, 0}), (B{0x90, 0xE8, 1, 0, 0}));
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8, {0xE9, 0x10, 0, 0, 0, 0}), (B{0xE9, 0x10, 0, 0, 0, 0}));
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8E9, {0xE9, 0x10, 0, 0, 0, 0}), (B{0xE9, 0x0F, 0, 0, 0, 0}));
    // The operand after a marker is skipped even when left unchanged.
    EXPECT_EQ(Standard(vm, VMStandardFilters::E8, {0xE8, 0xE8, 0, 0, 0x10, 0, 0, 0, 0}),
              (B{0xE8, 0xE8, 0, 0, 0x10, 0, 0, 0, 0}));

    // The input holds all of channel 0 and then all of channel 1, as differences to subtract.
    // Channel 0 gives 0 - 1 = 0xFF and 0xFF - 2 = 0xFD, channel 1 gives 0xFD and 0xF9, and the
    // output interleaves them.
    EXPECT_EQ(Standard(vm, VMStandardFilters::DELTA, {1, 2, 3, 4}, 2), (B{0xFF, 0xFD, 0xFD, 0xF9}));
    // 0x02 is an escape: 0x02 0x62 becomes 0x62 - 0x20 = 0x42, and a doubled 0x02 stands for one
    // literal 0x02.
    EXPECT_EQ(Standard(vm, VMStandardFilters::UPCASE, {0x61, 0x02, 0x62, 0x02, 0x02}), (B{0x61, 0x42, 0x02}));
    // The shorter output was written right behind the five input bytes.
    EXPECT_EQ(vm.GetValue(false, RarVM::GlobalAddress + 0x20), 5u);
    EXPECT_EQ(Standard(vm, VMStandardFilters::AUDIO, B(64, 0), 1), B(64, 0));
    // Rows wider than the block: each byte from the previous of its channel.
    EXPECT_EQ(Standard(vm, VMStandardFilters::RGB, {0xFF, 0xFE, 0xFD, 0xFF, 0xFE, 0xFD}, 100, 0),
              (B{4, 3, 5, 7, 4, 9}));
    // A negative row width reaches outside memory: an error, not a stray read.
    EXPECT_THROW(Standard(vm, VMStandardFilters::RGB, B(30, 1), static_cast<std::uint32_t>(-0x50000), 0),
                 InvalidFormatException);

    // An IA-64 bundle of template 0x16 with slot 0 an IP-relative branch (operation type 5).
    B bundle(32, 0);
    bundle[0] = 0x16;
    // Bits count from the lowest bit of byte 0, so bit 42 is bit 2 of byte 5. Both the position
    // and the value run upwards from their low end.
    auto setBits = [&](std::uint32_t bitPos, std::uint32_t bits, std::uint32_t value) {
        for (std::uint32_t i = 0; i < bits; ++i) {
            const std::uint32_t b = bitPos + i;
            bundle[b / 8] =
                static_cast<std::uint8_t>((bundle[b / 8] & ~(1u << (b % 8))) | (((value >> i) & 1) << (b % 8)));
        }
    };
    // Slot 0 starts at bit 5, after the template. Its operation type is at slot bit 37, hence 42,
    // and its 20-bit target field at slot bit 13, hence 18.
    setBits(42, 4, 5);
    setBits(18, 20, 0x100);
    auto out = Standard(vm, VMStandardFilters::ITANIUM, bundle, 0, 0, 0x30);
    std::uint32_t field = 0;
    // Gathers the field in the same low-bit-first order that setBits used.
    for (std::uint32_t i = 0; i < 20; ++i) field |= ((out[(18 + i) / 8] >> ((18 + i) % 8)) & 1u) << i;
    EXPECT_EQ(field, 0x100u - 3u);  // the bundle's index: R6 / 16
}
