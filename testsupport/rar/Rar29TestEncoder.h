/*
 * Builds RAR 2.9 streams bit by bit. Rar29Encoder queues LZ symbols, and its Flush counts them,
 * derives Huffman tables and writes both; PPM blocks skip the queue and go straight to the output
 * through PpmTestEncoder, which keeps its model between blocks. Symbols queued before a PPM block
 * must therefore be closed with EndBlock first, and a stream ending in LZ needs Finish or
 * FinishWithoutEnd to drain the queue. Filter records are serialised by FilterRecord, whose
 * program bytes can come from ForgeFilterCode or VmAssembler.
 */
#pragma once
// A small RAR 2.9 compressed-stream writer for tests and benchmarks: explicit LZ symbols
// (literals, matches, repeats, short matches, filter records) grouped into blocks with Huffman
// tables built from their frequencies, a greedy matcher, filter records with standard-filter
// code of the right length and CRC-32, and PPM blocks through a PPMd variant H encoder that
// shares the decoder's model updates.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "rar/decoders/Rar4/ModelPpm.h"
#include "rar/streams/RarCRC.h"
#include "testsupport/rar/Rar5TestEncoder.h"

namespace tessaly::rar::test {

// The variable-length numbers of filter records.
inline void PutVmNumber(BitWriter& w, std::uint32_t value) {
    // A two-bit selector picks a field of 4, 8, 16 or 32 bits, and the smallest that fits is used.
    // For example, 300 goes out as selector 2 followed by 0x012C in 16 bits.
    if (value < 16) {
        w.Put(0, 2);
        w.Put(value, 4);
    } else if (value < 256) {
        w.Put(1, 2);
        w.Put(value, 8);
    } else if (value < 0x10000) {
        w.Put(2, 2);
        w.Put(value, 16);
    } else {
        w.Put(3, 2);
        w.Put(value >> 16, 16);
        w.Put(value & 0xFFFF, 16);
    }
}

// Filter code of `length` bytes whose check byte matches and whose CRC-32 is `crc`: the machine
// recognises a standard filter by exactly these two values.
inline std::vector<std::uint8_t> ForgeFilterCode(std::uint32_t length, std::uint32_t crc) {
    // Byte-wise table for the reflected CRC-32, whose register shifts right by one byte per input
    // byte.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // The top bytes of the 256 table entries are all different, so a register's top byte tells
    // which entry was mixed in last. This inverse lookup is what lets the loop below run the CRC
    // backwards.
    std::array<std::uint8_t, 256> byTop{};
    for (std::uint32_t i = 0; i < 256; ++i) byTop[table[i] >> 24] = static_cast<std::uint8_t>(i);
    // The length must be at least 6: the last four bytes hold the CRC patch and must not overlap
    // the two variant bytes at the front.
    std::vector<std::uint8_t> code(length, 0);
    // The patch fixes the CRC for any variant, but the check byte then matches only by chance,
    // about once in 256 tries, so 65536 variants are ample.
    for (std::uint32_t variant = 0; variant < 65536; ++variant) {
        code[0] = static_cast<std::uint8_t>(variant);
        code[1] = static_cast<std::uint8_t>(variant >> 8);
        std::uint32_t state = 0xFFFFFFFFu;
        // CRC register after everything except the four patch bytes.
        for (std::uint32_t i = 0; i + 4 < length; ++i) state = table[(state ^ code[i]) & 0xFF] ^ (state >> 8);
        // Walk back from the wanted register to the four bytes that lead there.
        std::uint32_t reg = ~crc;
        // Each step undoes one CRC step as if the input byte had been zero. The shift leaves the
        // top byte of the register to the table entry alone, so that byte gives the index; the
        // index then is the low byte of the earlier register.
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t index = byTop[reg >> 24];
            reg = ((reg ^ table[index]) << 8) | index;
        }
        // Feeding four bytes into a register equals feeding zeros into the register XORed with
        // those bytes, low byte first. The difference between the two registers is therefore the
        // patch itself.
        const std::uint32_t patch = reg ^ state;
        for (int i = 0; i < 4; ++i) code[length - 4 + i] = static_cast<std::uint8_t>(patch >> (8 * i));
        // The first byte must equal the XOR of all the others, the same rule VmAssembler::Code
        // follows.
        std::uint8_t sum = 0;
        for (std::uint32_t i = 1; i < length; ++i) sum ^= code[i];
        if (sum == code[0]) {
            // Cross-check with the library's CRC, so that an error in the table or the backward
            // walk throws instead of yielding code that is not recognised.
            if (~RarCRC::CheckCrc(0xFFFFFFFFu, code) != crc) throw std::logic_error("crc forging failed");
            return code;
        }
    }
    throw std::logic_error("no filter code found");
}

// Operands of the filter-code assembler below.
struct Arg {
    // value holds the register number or the immediate; base holds the address part, used only by
    // MemBase and Abs.
    enum Kind { None, Reg, Imm, Mem, MemBase, Abs } kind = None;
    std::uint32_t value = 0;
    std::uint32_t base = 0;
};
inline Arg R(std::uint32_t n) {
    return {Arg::Reg, n};
}
inline Arg I(std::uint32_t v) {
    return {Arg::Imm, v};
}
inline Arg M(std::uint32_t reg) {
    return {Arg::Mem, reg};
}
inline Arg MB(std::uint32_t reg, std::uint32_t base) {
    return {Arg::MemBase, reg, base};
}
inline Arg A(std::uint32_t base) {
    return {Arg::Abs, 0, base};
}

