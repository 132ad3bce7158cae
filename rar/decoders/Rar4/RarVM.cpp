/*
 * Decodes the bit-packed code of RAR filters into command lists and interprets them over one
 * memory block and eight registers. prepare must come first: it checks the code's XOR byte,
 * replaces code it recognises by length and CRC with a single native filter command, and otherwise
 * decodes each command and lets optimize choose cheaper variants. execute then loads registers,
 * global and static data, runs the list and reads the place and size of the result from fixed
 * words in the global area. R, Flags and memory_ are shared by the interpreter and the native
 * filters. execute reloads the registers and clears Flags but does not clear memory_, so the data
 * to filter must already lie at its start.
 */
#include "rar/decoders/Rar4/RarVM.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/Exceptions.h"
#include "rar/archive/RarExceptions.h"
#include "rar/streams/RarCRC.h"

namespace tessaly::rar::Rar4 {
namespace {

// The low two bits of an entry hold the operand count, 0 to 2; the other bits are independent
// properties that decoding and optimize test one by one.
constexpr std::uint8_t VMCF_OPMASK = 3;
constexpr std::uint8_t VMCF_BYTEMODE = 4;
constexpr std::uint8_t VMCF_JUMP = 8;
constexpr std::uint8_t VMCF_PROC = 16;
constexpr std::uint8_t VMCF_USEFLAGS = 32;
constexpr std::uint8_t VMCF_CHFLAGS = 64;

// Indexed by opcode, so the order must follow the numbering of the VM_ constants. For example 0x46
// is 64 + 4 + 2: two operands, a byte-mode bit in the code, and a result that changes the flags.
// 0x29 is 32 + 8 + 1: a jump with one operand that reads the flags.
constexpr std::uint8_t CommandFlags[40] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46, 0x46, 0x46, 0x46, 0x29,
    0x29, 0x29, 0x29, 0x29, 0x29, 0x01, 0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45,
    0x00, 0x00, 0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,
};

// Identifies a well-known filter program by its code length and CRC together, so that a native
// routine can stand in for interpreting it.
struct StandardSignature {
    std::uint32_t Length;
    std::uint32_t Crc;
    VMStandardFilters Kind;
};

constexpr StandardSignature StandardSignatures[] = {
    {53, 0xAD576887, VMStandardFilters::E8},       {57, 0x3CD7E57E, VMStandardFilters::E8E9},
    {120, 0x3769893F, VMStandardFilters::ITANIUM}, {29, 0x0E06077D, VMStandardFilters::DELTA},
    {149, 0x1C2C5DC8, VMStandardFilters::RGB},     {216, 0xBC85E701, VMStandardFilters::AUDIO},
    {40, 0x46B9C560, VMStandardFilters::UPCASE},
};

// Being noreturn, it lets callers use it as a guard and carry on below without an else branch.
[[noreturn]] void ThrowIndex(const char* what) {
    throw InvalidFormatException(std::string("filter ") + what);
}

// The memcpy allows unaligned addresses, which filter code uses freely. Bytes are taken in host
// order, so the little-endian layout of the filter memory rests on a little-endian host.
std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Flags of a stored result: zero, else sign from bit 31.
std::uint32_t ResultFlags(std::uint32_t value) {
    return value == 0 ? RarVM::FlagZero : (value & RarVM::FlagSign);
}

}  // namespace

// The four extra bytes give a 32-bit access that starts just below MemorySize room to finish
// inside the buffer, so masking the start address is enough and the end needs no check of its own.
RarVM::RarVM() : memory_(MemorySize + 4, 0) {}

// Reads a variable-length number whose top two bits select the form: 4 bits, 8 bits, 16 bits or 32
// bits. Each branch must consume exactly the bits it used, since the next field starts right
// behind them.
std::uint32_t RarVM::ReadData(BitInput& input) {
    std::uint32_t data = input.getbits();
    switch (data & 0xC000) {
        case 0:
            input.addbits(6);
            return (data >> 10) & 0x0F;
        case 0x4000:
            // An 8-bit value below 16 would fit the 4-bit form, so four zero bits here mark a
            // small negative number instead. The bits 01 0000 11111110 give 0xFFFFFFFE, which is
            // -2, while 01 00100000 gives plain 32.
            if ((data & 0x3C00) == 0) {
                input.addbits(14);
                return ((data >> 2) & 0xFF) | 0xFFFFFF00u;
            }
            input.addbits(10);
            return (data >> 6) & 0xFF;
        case 0x8000:
            input.addbits(2);
            data = input.getbits();
            input.addbits(16);
            return data;
        default: {
            // A 32-bit value is fetched as two 16-bit halves, high half first, because getbits is
            // used here as a 16-bit window.
            input.addbits(2);
            const std::uint32_t high = input.getbits();
            input.addbits(16);
            const std::uint32_t low = input.getbits();
            input.addbits(16);
            return (high << 16) | low;
        }
    }
}

// Unlike SetValue, which wraps its address, this writes to a caller's vector and throws when the
// four bytes do not fit.
void RarVM::SetLowEndianValue(std::vector<std::uint8_t>& data, std::size_t position, std::uint32_t value) {
    if (position + 4 > data.size()) ThrowIndex("data position out of range");
    Store32(data.data() + position, value);
}

// The mask wraps an address instead of rejecting it, so filter code can compute any 32-bit address
// without leaving the buffer.
std::uint32_t RarVM::GetValue(bool byteMode, std::uint32_t address) const {
    address &= MemoryMask;
    return byteMode ? memory_[address] : Load32(memory_.data() + address);
}

void RarVM::SetValue(bool byteMode, std::uint32_t address, std::uint32_t value) {
    address &= MemoryMask;
    if (byteMode) {
        memory_[address] = static_cast<std::uint8_t>(value);
    } else {
        Store32(memory_.data() + address, value);
    }
}

