#pragma once
// The filter machine of RAR 2.9 data: 256 KiB of memory, eight registers and a small
// instruction set. Filter code is parsed once into a prepared program; the seven standard
// programs, recognised by length and CRC-32, run as native routines instead of being
// interpreted.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rar/decoders/BitInput.h"

namespace tessaly::rar::Rar4 {

enum class VMStandardFilters : std::uint8_t {
    NONE = 0,
    E8 = 1,
    E8E9 = 2,
    ITANIUM = 3,
    RGB = 4,
    AUDIO = 5,
    DELTA = 6,
    UPCASE = 7
};

enum VMCommands : std::uint8_t {
    VM_MOV,
    VM_CMP,
    VM_ADD,
    VM_SUB,
    VM_JZ,
    VM_JNZ,
    VM_INC,
    VM_DEC,
    VM_JMP,
    VM_XOR,
    VM_AND,
    VM_OR,
    VM_TEST,
    VM_JS,
    VM_JNS,
    VM_JB,
    VM_JBE,
    VM_JA,
    VM_JAE,
    VM_PUSH,
    VM_POP,
    VM_CALL,
    VM_RET,
    VM_NOT,
    VM_SHL,
    VM_SHR,
    VM_SAR,
    VM_NEG,
    VM_PUSHA,
    VM_POPA,
    VM_PUSHF,
    VM_POPF,
    VM_MOVZX,
    VM_MOVSX,
    VM_XCHG,
    VM_MUL,
    VM_DIV,
    VM_ADC,
    VM_SBB,
    VM_PRINT,
    VM_MOVB,
    VM_MOVD,
    VM_CMPB,
    VM_CMPD,
    VM_ADDB,
    VM_ADDD,
    VM_SUBB,
    VM_SUBD,
    VM_INCB,
    VM_INCD,
    VM_DECB,
    VM_DECD,
    VM_NEGB,
    VM_NEGD,
    VM_STANDARD
};

enum class VMOpType : std::uint8_t { Register = 0, Immediate = 1, Memory = 2, None = 3 };

struct VMPreparedOperand {
    VMOpType Type = VMOpType::None;
    // Register number (register and memory operands) or the immediate value.
    std::uint32_t Data = 0;
    std::uint32_t Base = 0;
    bool UsesRegister = true;
};

struct VMPreparedCommand {
    std::uint8_t OpCode = VM_RET;
    bool IsByteMode = false;
    VMPreparedOperand Op1;
    VMPreparedOperand Op2;
};

using VMCommandList = std::vector<VMPreparedCommand>;

struct VMPreparedProgram {
    // Own commands (program records); shared so that pending runs can point at them.
    std::shared_ptr<VMCommandList> Commands = std::make_shared<VMCommandList>();
    // When set, a run executes these (the parent program's commands) instead.
    std::shared_ptr<VMCommandList> AltCommands;
    std::vector<std::uint8_t> GlobalData;
    std::shared_ptr<const std::vector<std::uint8_t>> StaticData = std::make_shared<std::vector<std::uint8_t>>();
    std::array<std::uint32_t, 7> InitR{};
    std::int32_t CommandCount = 0;
    std::uint32_t FilteredDataOffset = 0;
    std::uint32_t FilteredDataSize = 0;
};

class RarVM {
public:
    static constexpr std::uint32_t MemorySize = 0x40000;
    static constexpr std::uint32_t MemoryMask = MemorySize - 1;
    static constexpr std::uint32_t GlobalAddress = 0x3C000;
    static constexpr std::uint32_t GlobalSize = 0x2000;
    static constexpr std::uint32_t FixedGlobalSize = 0x40;
    static constexpr std::uint32_t MaxKeptGlobal = 0x1FC0;
    static constexpr std::int64_t StepsPerRun = 25'000'000;
    // Steps all runs of one entry may take together.
    static constexpr std::int64_t StepsPerEntry = 100'000'000;
    static constexpr std::uint32_t FlagCarry = 1;
    static constexpr std::uint32_t FlagZero = 2;
    static constexpr std::uint32_t FlagSign = 0x80000000u;

    RarVM();

    // The variable-length number of the filter syntax.
    static std::uint32_t ReadData(BitInput& input);

    // Parses `codeSize` bytes of filter code into `program`.
    void prepare(const std::uint8_t* code, std::int32_t codeSize, VMPreparedProgram& program);
    // One run over the block the decoder placed at address 0.
    void execute(VMPreparedProgram& program);
    // Starts a new entry's step budget.
    void ResetEntryBudget() { entrySteps_ = StepsPerEntry; }

    static void SetLowEndianValue(std::vector<std::uint8_t>& data, std::size_t position, std::uint32_t value);
    std::uint32_t GetValue(bool byteMode, std::uint32_t address) const;
    void SetValue(bool byteMode, std::uint32_t address, std::uint32_t value);

    // Native form of a standard program.
    void ExecuteStandardFilter(VMStandardFilters kind);

    std::uint8_t* Memory() { return memory_.data(); }
    const std::uint8_t* Memory() const { return memory_.data(); }
    std::array<std::uint32_t, 8> R{};
    std::uint32_t Flags = 0;

private:
    bool ExecuteCode(VMCommandList& commands, std::int32_t count);
    void optimize(VMCommandList& commands);
    void decodeArg(BitInput& input, VMPreparedOperand& op, bool byteMode);
    std::uint32_t filterItanium_GetBits(std::uint32_t position, std::uint32_t bitPos, std::uint32_t bitCount) const;
    void filterItanium_SetBits(std::uint32_t position, std::uint32_t value, std::uint32_t bitPos,
                               std::uint32_t bitCount);

    std::vector<std::uint8_t> memory_;
    BitInput codeInput_;
    std::int64_t entrySteps_ = StepsPerEntry;
};

}  // namespace tessaly::rar::Rar4