// Writes filter code: the check byte, no static data, then commands.
class VmAssembler {
public:
    // The leading zero bit says that no static data precedes the commands.
    VmAssembler() { bits_.PutBit(0); }
    // Appends one command and returns the assembler, so calls can be chained. The opcode must be
    // 0-39, the size of the flag table.
    VmAssembler& Op(std::uint32_t opcode, std::initializer_list<Arg> args, bool byteMode = false) {
        // Opcodes 0-7 take four bits with a leading 0. The others take six bits with a leading 1:
        // opcode 8 becomes 32, binary 100000, and opcode 39 becomes 63.
        if (opcode < 8) {
            bits_.Put(opcode, 4);
        } else {
            bits_.Put(opcode + 24, 6);
        }
        static const std::uint8_t flags[40] = {0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46,
                                               0x46, 0x46, 0x46, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x01,
                                               0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45, 0x00, 0x00,
                                               0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00};
        // Only bit 4 of the table entry matters here: it marks opcodes that carry a byte-mode bit.
        // Writing the bit for any other opcode would shift every operand after it.
        if (flags[opcode] & 4) bits_.PutBit(byteMode ? 1 : 0);
        for (const Arg& a : args) {
            // The operand prefixes are 1, 00, 010, 0110 and 0111. None begins another, so a reader
            // can tell the kinds apart bit by bit.
            switch (a.kind) {
                case Arg::Reg:
                    bits_.PutBit(1);
                    bits_.Put(a.value, 3);
                    break;
                case Arg::Imm:
                    bits_.Put(0, 2);
                    // In byte mode an immediate is a plain 8-bit field without the selector of
                    // PutVmNumber.
                    if (byteMode) {
                        bits_.Put(a.value, 8);
                    } else {
                        PutVmNumber(bits_, a.value);
                    }
                    break;
                case Arg::Mem:
                    bits_.Put(2, 3);
                    bits_.Put(a.value, 3);
                    break;
                case Arg::MemBase:
                    bits_.Put(6, 4);
                    bits_.Put(a.value, 3);
                    PutVmNumber(bits_, a.base);
                    break;
                case Arg::Abs:
                    bits_.Put(7, 4);
                    PutVmNumber(bits_, a.base);
                    break;
                default:
                    break;
            }
        }
        return *this;
    }
    std::vector<std::uint8_t> Code() const {
        // The check byte starts at zero and becomes the XOR of the bytes after it. The bits are
        // copied, so more commands can be added and Code called again.
        std::vector<std::uint8_t> code{0};
        const auto& bytes = bits_.Bytes();
        code.insert(code.end(), bytes.begin(), bytes.end());
        for (std::size_t i = 1; i < code.size(); ++i) code[0] ^= code[i];
        return code;
    }

private:
    BitWriter bits_;
};

// Length and CRC-32 that identify one standard filter; the pair is meant to be passed to
// ForgeFilterCode, which builds bytes matching both.
struct StandardFilterCode {
    std::uint32_t Length;
    std::uint32_t Crc;
};
constexpr StandardFilterCode E8Code{53, 0xAD576887};
constexpr StandardFilterCode E8E9Code{57, 0x3CD7E57E};
constexpr StandardFilterCode ItaniumCode{120, 0x3769893F};
constexpr StandardFilterCode DeltaCode{29, 0x0E06077D};
constexpr StandardFilterCode RgbCode{149, 0x1C2C5DC8};
constexpr StandardFilterCode AudioCode{216, 0xBC85E701};
constexpr StandardFilterCode UpcaseCode{40, 0x46B9C560};

// Length and short-distance slots of RAR 2.0 and 2.9: value = base + extra.
inline std::uint32_t LengthSlot(std::uint32_t value, std::uint32_t& bits, std::uint32_t& extra) {
    // value = LengthBase[slot] + extra
    std::uint32_t base = 0;
    // Slots 0-7 hold one value each, then every four slots gain one extra bit, up to 5 bits at
    // slot 27, which covers 0-255. Value 21 falls in slot 13, which starts at 20 with 2 extra
    // bits, so extra is 1.
    for (std::uint32_t slot = 0; slot < 28; ++slot) {
        bits = slot < 8 ? 0 : (slot - 4) / 4;
        if (value < base + (1u << bits)) {
            extra = value - base;
            return slot;
        }
        base += 1u << bits;
    }
    // Also reached when a caller subtracts too much from a short length, because the unsigned
    // value wraps to a huge one.
    throw std::logic_error("length out of range");
}

// Splits a distance minus one, 0-255, into one of eight slots. The ranges join without gaps, so
// the first slot whose end lies above the value is right: 20 gives slot 3 with base 16, 4 bits and
// extra 4.
inline std::uint32_t ShortSlot(std::uint32_t value, std::uint32_t& bits, std::uint32_t& extra) {
    static constexpr std::uint32_t Bases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static constexpr std::uint8_t Bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    for (std::uint32_t k = 0; k < 8; ++k) {
        if (value < Bases[k] + (1u << Bits[k])) {
            bits = Bits[k];
            extra = value - Bases[k];
            return k;
        }
    }
    throw std::logic_error("short distance out of range");
}