// Decodes one operand from a prefix code: 1 is a register, 00 an immediate, 010 a register used as
// address, 0110 a register plus base, and 0111 a base alone. Fields that a form does not set keep
// the defaults of a fresh VMPreparedOperand, so op must not be reused from an earlier command.
void RarVM::decodeArg(BitInput& input, VMPreparedOperand& op, bool byteMode) {
    const std::uint32_t data = input.getbits();
    if (data & 0x8000) {
        op.Type = VMOpType::Register;
        op.Data = (data >> 12) & 7;
        input.addbits(4);
    } else if ((data & 0xC000) == 0) {
        op.Type = VMOpType::Immediate;
        // A byte-mode immediate is stored as 8 plain bits after the prefix, 10 bits in all, and
        // not in the variable-length form of ReadData.
        if (byteMode) {
            op.Data = (data >> 6) & 0xFF;
            input.addbits(10);
        } else {
            input.addbits(2);
            op.Data = ReadData(input);
        }
    } else {
        op.Type = VMOpType::Memory;
        if ((data & 0x2000) == 0) {
            op.Data = (data >> 10) & 7;
            op.Base = 0;
            input.addbits(6);
        } else if ((data & 0x1000) == 0) {
            op.Data = (data >> 9) & 7;
            input.addbits(7);
            op.Base = ReadData(input);
        } else {
            op.Data = 0;
            op.UsesRegister = false;
            input.addbits(4);
            op.Base = ReadData(input);
        }
    }
}

// Fills program.Commands and CommandCount from raw code. Code whose check byte does not match is
// not an error here: it yields a list with only the closing command. Empty code and code that
// reaches the end of the bit buffer throw.
void RarVM::prepare(const std::uint8_t* code, std::int32_t codeSize, VMPreparedProgram& program) {
    if (codeSize <= 0) ThrowIndex("code is empty");
    BitInput& input = codeInput_;
    input.SetInput(code, std::min(codeSize, BitInput::BufferSize));
    VMCommandList& commands = *program.Commands;
    commands.clear();
    program.CommandCount = 0;

    // The first byte of the code is the XOR of all later ones. It is compared before anything is
    // decoded and then skipped, so command decoding starts at the second byte.
    std::uint8_t xorSum = 0;
    for (std::int32_t i = 1; i < codeSize; ++i) {
        xorSum ^= code[i];
    }
    input.addbits(8);
    bool parsed = false;
    if (xorSum == code[0]) {
        const std::uint32_t crc =
            ~RarCRC::CheckCrc(0xFFFFFFFFu, std::span<const std::uint8_t>(code, static_cast<std::size_t>(codeSize)));
        // Both CRC and length have to match. The whole program then shrinks to one VM_STANDARD
        // command whose immediate carries the filter kind for ExecuteStandardFilter.
        VMStandardFilters kind = VMStandardFilters::NONE;
        for (const auto& signature : StandardSignatures) {
            if (signature.Crc == crc && signature.Length == static_cast<std::uint32_t>(codeSize)) {
                kind = signature.Kind;
                break;
            }
        }
        if (kind != VMStandardFilters::NONE) {
            VMPreparedCommand command;
            command.OpCode = VM_STANDARD;
            command.Op1.Type = VMOpType::Immediate;
            command.Op1.Data = static_cast<std::uint32_t>(kind);
            commands.push_back(command);
        } else {
            parsed = true;
            const std::int32_t limit = BitInput::BufferSize - 4;
            if (input.getbits() & 0x8000) {
                input.addbits(1);
                // The count is advisory: static data runs to the end of the code.
                static_cast<void>(ReadData(input));
                auto staticData = std::make_shared<std::vector<std::uint8_t>>();
                while (input.InputPos < codeSize && input.InputPos < limit) {
                    staticData->push_back(static_cast<std::uint8_t>(input.getbits() >> 8));
                    input.addbits(8);
                }
                program.StaticData = std::move(staticData);
            } else {
                input.addbits(1);
            }
            while (input.InputPos < codeSize) {
                if (input.InputPos >= limit) ThrowIndex("code is longer than its buffer");
                VMPreparedCommand command;
                const std::uint32_t data = input.getbits();
                // Opcodes 0 to 7 take 4 bits with a leading 0, the others 6 bits with a leading 1.
                // In the long form data >> 10 lies between 32 and 63, so subtracting 24 gives 8 to
                // 39 and the index into the 40 entries of CommandFlags stays in range.
                if (data & 0x8000) {
                    command.OpCode = static_cast<std::uint8_t>((data >> 10) - 24);
                    input.addbits(6);
                } else {
                    command.OpCode = static_cast<std::uint8_t>(data >> 12);
                    input.addbits(4);
                }
                const std::uint8_t flags = CommandFlags[command.OpCode];
                // The mode bit comes before the operands and has to be read first, because it
                // decides how decodeArg reads an immediate.
                if (flags & VMCF_BYTEMODE) {
                    command.IsByteMode = (input.getbits() >> 15) & 1;
                    input.addbits(1);
                }
                const std::uint32_t operands = flags & VMCF_OPMASK;
                if (operands > 0) {
                    decodeArg(input, command.Op1, command.IsByteMode);
                    if (operands == 2) {
                        // Turns the packed target of a jump or call into a command index, once, at
                        // decode time. Only immediates are converted; a target held in a register
                        // or in memory is used as an absolute index at run time.
                        decodeArg(input, command.Op2, command.IsByteMode);
                    } else if (command.Op1.Type == VMOpType::Immediate && (flags & (VMCF_JUMP | VMCF_PROC))) {
                        const auto index = static_cast<std::uint32_t>(commands.size());
                        std::uint32_t distance = command.Op1.Data;
                        // Values from 256 up are absolute targets with 256 added. Smaller ones are
                        // relative to this command: 0 to 7 and 16 to 135 go forward by 0 to 127, 8
                        // to 15 go back by 8 to 1, and 136 to 255 go back by 128 to 9. At index
                        // 20, a stored 10 becomes 10 - 16 + 20 = 14, and 255 becomes 11. The
                        // unsigned arithmetic wraps, and jump rejects a result that is negative as
                        // a signed number.
                        if (distance >= 256) {
                            distance -= 256;
                        } else {
                            if (distance >= 136) {
                                distance -= 264;
                            } else if (distance >= 16) {
                                distance -= 8;
                            } else if (distance >= 8) {
                                distance -= 16;
                            }
                            distance += index;
                        }
                        command.Op1.Data = distance;
                    }
                }
                commands.push_back(command);
            }
        }
    }
    // A default command closes the list in every case, even after a failed check byte, so
    // CommandCount is at least 1 and commands[0] exists.
    commands.push_back(VMPreparedCommand{});
    program.CommandCount = static_cast<std::int32_t>(commands.size());
    // Only decoded code is optimised; a lone VM_STANDARD command has nothing to gain from it.
    if (parsed) optimize(commands);
}

// Replaces commands by variants with the operand size built in, and where possible without the
// flag calculation. MOV and CMP can be replaced at once, since MOV sets no flags and the CMP
// variants still set them. The other commands need proof that nobody reads their flags.
void RarVM::optimize(VMCommandList& commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        VMPreparedCommand& command = commands[i];
        switch (command.OpCode) {
            case VM_MOV:
                command.OpCode = command.IsByteMode ? VM_MOVB : VM_MOVD;
                continue;
            case VM_CMP:
                command.OpCode = command.IsByteMode ? VM_CMPB : VM_CMPD;
                continue;
            default:
                break;
        }
        if (command.OpCode >= 40 || (CommandFlags[command.OpCode] & VMCF_CHFLAGS) == 0) continue;
        // Looks ahead for the first command that matters to the flags. A reader, jump, call or
        // return means they must be kept, because the code at the target may test them; a command
        // that overwrites them first, or the end of the list, means they are dead. ADD, MOV, XOR
        // lets the ADD go flagless, while ADD, MOV, JZ does not.
        bool flagsRequired = false;
        for (std::size_t j = i + 1; j < commands.size(); ++j) {
            const std::uint8_t op = commands[j].OpCode;
            // Already optimised commands (earlier in the list only) never follow; the final RET
            // counts as a return.
            const std::uint8_t flags = op < 40 ? CommandFlags[op] : 0;
            // This test has to come before the overwrite test below, since commands such as those
            // with entry 0x66 both read and change the flags.
            if (flags & (VMCF_JUMP | VMCF_PROC | VMCF_USEFLAGS)) {
                flagsRequired = true;
                break;
            }
            if (flags & VMCF_CHFLAGS) break;
        }
        if (flagsRequired) continue;
        // Only these five have flagless variants; other commands keep computing flags even when
        // nobody reads them.
        switch (command.OpCode) {
            case VM_ADD:
                command.OpCode = command.IsByteMode ? VM_ADDB : VM_ADDD;
                break;
            case VM_SUB:
                command.OpCode = command.IsByteMode ? VM_SUBB : VM_SUBD;
                break;
            case VM_INC:
                command.OpCode = command.IsByteMode ? VM_INCB : VM_INCD;
                break;
            case VM_DEC:
                command.OpCode = command.IsByteMode ? VM_DECB : VM_DECD;
                break;
            case VM_NEG:
                command.OpCode = command.IsByteMode ? VM_NEGB : VM_NEGD;
                break;
            default:
                break;
        }
    }
}

// Runs a prepared program once and leaves the location of its output in FilteredDataOffset and
// FilteredDataSize. GlobalData is both input and output: it is copied into memory before the run
// and rebuilt from memory afterwards.
void RarVM::execute(VMPreparedProgram& program) {
    for (std::size_t i = 0; i < program.InitR.size(); ++i) {
        R[i] = program.InitR[i];
    }
    const std::size_t globalSize = std::min<std::size_t>(program.GlobalData.size(), GlobalSize);
    if (globalSize > 0) std::memcpy(memory_.data() + GlobalAddress, program.GlobalData.data(), globalSize);
    const auto& staticData = *program.StaticData;
    // Static data goes directly behind the global data and gets only the space that remains, so
    // both together do not exceed GlobalSize.
    const std::size_t staticSize = std::min<std::size_t>(staticData.size(), GlobalSize - globalSize);
    if (staticSize > 0) std::memcpy(memory_.data() + GlobalAddress + globalSize, staticData.data(), staticSize);
    // The stack grows downwards from the end of memory. R[7] equal to MemorySize therefore means
    // an empty stack, which is how VM_RET recognises the end of the program. This overrides
    // whatever InitR held for register 7.
    R[7] = MemorySize;
    Flags = 0;

    VMCommandList& commands =
        program.AltCommands && !program.AltCommands->empty() ? *program.AltCommands : *program.Commands;
    const std::int32_t count = std::min<std::int32_t>(program.CommandCount, static_cast<std::int32_t>(commands.size()));
    // False means that the step budget ran out. The first command is then overwritten with a
    // default one, which changes the stored list itself, so later runs of the same list do not
    // begin with the original command.
    if (!ExecuteCode(commands, count) && !commands.empty()) {
        commands[0] = VMPreparedCommand{};
    }
    // The program reports its result through two words of the global area, the offset at 0x20 and
    // the size at 0x1C. Both are masked before they are added, so the sum cannot wrap, and a range
    // that does not end below MemorySize is reported as empty.
    const std::uint32_t offset = GetValue(false, GlobalAddress + 0x20) & MemoryMask;
    const std::uint32_t size = GetValue(false, GlobalAddress + 0x1C) & MemoryMask;
    if (offset + size < MemorySize) {
        program.FilteredDataOffset = offset;
        program.FilteredDataSize = size;
    } else {
        program.FilteredDataOffset = 0;
        program.FilteredDataSize = 0;
    }
    program.GlobalData.clear();
    // The word at 0x30 says how many bytes beyond the fixed part the program wants to keep. It is
    // capped at MaxKeptGlobal because filter code can write any value there. With 0 nothing is
    // kept, not even the fixed part.
    const std::uint32_t kept = std::min<std::uint32_t>(GetValue(false, GlobalAddress + 0x30), MaxKeptGlobal);
    if (kept != 0) {
        program.GlobalData.assign(memory_.data() + GlobalAddress,
                                  memory_.data() + GlobalAddress + kept + FixedGlobalSize);
    }
}