// One filter record: the fields of its first byte and its body.
struct FilterRecord {
    // Filter number + 1 written with flag 0x80 (0 clears all filters); nothing without it.
    std::int64_t Number = -1;
    std::uint32_t BlockStart = 0;                                   // from the symbol's output position
    std::int64_t Length = -1;                                       // flag 0x20 when given
    std::array<std::int64_t, 7> InitR{-1, -1, -1, -1, -1, -1, -1};  // flag 0x10 for any given
    std::vector<std::uint8_t> Code;                                 // for a new program
    std::vector<std::uint8_t> Data;                                 // flag 0x08 when not empty

    // First byte and record bytes as ReadVMCode receives them.
    std::vector<std::uint8_t> Bytes() const {
        // The body is written first because the first byte needs both the flags gathered on the
        // way and the body's final size.
        BitWriter body;
        std::uint32_t first = 0;
        if (Number >= 0) {
            first |= 0x80;
            PutVmNumber(body, static_cast<std::uint32_t>(Number));
        }
        std::uint32_t start = BlockStart;
        // Starts of 258 or more are stored reduced by 258 with flag 0x40 set, so 300 is written as
        // 42.
        if (start >= 258) {
            first |= 0x40;
            start -= 258;
        }
        // The start is written in every record, so the body is never empty and size - 1 below
        // cannot wrap.
        PutVmNumber(body, start);
        if (Length >= 0) {
            first |= 0x20;
            PutVmNumber(body, static_cast<std::uint32_t>(Length));
        }
        std::uint32_t mask = 0;
        // Bit i of the mask stands for register i. An entry of 0 counts as given; only negative
        // entries are left out.
        for (std::uint32_t i = 0; i < 7; ++i) mask |= InitR[i] >= 0 ? 1u << i : 0u;
        if (mask) {
            first |= 0x10;
            body.Put(mask, 7);
            for (std::uint32_t i = 0; i < 7; ++i)
                if (InitR[i] >= 0) PutVmNumber(body, static_cast<std::uint32_t>(InitR[i]));
        }
        // No flag announces the code, so the reader has to know from the filter number that a new
        // program follows.
        if (!Code.empty()) {
            PutVmNumber(body, static_cast<std::uint32_t>(Code.size()));
            for (auto b : Code) body.Put(b, 8);
        }
        if (!Data.empty()) {
            first |= 0x08;
            PutVmNumber(body, static_cast<std::uint32_t>(Data.size()));
            for (auto b : Data) body.Put(b, 8);
        }
        std::vector<std::uint8_t> bytes = body.Bytes();
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        std::vector<std::uint8_t> out;
        // The low three bits of the first byte give the body size: 0-5 mean 1-6 bytes, 6 adds a
        // byte holding size - 7 (7-262), and 7 adds a 16-bit size, high byte first. A body of 100
        // bytes gives low bits 6 and then 93.
        if (size <= 6) {
            out.push_back(static_cast<std::uint8_t>(first | (size - 1)));
        } else if (size < 256 + 7) {
            out.push_back(static_cast<std::uint8_t>(first | 6));
            out.push_back(static_cast<std::uint8_t>(size - 7));
        } else {
            out.push_back(static_cast<std::uint8_t>(first | 7));
            out.push_back(static_cast<std::uint8_t>(size >> 8));
            out.push_back(static_cast<std::uint8_t>(size));
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
};

// PPMd variant H encoder over the decoder's model: the same contexts, statistics and updates,
// with the symbol chosen instead of decoded.
class PpmTestEncoder : public Rar4::ModelPpm {
public:
    // Starts a model of `sizeMb` MiB and order `order` (2-64).
    void Start(std::uint32_t sizeMb, std::int32_t order) {
        // The size is passed in bytes. Start resets the model and the coder but not the restart
        // count, which runs on over the encoder's life.
        subAlloc_.StartSubAllocator(sizeMb << 20, 0);
        StartModelRare(order);
        low_ = 0;
        range_ = 0xFFFFFFFFu;
    }
    // Continues the model with a fresh range coder.
    void Continue() {
        // The previous block's Flush has emptied the coder, so low and range start anew while
        // contexts and statistics stay. Start must have run before.
        low_ = 0;
        range_ = 0xFFFFFFFFu;
    }

    // Encodes one symbol and updates the model. It tries the current context first, then writes an
    // escape and falls to shorter contexts until the symbol is found, as a decoder would.
    void EncodeChar(std::uint8_t c, std::vector<std::uint8_t>& out) {
        // Normalize appends through this pointer, so out must outlive the call but may change from
        // one call to the next.
        out_ = &out;
        // Noted before the update so that a text pointer that jumps back can be recognised as a
        // restart afterwards.
        const std::uint32_t textBefore = subAlloc_.pText;
        if (NumStats(minContext_) != 1) {
            EncodeSymbol1(c);
        } else {
            EncodeBinSymbol(c);
        }
        // foundState_ stays 0 after an escape. Contexts whose symbols are all masked are skipped
        // without coding anything, since they could offer no new symbol; each one passed still
        // counts in orderFall_.
        while (foundState_ == 0) {
            do {
                ++orderFall_;
                minContext_ = Suffix(minContext_);
                if (minContext_ == 0) throw std::logic_error("symbol not in the root context");
            } while (NumStats(minContext_) == numMasked_);
            EncodeSymbol2(c);
        }
        // If no context was left and the successor is already a real context, not a pointer into
        // the text area, the model just moves there. Otherwise UpdateModel has to create or extend
        // contexts.
        if (orderFall_ == 0 && Successor(foundState_) > subAlloc_.pText) {
            minContext_ = maxContext_ = Successor(foundState_);
        } else {
            UpdateModel();
            if (escCount_ == 0) ClearMask();
        }
        // The text area only shrinks by one byte, except when the model restarts.
        if (subAlloc_.pText + 1 < textBefore) ++restarts_;
    }

    void Flush(std::vector<std::uint8_t>& out) {
        // Four bytes write out the whole 32-bit low, which is enough to fix the last interval.
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(low_ >> 24));
            low_ <<= 8;
        }
    }