// Interprets commands until control leaves the list or a return finds the stack empty, both of
// which give true, or until the budget runs out, which gives false. Each step resolves both
// operands to storage first and then works through get and set, so an address that depends on a
// register is fixed before the command changes that register.
bool RarVM::ExecuteCode(VMCommandList& commands, std::int32_t count) {
    std::int64_t budget = StepsPerRun;
    std::int32_t ip = 0;
    std::uint8_t* mem = memory_.data();

    // Storage of an operand: a register, a memory cell, or (immediates) a scratch value.
    std::uint32_t scratch1 = 0;
    std::uint32_t scratch2 = 0;
    // Exactly one of the two pointers is set; get and set test reg to tell which.
    struct Ref {
        std::uint32_t* reg;
        std::uint8_t* cell;
    };
    // Memory addresses are masked like those in GetValue, and the sum of register and base may
    // wrap at 32 bits before that. Each operand has its own scratch value, so two immediates in
    // one command do not overwrite each other.
    auto resolve = [&](const VMPreparedOperand& op, std::uint32_t& scratch) -> Ref {
        switch (op.Type) {
            case VMOpType::Register:
                return {&R[op.Data & 7], nullptr};
            case VMOpType::Memory: {
                const std::uint32_t address = (op.UsesRegister ? R[op.Data & 7] + op.Base : op.Base) & MemoryMask;
                return {nullptr, mem + address};
            }
            default:
                // Writes to an immediate (or a missing operand) go nowhere.
                scratch = op.Data;
                return {&scratch, nullptr};
        }
    };
    auto get = [](const Ref& ref, bool byteMode) -> std::uint32_t {
        if (ref.reg) return byteMode ? (*ref.reg & 0xFF) : *ref.reg;
        return byteMode ? *ref.cell : Load32(ref.cell);
    };
    // A byte write to a register replaces only its low 8 bits: 0xAB into 0x12345678 leaves
    // 0x123456AB.
    auto set = [](const Ref& ref, bool byteMode, std::uint32_t value) {
        if (ref.reg) {
            *ref.reg = byteMode ? ((*ref.reg & ~0xFFu) | (value & 0xFF)) : value;
        } else if (byteMode) {
            *ref.cell = static_cast<std::uint8_t>(value);
        } else {
            Store32(ref.cell, value);
        }
    };
    // A transfer: false ends the run (successfully when `done`).
    auto jump = [&](std::uint32_t target, bool& done) -> bool {
        // A target at or past the end is a normal finish, while a negative one throws. Two budgets
        // are charged: budget covers this run, and running out of it only ends the run, whereas
        // entrySteps_ is not reset here, so it adds up over several runs, and using it up throws.
        const auto signedTarget = static_cast<std::int32_t>(target);
        if (signedTarget >= count) {
            done = true;
            return false;
        }
        if (signedTarget < 0) ThrowIndex("jump before the first command");
        --budget;
        --entrySteps_;
        if (entrySteps_ <= 0) throw InvalidFormatException("filter code exceeds the step budget of the entry");
        if (budget <= 0) {
            done = false;
            return false;
        }
        ip = signedTarget;
        return true;
    };

    // budget is lowered for each command but tested only in jump. That is enough to stop endless
    // loops, because without a transfer ip only rises and soon reaches count.
    while (true) {
        if (ip < 0 || ip >= count) return true;
        const VMPreparedCommand& cmd = commands[static_cast<std::size_t>(ip)];
        const bool byteMode = cmd.IsByteMode;
        const Ref op1 = resolve(cmd.Op1, scratch1);
        const Ref op2 = resolve(cmd.Op2, scratch2);
        bool done = false;
        bool transferred = false;
        switch (cmd.OpCode) {
            case VM_MOV:
                set(op1, byteMode, get(op2, byteMode));
                break;
            case VM_MOVB:
                set(op1, true, get(op2, true));
                break;
            case VM_MOVD:
                set(op1, false, get(op2, false));
                break;
            case VM_CMP:
            case VM_CMPB:
            case VM_CMPD: {
                const bool bm = cmd.OpCode == VM_CMP ? byteMode : cmd.OpCode == VM_CMPB;
                const std::uint32_t d = get(op1, bm);
                const std::uint32_t r = d - get(op2, bm);
                // The three flags exclude each other here. An unsigned difference larger than d
                // reveals a borrow: 5 - 7 gives 0xFFFFFFFE, which is above 5, so carry is set and
                // the sign is not reported.
                Flags = r == 0 ? FlagZero : (r > d ? FlagCarry : (r & FlagSign));
                break;
            }
            case VM_ADD: {
                const std::uint32_t d = get(op1, byteMode);
                std::uint32_t r = d + get(op2, byteMode);
                if (byteMode) r &= 0xFF;
                // A sum smaller than d has wrapped. In byte mode 200 + 100 becomes 44, which is
                // below 200, so carry is set. Carry takes precedence over zero: 0x80 + 0x80 gives
                // 0 with carry alone. The sum has to be cut to 8 bits first, or a byte overflow
                // would go unnoticed.
                Flags = r < d ? FlagCarry : (r == 0 ? FlagZero : ((r & (byteMode ? 0x80u : FlagSign)) ? FlagSign : 0));
                set(op1, byteMode, r);
                break;
            }
            case VM_ADDB:
                set(op1, true, get(op1, true) + get(op2, true));
                break;
            case VM_ADDD:
                set(op1, false, get(op1, false) + get(op2, false));
                break;
            case VM_SUB: {
                const std::uint32_t d = get(op1, byteMode);
                // r is left at 32 bits on purpose, since the borrow test needs the full
                // difference; set drops the upper bits when it stores a byte.
                const std::uint32_t r = d - get(op2, byteMode);
                Flags = r == 0 ? FlagZero : (r > d ? FlagCarry : (r & FlagSign));
                set(op1, byteMode, r);
                break;
            }
            case VM_SUBB:
                set(op1, true, get(op1, true) - get(op2, true));
                break;
            case VM_SUBD:
                set(op1, false, get(op1, false) - get(op2, false));
                break;
            case VM_INC: {
                std::uint32_t r = get(op1, byteMode) + 1;
                // The cut makes 0xFF + 1 count as zero. ResultFlags looks at bit 31, so a byte
                // result does not set the sign flag here, and an earlier carry is cleared.
                if (byteMode) r &= 0xFF;
                set(op1, byteMode, r);
                Flags = ResultFlags(r);
                break;
            }
            case VM_INCB:
                set(op1, true, get(op1, true) + 1);
                break;
            case VM_INCD:
                set(op1, false, get(op1, false) + 1);
                break;
            case VM_DEC: {
                std::uint32_t r = get(op1, byteMode) - 1;
                if (byteMode) r &= 0xFF;
                set(op1, byteMode, r);
                Flags = ResultFlags(r);
                break;
            }
            case VM_DECB:
                set(op1, true, get(op1, true) - 1);
                break;
            case VM_DECD:
                set(op1, false, get(op1, false) - 1);
                break;
            case VM_JMP:
                transferred = true;
                break;
            case VM_JZ:
                transferred = (Flags & FlagZero) != 0;
                break;
            case VM_JNZ:
                transferred = (Flags & FlagZero) == 0;
                break;
            case VM_JS:
                transferred = (Flags & FlagSign) != 0;
                break;
            case VM_JNS:
                transferred = (Flags & FlagSign) == 0;
                break;
            // After a compare, carry means that the first operand was below the second as unsigned
            // numbers, so these four jumps are the unsigned comparisons.
            case VM_JB:
                transferred = (Flags & FlagCarry) != 0;
                break;
            case VM_JAE:
                transferred = (Flags & FlagCarry) == 0;
                break;
            case VM_JBE:
                transferred = (Flags & (FlagCarry | FlagZero)) != 0;
                break;
            case VM_JA:
                transferred = (Flags & (FlagCarry | FlagZero)) == 0;
                break;
            case VM_XOR: {
                const std::uint32_t r = get(op1, byteMode) ^ get(op2, byteMode);
                set(op1, byteMode, r);
                Flags = ResultFlags(r);
                break;
            }
            case VM_AND: {
                const std::uint32_t r = get(op1, byteMode) & get(op2, byteMode);
                set(op1, byteMode, r);
                Flags = ResultFlags(r);
                break;
            }
            case VM_OR: {
                const std::uint32_t r = get(op1, byteMode) | get(op2, byteMode);
                set(op1, byteMode, r);
                Flags = ResultFlags(r);
                break;
            }
            case VM_TEST:
                Flags = ResultFlags(get(op1, byteMode) & get(op2, byteMode));
                break;
            case VM_PUSH:
                // The operand is read after R[7] has moved, so pushing R[7] itself stores the
                // lowered value.
                R[7] -= 4;
                SetValue(false, R[7], get(op1, false));
                break;
            case VM_POP:
                set(op1, false, GetValue(false, R[7]));
                R[7] += 4;
                break;
            case VM_CALL:
                R[7] -= 4;
                // The index of the following command is the return address; VM_RET hands it to
                // jump, which charges the budgets for returns as well.
                SetValue(false, R[7], static_cast<std::uint32_t>(ip + 1));
                transferred = true;
                break;
            case VM_RET: {
                // Must be tested before the pop, since an empty stack holds no return address.
                if (R[7] >= MemorySize) return true;
                const std::uint32_t target = GetValue(false, R[7]);
                R[7] += 4;
                if (!jump(target, done)) return done;
                continue;
            }
            case VM_NOT:
                set(op1, byteMode, ~get(op1, byteMode));
                break;
            case VM_SHL:
            case VM_SHR:
            case VM_SAR: {
                // Counts are taken modulo 32, which keeps the C++ shifts defined. Carry is the
                // last bit shifted out, found by shifting one place less: for SHR by 3 it is bit 2
                // of d, for SHL by 1 it is bit 31. The right shifts use FlagCarry directly as a
                // mask, so it has to stay bit 0.
                const std::uint32_t d = get(op1, byteMode);
                const std::uint32_t s = get(op2, byteMode);
                std::uint32_t r;
                std::uint32_t carry;
                if (cmd.OpCode == VM_SHL) {
                    r = d << (s & 31);
                    carry = (d << ((s - 1) & 31)) & FlagSign ? FlagCarry : 0;
                } else if (cmd.OpCode == VM_SHR) {
                    r = d >> (s & 31);
                    carry = (d >> ((s - 1) & 31)) & FlagCarry;
                } else {
                    r = static_cast<std::uint32_t>(static_cast<std::int32_t>(d) >> (s & 31));
                    carry = static_cast<std::uint32_t>(static_cast<std::int32_t>(d) >> ((s - 1) & 31)) & FlagCarry;
                }
                set(op1, byteMode, r);
                Flags = ResultFlags(r) | carry;
                break;
            }
            case VM_NEG: {
                const std::uint32_t r = 0u - get(op1, byteMode);
                // Negating any value but zero counts as a borrow from zero, so carry accompanies
                // the sign instead of replacing it.
                Flags = r == 0 ? FlagZero : (FlagCarry | (r & FlagSign));
                set(op1, byteMode, r);
                break;
            }
            case VM_NEGB:
                set(op1, true, 0u - get(op1, true));
                break;
            case VM_NEGD:
                set(op1, false, 0u - get(op1, false));
                break;
            case VM_PUSHA: {
                // Registers go down from sp - 4 for R[0] to sp - 32 for R[7]. R[7] is changed only
                // after the loop, so the value saved for it is the one from before the command.
                const std::uint32_t sp = R[7];
                for (std::uint32_t i = 0; i < 8; ++i) {
                    SetValue(false, sp - 4 - 4 * i, R[i]);
                }
                R[7] = sp - 32;
                break;
            }
            case VM_POPA: {
                // Reads back in the opposite order, R[7] first. Because that overwrites the stack
                // pointer in the first pass, the addresses must come from the saved sp.
                const std::uint32_t sp = R[7];
                for (std::uint32_t i = 0; i < 8; ++i) {
                    R[7 - i] = GetValue(false, sp + 4 * i);
                }
                break;
            }
            case VM_PUSHF:
                R[7] -= 4;
                SetValue(false, R[7], Flags);
                break;
            case VM_POPF:
                Flags = GetValue(false, R[7]);
                R[7] += 4;
                break;
            case VM_MOVZX:
            case VM_MOVSX:
                set(op1, false, get(op2, true));
                break;
            case VM_XCHG: {
                const std::uint32_t a = get(op1, byteMode);
                set(op1, byteMode, get(op2, byteMode));
                set(op2, byteMode, a);
                break;
            }
            case VM_MUL:
                set(op1, byteMode, get(op1, byteMode) * get(op2, byteMode));
                break;
            case VM_DIV: {
                // A divisor of zero leaves the destination and the flags as they were. The
                // division is signed, and the one quotient that does not fit, -2^31 / -1, is
                // undefined in C++ and throws instead.
                const std::uint32_t s = get(op2, byteMode);
                if (s != 0) {
                    const auto a = static_cast<std::int32_t>(get(op1, byteMode));
                    const auto b = static_cast<std::int32_t>(s);
                    if (a == INT32_MIN && b == -1) throw OverflowError("filter code divides -2^31 by -1");
                    set(op1, byteMode, static_cast<std::uint32_t>(a / b));
                }
                break;
            }
            case VM_ADC:
            case VM_SBB: {
                // c is added or subtracted as a number, which requires FlagCarry to have the value
                // 1.
                const std::uint32_t c = Flags & FlagCarry;
                const std::uint32_t d = get(op1, byteMode);
                const std::uint32_t s = get(op2, byteMode);
                std::uint32_t r = cmd.OpCode == VM_ADC ? d + s + c : d - s - c;
                if (byteMode) r &= 0xFF;
                // With a carry coming in, a result equal to d also means a wrap. In byte mode 5 +
                // 255 + 1 gives 261, cut to 5, and 5 - 255 - 1 is cut to 5 as well; a plain less
                // or greater test would miss both.
                const bool carry = cmd.OpCode == VM_ADC ? (r < d || (r == d && c)) : (r > d || (r == d && c));
                Flags = carry ? FlagCarry : (r == 0 ? FlagZero : (r & FlagSign));
                set(op1, byteMode, r);
                break;
            }
            case VM_PRINT:
                break;
            case VM_STANDARD:
                ExecuteStandardFilter(static_cast<VMStandardFilters>(cmd.Op1.Data));
                break;
            default:
                break;
        }
        // Transfers are collected here so that jumps and calls share the checks in jump. The
        // target comes from op1 at full width, whatever the command's byte mode.
        if (transferred) {
            if (!jump(get(op1, false), done)) return done;
            continue;
        }
        ++ip;
        --budget;
    }
}

// Reads bitCount bits, lowest bit first, from a single 32-bit load at the byte holding bitPos.
// bitCount must be at least 1, and bitCount plus bitPos & 7 at most 32. The 20-bit fields used
// below need at most 27.
std::uint32_t RarVM::filterItanium_GetBits(std::uint32_t position, std::uint32_t bitPos, std::uint32_t bitCount) const {
    const std::uint32_t at = position + bitPos / 8;
    if (at + 4 > memory_.size()) ThrowIndex("bit field out of range");
    const std::uint32_t bitField = Load32(memory_.data() + at) >> (bitPos & 7);
    return bitField & (0xFFFFFFFFu >> (32 - bitCount));
}

// Replaces a bit field and keeps its neighbours. value must already fit in bitCount bits, because
// it is shifted without a mask and extra bits would be merged into what follows.
void RarVM::filterItanium_SetBits(std::uint32_t position, std::uint32_t value, std::uint32_t bitPos,
                                  std::uint32_t bitCount) {
    std::uint32_t at = position + bitPos / 8;
    if (at + 4 > memory_.size()) ThrowIndex("bit field out of range");
    const std::uint32_t inByte = bitPos & 7;
    std::uint32_t andMask = ~((0xFFFFFFFFu >> (32 - bitCount)) << inByte);
    std::uint32_t bits = value << inByte;
    for (std::uint32_t i = 0; i < 4; ++i, ++at) {
        memory_[at] &= static_cast<std::uint8_t>(andMask);
        memory_[at] |= static_cast<std::uint8_t>(bits);
        // Ones are shifted in from the top so that bytes beyond the field keep their contents.
        andMask = (andMask >> 8) | 0xFF000000u;
        bits >>= 8;
    }
}