    std::uint32_t Restarts() const { return restarts_; }

private:
    // Normalize returns only with a range of at least Bot, so dividing by a total of up to 32768
    // still leaves a range of at least 1.
    static constexpr std::uint32_t Top = 1u << 24;
    static constexpr std::uint32_t Bot = 1u << 15;

    // Narrows the range to the share lo..hi of total. The remainder of the division is dropped, so
    // the decoder must divide in the same way; hi must be greater than lo.
    void Encode(std::uint32_t lo, std::uint32_t hi, std::uint32_t total) {
        range_ /= total;
        low_ += lo * range_;
        range_ *= hi - lo;
        Normalize();
    }
    // The same as Encode for a total that is a power of two, given by its exponent.
    void EncodeShift(std::uint32_t lo, std::uint32_t hi, std::uint32_t shift) {
        range_ >>= shift;
        low_ += lo * range_;
        range_ *= hi - lo;
        Normalize();
    }
    void Normalize() {
        while (true) {
            // While low and low + range share their top byte, that byte is settled and can go out.
            if ((low_ ^ (low_ + range_)) >= Top) {
                if (range_ >= Bot) return;
                // The range is small but straddles a byte boundary, so it is cut to end at the
                // next multiple of Bot. No carry can then reach bytes already written. With low
                // 0x12FFFFF0 and range 0x100, the range becomes 0x10 and the top byte 0x12 is
                // settled.
                range_ = (0u - low_) & (Bot - 1);
            }
            out_->push_back(static_cast<std::uint8_t>(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    void EncodeBinSymbol(std::uint8_t c) {
        const std::uint32_t s = OneState(minContext_);
        // Uses foundState_ from the previous symbol, so it has to run before foundState_ is set
        // below.
        hiBitsFlag_ = HB2Flag[Symbol(foundState_)];
        const std::uint32_t freq = Freq(s);
        // bs is the adaptive probability of the context's only symbol, chosen by its frequency,
        // the last success, the suffix's size, the symbol classes and the run length. It is a
        // reference, so the updates below change the table.
        std::uint16_t& bs = binSumm_[freq - 1][prevSuccess_ + NS2BSIndx[NumStats(Suffix(minContext_)) - 1] +
                                               hiBitsFlag_ + 2 * HB2Flag[Symbol(s)] + ((runLength_ >> 26) & 0x20)];
        if (Symbol(s) == c) {
            foundState_ = s;
            SetFreq(s, freq + (freq < 128));
            // The interval must be coded with the old probability; bs is adjusted only afterwards,
            // in step with the decoder.
            EncodeShift(0, bs, TotBits);
            bs = static_cast<std::uint16_t>(bs + Interval - ((bs + 32) >> 7));
            prevSuccess_ = 1;
            ++runLength_;
        } else {
            EncodeShift(bs, BinScale, TotBits);
            bs = static_cast<std::uint16_t>(bs - ((bs + 32) >> 7));
            // Taken from the already lowered probability: bs 8000 drops by 62 to 7938, which gives
            // index 7.
            initEsc_ = ExpEscape[bs >> 10];
            numMasked_ = 1;
            // A symbol counts as masked while its entry equals escCount_, so later contexts leave
            // it out of their totals.
            charMask_[Symbol(s)] = escCount_;
            prevSuccess_ = 0;
            // Zero tells EncodeChar that an escape was written and the search goes on in the
            // suffix.
            foundState_ = 0;
        }
    }

    void EncodeSymbol1(std::uint8_t c) {
        const std::uint32_t n = NumStats(minContext_);
        std::uint32_t p = Stats(minContext_);
        // The sum covers the symbols' frequencies plus a share for the escape. With frequencies 5,
        // 3, 2 and a sum of 12, the third symbol gets 8..10 and the escape 10..12.
        const std::uint32_t total = SummFreq(minContext_);
        std::uint32_t hi = Freq(p);
        if (Symbol(p) == c) {
            Encode(0, hi, total);
            // The first symbol is handled apart: it counts as a success only if it holds more than
            // half of the total, tested before its frequency grows by 4.
            prevSuccess_ = (2 * hi > total);
            runLength_ += static_cast<std::int32_t>(prevSuccess_);
            hi += 4;
            SetFreq(p, hi);
            SetSummFreq(minContext_, SummFreq(minContext_) + 4);
            foundState_ = p;
            if (hi > MaxFreq) Rescale();
            return;
        }
        prevSuccess_ = 0;
        for (std::uint32_t i = 1; i < n; ++i) {
            // A state record takes 6 bytes.
            p += 6;
            hi += Freq(p);
            if (Symbol(p) == c) {
                Encode(hi - Freq(p), hi, total);
                Update1(p);
                return;
            }
        }
        hiBitsFlag_ = HB2Flag[Symbol(foundState_)];
        // hi is now the sum of all frequencies, so the rest up to total is the escape.
        Encode(hi, total, total);
        numMasked_ = n;
        foundState_ = 0;
        const std::uint32_t stats = Stats(minContext_);
        for (std::uint32_t i = 0; i < n; ++i) charMask_[Symbol(stats + 6 * i)] = escCount_;
    }

    // Codes c in a context reached by an escape, counting only symbols not yet masked. EncodeChar
    // makes sure that at least one such symbol is left, so diff is not zero.
    void EncodeSymbol2(std::uint8_t c) {
        const std::uint32_t n = NumStats(minContext_);
        const std::uint32_t diff = n - numMasked_;
        std::uint32_t escFreq;
        See2Context* see = MakeEscFreq2(diff, escFreq);
        std::uint32_t p = Stats(minContext_);
        std::uint32_t found = 0;
        std::uint32_t hiCnt = 0;
        std::uint32_t low = 0;
        std::uint32_t target = 0;
        // The target is only noted here, because its interval needs the total, which is known
        // after all unmasked symbols have been added up. The loop stops once diff of them are
        // found.
        for (std::uint32_t i = 0; i < n && found < diff; ++i, p += 6) {
            if (charMask_[Symbol(p)] == escCount_) continue;
            if (Symbol(p) == c) {
                low = hiCnt;
                target = p;
            }
            hiCnt += Freq(p);
            ps_[found++] = p;
        }
        const std::uint32_t total = escFreq + hiCnt;
        if (target != 0) {
            Encode(low, low + Freq(target), total);
            see->Update();
            Update2(target);
        } else {
            // Another escape: the symbols of this context join the mask, the escape estimate grows
            // by the total, and numMasked_ lets EncodeChar skip longer contexts of equal size.
            Encode(hiCnt, total, total);
            for (std::uint32_t i = 0; i < found; ++i) charMask_[Symbol(ps_[i])] = escCount_;
            see->Summ = static_cast<std::uint16_t>(see->Summ + total);
            numMasked_ = n;
        }
    }

    std::vector<std::uint8_t>* out_ = nullptr;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t restarts_ = 0;
};

// Queues LZ symbols in block_ and writes them to out_ only at a flush, because the tables in front
// of a block depend on the frequencies of all its symbols.
class Rar29Encoder {
public:
    enum class Kind { Literal, Match, Repeat, RepeatLast, Short, Filter, EndBlock };
    struct Symbol {
        Kind kind;
        std::uint32_t a = 0;  // literal byte, length, repeat index
        std::uint32_t b = 0;  // distance, repeat length
        std::vector<std::uint8_t> record;
    };

    void Literal(std::uint8_t value) { block_.push_back({Kind::Literal, value, 0, {}}); }
    void Literals(const std::vector<std::uint8_t>& bytes) {
        for (auto b : bytes) Literal(b);
    }
    // A new match of `length` output bytes (the decoder's bonus for long distances included).
    void Match(std::uint32_t length, std::uint32_t distance) { block_.push_back({Kind::Match, length, distance, {}}); }
    // Symbol 259 + index with a length.
    void Repeat(std::uint32_t index, std::uint32_t length) { block_.push_back({Kind::Repeat, index, length, {}}); }
    // Symbol 258.
    void RepeatLast() { block_.push_back({Kind::RepeatLast, 0, 0, {}}); }
    // Symbols 263-270: a two-byte match at distance 1-256.
    void Short(std::uint32_t distance) { block_.push_back({Kind::Short, 0, distance, {}}); }
    // The record is serialised at once, so later changes to it have no effect on the queue.
    void Filter(const FilterRecord& record) { block_.push_back({Kind::Filter, 0, 0, record.Bytes()}); }

    // Ends the current LZ block; the next one (LZ or PPM) follows.
    void EndBlock() {
        // The end marker is queued like any symbol, so it is counted and gets a code of its own.
        block_.push_back({Kind::EndBlock, 0, 0, {}});
        Flush();
    }
    // Ends the entry; `newTables` tells a following solid entry to read tables.
    std::vector<std::uint8_t> Finish(bool newTables = true) {
        Flush(true, newTables);
        return out_.Bytes();
    }
    // Ends the entry without its end code (the data just stops).
    std::vector<std::uint8_t> FinishWithoutEnd() {
        // Writes the queued symbols with neither the end code nor the zero bytes that Finish
        // appends.
        Flush(false, false, false);
        return out_.Bytes();
    }
    // Continues a solid entry with the tables of `previous`: the first symbols follow at once.
    void ReuseTablesOf(const Rar29Encoder& previous) {
        // Holds for the next flush only, which then writes no alignment and no tables. The
        // distance history is not copied, and a symbol without a code in the old tables makes that
        // flush throw.
        reuseTables_ = true;
        litLengths_ = previous.litLengths_;
        distLengths_ = previous.distLengths_;
        lowLengths_ = previous.lowLengths_;
        repLengths_ = previous.repLengths_;
    }
    // The entry written so far, and a fresh start for the next entry (the model goes on).
    std::vector<std::uint8_t> TakeBytes() {
        // Symbols still in the queue are not included; they go into the next entry.
        std::vector<std::uint8_t> bytes = out_.Bytes();
        out_ = BitWriter();
        return bytes;
    }

    // A PPM block of `data` with model order and size in MiB (1-256) and escape byte; the entry
    // ends inside the block when `last`, otherwise an LZ block (new tables) follows.
    void PpmBlock(const std::vector<std::uint8_t>& data, std::uint32_t order, std::uint32_t sizeMb, bool last,
                  std::int32_t escape = -1, bool reset = true) {
        PpmSymbols(data, order, sizeMb, last, escape, reset, false);
    }
    // The same with `symbols` coded as they stand: escape commands written by the caller.
    void PpmRaw(const std::vector<std::uint8_t>& symbols, std::uint32_t order, std::uint32_t sizeMb) {
        PpmSymbols(symbols, order, sizeMb, true, -1, true, true);
    }

    // Greedy matcher: literals, matches, repeats and short matches that decode to `data`.
    void Compress(const std::vector<std::uint8_t>& data, std::size_t blockSymbols = 0x10000) {
        constexpr std::uint32_t HashBits = 16;
        // head holds the latest position for each hash and prev links it to earlier ones; -1 ends
        // a chain.
        std::vector<std::int64_t> head(1u << HashBits, -1);
        std::vector<std::int64_t> prev(data.size(), -1);
        auto hash = [&](std::size_t i) {
            // Reads three bytes, so callers must check that i + 3 lies within the data.
            std::uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
            return (v * 2654435761u) >> (32 - HashBits);
        };
        // The history is tracked in a copy because oldDist_ moves only when a block is flushed.
        // Unset entries are 0 and never equal a found distance, which is at least 1.
        std::array<std::uint32_t, 4> old = oldDist_;
        std::size_t i = 0;
        std::size_t symbols = 0;
        while (i < data.size()) {
            std::uint32_t bestLength = 0;
            std::uint32_t bestDistance = 0;
            if (i + 3 <= data.size()) {
                int chain = 16;
                // Candidates come nearest first and at most 16 are tried. A tie keeps the nearer
                // one, and the first that is too far ends the search, as the rest are farther
                // still.
                for (std::int64_t j = head[hash(i)]; j >= 0 && chain-- > 0; j = prev[j]) {
                    const auto distance = static_cast<std::uint32_t>(i - j);
                    if (distance >= 0x3FFF00) break;
                    std::uint32_t length = 0;
                    while (i + length < data.size() && length < 255 && data[j + length] == data[i + length]) ++length;
                    if (length > bestLength) {
                        bestLength = length;
                        bestDistance = distance;
                    }
                }
            }
            const std::uint32_t bonus = (bestDistance >= 0x2000) + (bestDistance >= 0x40000);
            // Match subtracts the bonus and 3 from the length, so a distant match has to be
            // longer: at 0x40000 the bonus is 2 and the minimum 5.
            if (bestLength >= 3 + bonus && bestLength >= 4) {
                // Repeating the most recent distance leaves the history order unchanged, so old
                // needs no update.
                if (bestDistance == old[0]) {
                    Repeat(0, bestLength);
                } else {
                    Match(bestLength, bestDistance);
                    old = {bestDistance, old[0], old[1], old[2]};
                }
            } else {
                bestLength = 1;
                Literal(data[i]);
            }
            // Every position covered by a match is entered too, so later matches can start inside
            // it.
            for (std::uint32_t k = 0; k < bestLength; ++k, ++i) {
                if (i + 3 <= data.size()) {
                    const auto h = hash(i);
                    prev[i] = head[h];
                    head[h] = static_cast<std::int64_t>(i);
                }
            }
            // blockSymbols must not be zero. No block is ended after the last symbol, which stays
            // queued for Finish.
            if (++symbols % blockSymbols == 0 && i < data.size()) EndBlock();
        }
    }

    // The stream so far (after a last PPM block, the whole entry).
    std::vector<std::uint8_t> Bytes() const { return out_.Bytes(); }
    // Restarts of the PPM model so far (memory ran out).
    std::uint32_t PpmRestarts() const { return ppm_.Restarts(); }

private:
    void PpmSymbols(const std::vector<std::uint8_t>& data, std::uint32_t order, std::uint32_t sizeMb, bool last,
                    std::int32_t escape, bool reset, bool raw);

    static std::uint32_t DistanceSlot(std::uint32_t value, std::uint32_t& bits, std::uint32_t& extra) {
        // Number of slots for each count of extra bits, 60 slots in all, covering 0 to 0x3FFFFF. A
        // distance of 100 is looked up as 99 and gives slot 13, which starts at 96 with 5 bits, so
        // extra is 3.
        static constexpr std::uint8_t Counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        std::uint32_t slot = 0;
        std::uint32_t base = 0;
        for (std::uint32_t b = 0; b < 19; ++b) {
            for (std::uint32_t k = 0; k < Counts[b]; ++k, ++slot) {
                if (value < base + (1u << b)) {
                    bits = b;
                    extra = value - base;
                    return slot;
                }
                base += 1u << b;
            }
        }
        throw std::logic_error("distance out of range");
    }
    // Gives 0, 1 or 2: distances from 0x40000 on pass both tests.
    static std::uint32_t Bonus(std::uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

    void Flush(bool endEntry = false, bool newTables = false, bool writeEnd = true) {
        // The first pass counts exactly the codes that the second pass writes. Both must change
        // together, or put meets a symbol without a code.
        std::vector<std::uint64_t> lit(299, 0), dist(60, 0), low(17, 0), rep(28, 0);
        for (const auto& s : block_) {
            std::uint32_t bits, extra;
            switch (s.kind) {
                case Kind::Literal:
                    ++lit[s.a];
                    break;
                case Kind::Match:
                    // Length 10 at distance 0x2000 has a bonus of 1, so 6 is left, which is slot 6
                    // and symbol 277.
                    ++lit[271 + LengthSlot(s.a - Bonus(s.b) - 3, bits, extra)];
                    {
                        const std::uint32_t slot = DistanceSlot(s.b - 1, bits, extra);
                        ++dist[slot];
                        // extra now belongs to the distance, since DistanceSlot has overwritten
                        // the length's value. Slots above 9 have at least 4 extra bits, and their
                        // low four go through a table of their own.
                        if (slot > 9) ++low[extra & 15];
                    }
                    break;
                case Kind::Repeat:
                    ++lit[259 + s.a];
                    ++rep[LengthSlot(s.b - 2, bits, extra)];
                    break;
                case Kind::RepeatLast:
                    ++lit[258];
                    break;
                case Kind::Short:
                    ++lit[263 + ShortSlot(s.b - 1, bits, extra)];
                    break;
                case Kind::Filter:
                    ++lit[257];
                    break;
                case Kind::EndBlock:
                    ++lit[256];
                    break;
            }
        }
        // The end code is not in the queue, so it has to be counted before the tables are built.
        if (endEntry && writeEnd) ++lit[256];
        const bool tables = !reuseTables_;
        if (tables) {
            litLengths_ = HuffmanLengths(lit);
            distLengths_ = HuffmanLengths(dist);
            lowLengths_ = HuffmanLengths(low);
            repLengths_ = HuffmanLengths(rep);
            WriteTables();
        }
        reuseTables_ = false;
        const auto litCodes = CanonicalCodes(litLengths_);
        const auto distCodes = CanonicalCodes(distLengths_);
        const auto lowCodes = CanonicalCodes(lowLengths_);
        const auto repCodes = CanonicalCodes(repLengths_);
        auto put = [&](const std::vector<std::uint32_t>& codes, const std::vector<std::uint8_t>& lengths,
                       std::uint32_t symbol) {
            if (lengths[symbol] == 0) throw std::logic_error("symbol without a code");
            out_.Put(codes[symbol], lengths[symbol]);
        };
        for (const auto& s : block_) {
            std::uint32_t bits, extra;
            switch (s.kind) {
                case Kind::Literal:
                    put(litCodes, litLengths_, s.a);
                    break;
                case Kind::Match: {
                    const std::uint32_t slot = LengthSlot(s.a - Bonus(s.b) - 3, bits, extra);
                    put(litCodes, litLengths_, 271 + slot);
                    // Must be written before the DistanceSlot call below reuses bits and extra.
                    out_.Put(extra, bits);
                    const std::uint32_t dslot = DistanceSlot(s.b - 1, bits, extra);
                    put(distCodes, distLengths_, dslot);
                    if (dslot > 9) {
                        // The high extra bits go out plainly and the low four as a Huffman code.
                        // For distance 100, one bit 0 is followed by the code of symbol 3.
                        if (bits > 4) out_.Put(extra >> 4, bits - 4);
                        put(lowCodes, lowLengths_, extra & 15);
                    } else {
                        out_.Put(extra, bits);
                    }
                    oldDist_ = {s.b, oldDist_[0], oldDist_[1], oldDist_[2]};
                    break;
                }
                case Kind::Repeat: {
                    put(litCodes, litLengths_, 259 + s.a);
                    const std::uint32_t slot = LengthSlot(s.b - 2, bits, extra);
                    put(repCodes, repLengths_, slot);
                    out_.Put(extra, bits);
                    // The chosen distance moves to the front and those before it shift back by
                    // one: index 2 turns {a, b, c, d} into {c, a, b, d}. It is read first because
                    // the shift overwrites its place.
                    const std::uint32_t d = oldDist_[s.a];
                    for (std::uint32_t k = s.a; k > 0; --k) oldDist_[k] = oldDist_[k - 1];
                    oldDist_[0] = d;
                    break;
                }
                case Kind::RepeatLast:
                    put(litCodes, litLengths_, 258);
                    break;
                case Kind::Short: {
                    const std::uint32_t slot = ShortSlot(s.b - 1, bits, extra);
                    put(litCodes, litLengths_, 263 + slot);
                    out_.Put(extra, bits);
                    oldDist_ = {s.b, oldDist_[0], oldDist_[1], oldDist_[2]};
                    break;
                }
                case Kind::Filter: {
                    put(litCodes, litLengths_, 257);
                    // ReadVMCode: first byte, length form, then the body.
                    const auto& r = s.record;
                    // All record bytes go out in order, 8 bits each, and need not be aligned; the
                    // cases only follow the layout made by FilterRecord::Bytes.
                    std::size_t at = 0;
                    const std::uint32_t first = r[at++];
                    out_.Put(first, 8);
                    if ((first & 7) == 6) {
                        out_.Put(r[at++], 8);
                    } else if ((first & 7) == 7) {
                        out_.Put(r[at++], 8);
                        out_.Put(r[at++], 8);
                    }
                    for (; at < r.size(); ++at) out_.Put(r[at], 8);
                    break;
                }
                case Kind::EndBlock:
                    put(litCodes, litLengths_, 256);
                    out_.PutBit(1);  // new tables follow
                    break;
            }
        }
        block_.clear();
        if (endEntry && writeEnd) {
            put(litCodes, litLengths_, 256);
            // The 0 bit ends the entry here, where EndBlock writes a 1; the second bit carries the
            // choice about new tables.
            out_.PutBit(0);
            out_.PutBit(newTables ? 1 : 0);
        }
        if (endEntry) {
            // Slack the decoder's look-ahead may read past the end.
            for (int i = 0; i < 8; ++i) out_.Put(0, 8);
        }
    }

    void AlignToByte() {
        while (out_.BitCount() % 8 != 0) out_.PutBit(0);
    }

    void WriteTables() {
        // Tables start on a byte boundary, as a PPM block does. The first bit tells the two apart:
        // 0 here, 1 in the flags 0x80 of PpmSymbols.
        AlignToByte();
        out_.PutBit(0);  // LZ block
        out_.PutBit(0);  // lengths not delta-coded
        std::vector<std::uint8_t> all;
        // The order literal, distance, low distance, repeat is part of the format, as all lengths
        // go out as one run.
        for (auto* t : {&litLengths_, &distLengths_, &lowLengths_, &repLengths_})
            all.insert(all.end(), t->begin(), t->end());
        WriteLengthTables(out_, all);
    }

    std::vector<Symbol> block_;
    BitWriter out_;
    std::array<std::uint32_t, 4> oldDist_{};
    bool reuseTables_ = false;
    PpmTestEncoder ppm_;
    // Kept between PPM blocks, so a block without an escape byte of its own uses the last one set.
    std::int32_t ppmEscape_ = 2;
    std::vector<std::uint8_t> litLengths_, distLengths_, lowLengths_, repLengths_;
};

inline void Rar29Encoder::PpmSymbols(const std::vector<std::uint8_t>& data, std::uint32_t order, std::uint32_t sizeMb,
                                     bool last, std::int32_t escape, bool reset, bool raw) {
    // A PPM block starts where the tables of an LZ block would.
    AlignToByte();
    std::uint32_t flags = 0x80;
    if (reset) {
        std::uint32_t code = order - 1;
        // Orders up to 16 are stored as order - 1, larger ones in steps of 3: 19 gives 16 and 64
        // gives 31. Above 16 only 16 plus a multiple of 3 is stored exactly, and Start receives
        // the order unrounded, so callers should pass such values.
        if (order > 16) code = 15 + (order - 16) / 3;
        flags |= 0x20 | (code & 0x1F);
    }
    if (escape >= 0) flags |= 0x40;
    out_.Put(flags, 8);
    // Stored less one, so that 256 MiB fits in a byte.
    if (reset) out_.Put(sizeMb - 1, 8);
    if (escape >= 0) {
        out_.Put(static_cast<std::uint32_t>(escape), 8);
        ppmEscape_ = escape;
    }
    if (reset) {
        ppm_.Start(sizeMb, static_cast<std::int32_t>(order));
    } else {
        ppm_.Continue();
    }
    const auto esc = static_cast<std::uint8_t>(ppmEscape_);
    std::vector<std::uint8_t> symbols;
    for (auto b : data) {
        symbols.push_back(b);
        if (b == esc && !raw) symbols.push_back(1);  // escape then 1: the escape byte itself
    }
    if (!raw) {
        // Closes the block with the escape and a command: 2 ends the entry, 0 ends only the block.
        // With escape 2, the data 5, 2 and last set, the symbols are 5, 2, 1, 2, 2. Raw input gets
        // no such ending, so the caller must supply it.
        symbols.push_back(esc);
        symbols.push_back(last ? 2 : 0);
    }
    std::vector<std::uint8_t> bytes;
    for (auto b : symbols) ppm_.EncodeChar(b, bytes);
    ppm_.Flush(bytes);
    // Only whole bytes follow the aligned header, so the stream is still on a byte boundary for
    // the next block.
    for (auto b : bytes) out_.Put(b, 8);
    if (last) {
        // Zero bytes after the end, as Flush adds them for LZ entries.
        for (int i = 0; i < 8; ++i) out_.Put(0, 8);
    }
}

}  // namespace tessaly::rar::test