// Native versions of the recognised filters. All take the data size from R[4] and read from the
// start of memory. The E8 kinds and ITANIUM work in place; the others write their output right
// behind the input and store its offset in the word at 0x20 that execute reads. DELTA, RGB and
// AUDIO leave the size word as the global data gave it. An unsuitable size skips the filtering
// without an error.
void RarVM::ExecuteStandardFilter(VMStandardFilters kind) {
    std::uint8_t* mem = memory_.data();
    const auto checkRange = [&](std::int64_t index) {
        if (index < 0 || index >= static_cast<std::int64_t>(memory_.size()))
            ThrowIndex("standard filter reads outside memory");
    };
    switch (kind) {
        case VMStandardFilters::E8:
        case VMStandardFilters::E8E9: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            const auto fileOffset = static_cast<std::int64_t>(static_cast<std::int32_t>(R[6]));
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress)) break;
            // For the plain E8 kind both comparisons test the same byte, so one loop serves both
            // kinds.
            const std::uint8_t second = kind == VMStandardFilters::E8E9 ? 0xE9 : 0xE8;
            constexpr std::int64_t FileSize = 0x1000000;
            for (std::int32_t p = 0; p < dataSize - 4;) {
                const std::uint8_t b = mem[p++];
                if (b != 0xE8 && b != second) continue;
                // p already points behind the opcode byte. The stored absolute target becomes
                // relative by subtracting this position: with a file offset of 0x1000 and the
                // opcode at 0x10, offset is 0x1011, and a stored 0x2000 becomes 0xFEF.
                const std::int64_t offset = p + fileOffset;
                const auto address = static_cast<std::int64_t>(static_cast<std::int32_t>(Load32(mem + p)));
                // A negative value stands for a target that wrapped around FileSize, and is
                // restored only when address + offset is not negative: at offset 0x1011, -0x500
                // becomes 0xFFFB00. Values outside both ranges stay unchanged.
                if (address < 0) {
                    if (address + offset >= 0 && address + offset < (std::int64_t{1} << 31)) {
                        Store32(mem + p, static_cast<std::uint32_t>(address + FileSize));
                    }
                } else if (address < FileSize) {
                    Store32(mem + p, static_cast<std::uint32_t>(address - offset));
                }
                // The four address bytes are skipped even when left unchanged, so that a byte
                // inside them is not taken for an opcode.
                p += 4;
            }
            break;
        }
        case VMStandardFilters::ITANIUM: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress)) break;
            // Code positions are counted in 16-byte bundles, hence the shift by 4 and the step of
            // 1 for each bundle.
            std::uint32_t fileOffset = R[6] >> 4;
            static constexpr std::uint8_t Masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
            // The bound keeps the 32-bit loads inside the data: the farthest one, for the third
            // slot, starts at p + 15 and ends at p + 18.
            for (std::int32_t p = 0; p < dataSize - 21; p += 16, ++fileOffset) {
                const std::int32_t type = (mem[p] & 0x1F) - 16;
                if (type < 0) continue;
                const std::uint8_t mask = Masks[type];
                if (mask == 0) continue;
                for (std::uint32_t i = 0; i < 3; ++i) {
                    if ((mask & (1u << i)) == 0) continue;
                    // A bundle has 5 template bits followed by three slots of 41 bits, 128 bits in
                    // all, so the slots start at bits 5, 46 and 87.
                    const std::uint32_t start = 5 + 41 * i;
                    if (filterItanium_GetBits(static_cast<std::uint32_t>(p), start + 37, 4) == 5) {
                        const std::uint32_t v = filterItanium_GetBits(static_cast<std::uint32_t>(p), start + 13, 20);
                        // Makes an absolute bundle number relative, modulo 2^20. With fileOffset
                        // 5, a stored 0x105 becomes 0x100.
                        filterItanium_SetBits(static_cast<std::uint32_t>(p), (v - fileOffset) & 0xFFFFF, start + 13,
                                              20);
                    }
                }
            }
            break;
        }
        case VMStandardFilters::DELTA: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            const auto channels = static_cast<std::int32_t>(R[0]);
            SetValue(false, GlobalAddress + 0x20, static_cast<std::uint32_t>(dataSize));
            // Half of the space below the global area is the limit, because input and output lie
            // one after the other and must not run into the global data.
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress / 2)) break;
            std::int32_t src = 0;
            for (std::int32_t c = 0; c < channels; ++c) {
                if (dataSize + c >= 2 * dataSize) break;  // later passes write nothing
                std::uint8_t prev = 0;
                // The input holds all bytes of one channel before those of the next, while the
                // output interleaves them. With two channels and four bytes, input 0 and 1 go to
                // output 0 and 2, input 2 and 3 to output 1 and 3. Each byte is the negated
                // difference to its predecessor in the channel: 0xFF, 0xFE gives 1, 3.
                for (std::int32_t d = dataSize + c; d < 2 * dataSize; d += channels) {
                    prev = static_cast<std::uint8_t>(prev - mem[src++]);
                    mem[d] = prev;
                }
            }
            break;
        }
        case VMStandardFilters::RGB: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            const auto width = static_cast<std::int32_t>(R[0]);
            const auto posR = static_cast<std::int32_t>(R[1]);
            SetValue(false, GlobalAddress + 0x20, static_cast<std::uint32_t>(dataSize));
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress / 2) || posR < 0) break;
            std::int32_t src = 0;
            const std::int64_t n = dataSize;
            for (std::int32_t c = 0; c < 3; ++c) {
                std::uint32_t prev = 0;
                for (std::int64_t i = c; i < n; i += 3) {
                    std::uint32_t predicted = prev;
                    // Before this point there is no pixel above to the left, so the left neighbour
                    // alone is the prediction. The offsets show that a row takes width - 3 bytes.
                    if (i >= width) {
                        const std::int64_t upper = n + i - width + 3;
                        const std::int64_t upperLeft = n + i - width;
                        // width comes from a register and may be negative, which could place these
                        // neighbours outside memory.
                        checkRange(upper);
                        checkRange(upperLeft);
                        const std::int32_t u = mem[upper];
                        const std::int32_t l = mem[upperLeft];
                        const std::int32_t v = static_cast<std::int32_t>(prev);
                        // The Paeth choice known from PNG: of left, upper and upper left, take the
                        // one nearest to left + upper - upper left, with ties in that order. For
                        // 10, 20 and 12 the estimate is 18, the distances are 8, 2 and 6, and the
                        // upper value 20 is chosen.
                        const std::int32_t e = v + u - l;
                        const std::int32_t pa = std::abs(e - v);
                        const std::int32_t pb = std::abs(e - u);
                        const std::int32_t pc = std::abs(e - l);
                        if (pa > pb || pa > pc) predicted = static_cast<std::uint32_t>(pb <= pc ? u : l);
                    }
                    prev = (predicted - mem[src++]) & 0xFF;
                    mem[n + i] = static_cast<std::uint8_t>(prev);
                }
            }
            // The first and third bytes of each triple were stored as differences to the middle
            // one. It is added back only now, since the prediction above works on the values
            // without it.
            for (std::int64_t i = posR; i < n - 2; i += 3) {
                const std::uint8_t g = mem[n + i + 1];
                mem[n + i] = static_cast<std::uint8_t>(mem[n + i] + g);
                mem[n + i + 2] = static_cast<std::uint8_t>(mem[n + i + 2] + g);
            }
            break;
        }
        case VMStandardFilters::AUDIO: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            const auto channels = static_cast<std::int32_t>(R[0]);
            SetValue(false, GlobalAddress + 0x20, static_cast<std::uint32_t>(dataSize));
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress / 2) || channels <= 0) break;
            std::int32_t src = 0;
            // Each channel starts with fresh predictor state, and its input bytes lie together as
            // in DELTA.
            for (std::int32_t c = 0; c < channels && c < dataSize; ++c) {
                std::int64_t dif[7] = {};
                std::int32_t prevByte = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
                std::uint32_t count = 0;
                for (std::int32_t i = c; i < dataSize; i += channels) {
                    // The previous output plus three weighted history terms, in eighths. With all
                    // weights at 0 this is prevByte itself: after 100, an input of 254 gives (100
                    // - 254) & 0xFF = 102.
                    const std::int32_t predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
                    const std::uint32_t x = mem[src++];
                    const std::int32_t y = (predicted - static_cast<std::int32_t>(x)) & 0xFF;
                    mem[dataSize + i] = static_cast<std::uint8_t>(y);
                    // Has to be taken before prevByte is replaced. The casts wrap the difference
                    // to -128 to 127.
                    const std::int32_t delta = static_cast<std::int8_t>(static_cast<std::uint8_t>(y - prevByte));
                    prevByte = y;
                    const std::int32_t sx = static_cast<std::int8_t>(static_cast<std::uint8_t>(x)) * 8;
                    // Sums up how large the error would have been with no change and with each
                    // weight one step lower or higher. d1 to d3 must still hold the values used
                    // for this prediction.
                    dif[0] += std::abs(sx);
                    dif[1] += std::abs(sx - d1);
                    dif[2] += std::abs(sx + d1);
                    dif[3] += std::abs(sx - d2);
                    dif[4] += std::abs(sx + d2);
                    dif[5] += std::abs(sx - d3);
                    dif[6] += std::abs(sx + d3);
                    // Once every 32 samples, starting with the first, the variant with the
                    // smallest sum wins and one weight moves by one step. Ties go to the lowest
                    // index, so no change is preferred. The sums then start again at zero.
                    if ((count & 0x1F) == 0) {
                        std::int64_t minDif = dif[0];
                        std::int32_t numMin = 0;
                        dif[0] = 0;
                        for (std::int32_t j = 1; j < 7; ++j) {
                            if (dif[j] < minDif) {
                                minDif = dif[j];
                                numMin = j;
                            }
                            dif[j] = 0;
                        }
                        switch (numMin) {
                            case 1:
                                // The limits are not symmetric: a weight can fall to -17 but rise
                                // only to 16. The output depends on these exact bounds.
                                if (k1 >= -16) --k1;
                                break;
                            case 2:
                                if (k1 < 16) ++k1;
                                break;
                            case 3:
                                if (k2 >= -16) --k2;
                                break;
                            case 4:
                                if (k2 < 16) ++k2;
                                break;
                            case 5:
                                if (k3 >= -16) --k3;
                                break;
                            case 6:
                                if (k3 < 16) ++k3;
                                break;
                            default:
                                break;
                        }
                    }
                    ++count;
                    // The order matters: d3 takes the old d2, and d2 is the change against the old
                    // d1, which is replaced last.
                    d3 = d2;
                    d2 = delta - d1;
                    d1 = delta;
                }
            }
            break;
        }
        case VMStandardFilters::UPCASE: {
            const auto dataSize = static_cast<std::int32_t>(R[4]);
            if (dataSize < 0 || dataSize >= static_cast<std::int32_t>(GlobalAddress / 2)) break;
            std::int32_t src = 0;
            std::int32_t dest = dataSize;
            while (src < dataSize) {
                std::uint8_t c = mem[src++];
                // A byte of 2 marks the next one as a letter to raise by subtracting 32, so 2,
                // 0x61 becomes 0x41. A doubled 2 stands for a literal 2.
                if (c == 2) {
                    c = mem[src++];
                    if (c != 2) c = static_cast<std::uint8_t>(c - 32);
                }
                mem[dest++] = c;
            }
            // The output can be shorter than the input, so this filter sets the size word as well
            // as the offset.
            SetValue(false, GlobalAddress + 0x1C, static_cast<std::uint32_t>(dest - dataSize));
            SetValue(false, GlobalAddress + 0x20, static_cast<std::uint32_t>(dataSize));
            break;
        }
        default:
            break;
    }
}

}  // namespace tessaly::rar::Rar4
