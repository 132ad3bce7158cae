/*
 * Decodes PPM-coded bytes: a range coder picks a state of the current context, and the context
 * tree is then adapted before the next symbol. Contexts, state arrays and raw text share one
 * mapped heap and refer to one another by 32-bit offsets, with 0 for none. DecodeInit reads the
 * header and must return true before DecodeChar or DecodeRun can deliver symbols. Both work on a
 * local copy of the hot fields, which DecodeHot stores before it calls DecodeEscapes, Rescale or
 * UpdateModel and reloads afterwards. A full heap restarts the model, while an inconsistent model
 * ends the symbol with -1.
 */
#include "rar/decoders/Rar4/ModelPpm.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>

#include "platform/HugePages.h"
#include "platform/PageMemory.h"
#include "rar/archive/RarExceptions.h"

namespace tessaly::rar::Rar4 {
namespace {

constexpr std::uint32_t U2B(std::uint32_t units) {
    return units * SubAllocator::UnitSize;
}

// From 3 on, value v fills v - 2 entries: 3 once, 4 twice (indices 4 and 5), 5 three times. The
// last value is 24, so the results 0 to 24 match the 25 rows of see2Cont_.
constexpr std::array<std::uint8_t, 256> MakeNS2Indx() {
    std::array<std::uint8_t, 256> table{};
    table[0] = 0;
    table[1] = 1;
    table[2] = 2;
    std::uint32_t i = 3;
    for (std::uint32_t value = 3, step = 1; i < 256; ++value, ++step) {
        for (std::uint32_t k = 0; k < step && i < 256; ++k) {
            table[i++] = static_cast<std::uint8_t>(value);
        }
    }
    return table;
}

// Indexed by the suffix's state count minus one. The results are even so that prevSuccess_ can
// take bit 0 of the same binSumm_ column number.
constexpr std::array<std::uint8_t, 256> MakeNS2BSIndx() {
    std::array<std::uint8_t, 256> table{};
    table[0] = 0;
    table[1] = 2;
    for (std::uint32_t i = 2; i < 11; ++i) table[i] = 4;
    for (std::uint32_t i = 11; i < 256; ++i) table[i] = 6;
    return table;
}

// Symbols from 0x40 up give 8, a single bit that can be added to the other column parts, doubled
// to 16 where a second such flag is needed.
constexpr std::array<std::uint8_t, 256> MakeHB2Flag() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t i = 0x40; i < 256; ++i) table[i] = 8;
    return table;
}

// Local copies: position-independent code reaches these directly, the class's through a table.
constexpr std::array<std::uint8_t, 256> NS2IndxTable = MakeNS2Indx();
constexpr std::array<std::uint8_t, 256> NS2BSIndxTable = MakeNS2BSIndx();
constexpr std::array<std::uint8_t, 256> HB2FlagTable = MakeHB2Flag();

}  // namespace

const std::array<std::uint8_t, 256> ModelPpm::NS2Indx = NS2IndxTable;
const std::array<std::uint8_t, 256> ModelPpm::NS2BSIndx = NS2BSIndxTable;
const std::array<std::uint8_t, 256> ModelPpm::HB2Flag = HB2FlagTable;

// ---- sub-allocator ----

// A fresh anonymous mapping is zero and takes memory only where touched. Aligned to 2 MiB and
// marked for large pages, the model's scattered reads miss the TLB far less often.
SubAllocator::HeapPtr SubAllocator::MapHeap(std::uint32_t bytes) {
    constexpr std::size_t LargePage = std::size_t{2} << 20;
    const std::size_t length = (std::size_t{bytes} + 4095) / 4096 * 4096;
    auto* heap = static_cast<std::uint8_t*>(platform::MapPages(length, LargePage));
    platform::AdviseHugePages(heap, length, 0);
    // The deleter carries the rounded length, so the unmapping covers what was mapped here and not
    // merely the bytes asked for.
    return HeapPtr(heap, HeapUnmapper{length});
}

void HeapUnmapper::operator()(std::uint8_t* heap) const noexcept {
    platform::UnmapPages(heap, Length);
}

// Builds the size classes: 1 to 4 units in steps of one, 6 to 12 in steps of two, 15 to 24 in
// steps of three, then 28 upwards in steps of four.
SubAllocator::SubAllocator() {
    std::uint32_t i = 0;
    std::uint32_t k = 1;
    for (; i < 4; ++i, k += 1) indx2Units_[i] = static_cast<std::uint8_t>(k);
    for (++k; i < 8; ++i, k += 2) indx2Units_[i] = static_cast<std::uint8_t>(k);
    for (++k; i < 12; ++i, k += 3) indx2Units_[i] = static_cast<std::uint8_t>(k);
    for (++k; i < IndexCount; ++i, k += 4) indx2Units_[i] = static_cast<std::uint8_t>(k);
    // units2Indx_[n - 1] becomes the smallest class that holds n units. For 5 units the class of 4
    // is too small, so the index moves on to 4, the class of 6.
    for (std::uint32_t units = 0, index = 0; units < 128; ++units) {
        index += (indx2Units_[index] < units + 1);
        units2Indx_[units] = static_cast<std::uint8_t>(index);
    }
}

// Keeps a heap of the same size as it is, contents included, so the caller must restart the model
// itself. A limit of zero or less means no limit. A refusal leaves the old heap in place.
bool SubAllocator::StartSubAllocator(std::uint32_t size, std::int64_t limit) {
    if (size == size_ && heap_) return true;
    if (limit > 0 && static_cast<std::int64_t>(size) > limit) return false;
    StopSubAllocator();
    const std::uint32_t area = size / UnitSize * UnitSize;
    const std::uint32_t bytes = area + HeapExtra;
    heap_ = MapHeap(bytes);
    size_ = size;
    heapBytes_ = bytes;
    // Offsets count from 1, which leaves 0 free to mean "none" in links and return values.
    heapEnd_ = 1 + area;
    // The list head used by GlueFreeBlocks lies behind the end of the area, so writing its links
    // does not touch model data.
    sentinel_ = area + 165;
    return true;
}

void SubAllocator::StopSubAllocator() {
    heap_.reset();
    // DecodeInit takes a size of 0 as "no model", and then refuses data that wants to continue
    // with the previous one.
    size_ = 0;
    heapBytes_ = 0;
    heapEnd_ = 0;
}

// Divides the heap into text, growing upwards from offset 1, and units, which get about seven
// eighths. For 1 MiB, size2 is 84 * 10922 = 917448 and the units start at 1 + 131128. The old
// contents are not wiped.
void SubAllocator::InitSubAllocator() {
    freeList_.fill(0);
    pText = 1;
    const std::uint32_t size2 = 84 * (size_ / 96);
    const std::uint32_t size1 = size_ - size2;
    UnitsStart = LoUnit = 1 + size1;
    HiUnit = LoUnit + size2;
    GlueCount = 0;
}

// Keeps the front of the block at the new class size and frees the tail as one or two blocks.
// Cutting 15 units to 8 leaves 7, which is no class size, so 6 and then 1 are freed.
void SubAllocator::SplitBlock(std::uint32_t block, std::uint32_t oldIndex, std::uint32_t newIndex) {
    std::uint32_t diff = indx2Units_[oldIndex] - indx2Units_[newIndex];
    std::uint32_t p = block + U2B(indx2Units_[newIndex]);
    std::uint32_t i = units2Indx_[diff - 1];
    if (indx2Units_[i] != diff) {
        InsertNode(p, --i);
        p += U2B(indx2Units_[i]);
        diff -= indx2Units_[i];
    }
    InsertNode(p, units2Indx_[diff - 1]);
}

// Fights fragmentation in three passes: move the free lists into one doubly linked list, join
// blocks that touch, then hand the results back to the lists by size.
void SubAllocator::GlueFreeBlocks() {
    // Free-block header: Stamp @0 (16), NU @2 (16), next @4, prev @8.
    const std::uint32_t s0 = sentinel_;
    // Breaks a stale stamp at the start of the unused gap, or a free block ending at LoUnit could
    // be joined with it. With no gap, the byte belongs to whatever starts at HiUnit and must stay.
    if (LoUnit != HiUnit) heap_[LoUnit] = 0;
    SetU32(s0 + 4, s0);
    SetU32(s0 + 8, s0);
    for (std::uint32_t i = 0; i < IndexCount; ++i) {
        while (freeList_[i] != 0) {
            const std::uint32_t p = RemoveNode(i);
            const std::uint32_t first = U32(s0 + 4);
            SetU32(p + 8, s0);
            SetU32(p + 4, first);
            SetU32(first + 8, p);
            SetU32(s0 + 4, p);
            // The stamp marks the block as free for the joining pass, which recognises a neighbour
            // by it alone.
            SetU16(p, 0xFFFF);
            SetU16(p + 2, indx2Units_[i]);
        }
    }
    for (std::uint32_t p = U32(s0 + 4); p != s0; p = U32(p + 4)) {
        while (true) {
            const std::uint32_t q = p + U2B(U16(p + 2));
            // The order of the tests matters: the neighbour's header must lie inside the heap
            // before it is read. The sum must stay below 0x10000 because the unit count is a
            // 16-bit field.
            if (q + UnitSize > heapBytes_ || U16(q) != 0xFFFF || U16(p + 2) + U16(q + 2) >= 0x10000) break;
            const std::uint32_t next = U32(q + 4);
            const std::uint32_t prev = U32(q + 8);
            // Unlinking the absorbed neighbour keeps the outer walk from visiting it, and keeps
            // its units from being freed twice.
            SetU32(prev + 4, next);
            SetU32(next + 8, prev);
            SetU16(p + 2, static_cast<std::uint16_t>(U16(p + 2) + U16(q + 2)));
        }
    }
    while (true) {
        std::uint32_t p = U32(s0 + 4);
        if (p == s0) break;
        const std::uint32_t next = U32(p + 4);
        SetU32(s0 + 4, next);
        SetU32(next + 8, s0);
        std::uint32_t units = U16(p + 2);
        // The largest class is 128 units, so a long run is cut up first: 301 units become 128, 128
        // and a rest of 45.
        while (units > 128) {
            InsertNode(p, IndexCount - 1);
            units -= 128;
            p += U2B(128);
        }
        std::uint32_t i = units2Indx_[units - 1];
        if (indx2Units_[i] != units) {
            // A rest between two classes is split: 45 units give a block of 44 and one of 1. The
            // leftover k is 1 to 3, for which the class index is simply k - 1.
            const std::uint32_t k = units - indx2Units_[--i];
            InsertNode(p + U2B(units - k), k - 1);
        }
        InsertNode(p, i);
    }
}

// Allocates when the wanted class has no ready block: joins free blocks if that is due, then
// splits a larger block, and finally takes space from the text side. Returns 0 when all of this
// fails, upon which UpdateModel restarts the model.
std::uint32_t SubAllocator::AllocUnitsRare(std::uint32_t index) {
    if (GlueCount == 0) {
        GlueCount = 255;
        GlueFreeBlocks();
        if (freeList_[index] != 0) return RemoveNode(index);
    }
    std::uint32_t i = index;
    do {
        if (++i == IndexCount) {
            // The count falls when no larger block was found, so 255 such searches pass before the
            // costly joining runs again.
            --GlueCount;
            const std::uint32_t bytes = U2B(indx2Units_[index]);
            // Lowers UnitsStart into the gap above the text, as long as some of that gap remains
            // afterwards.
            if (UnitsStart - pText > bytes) {
                UnitsStart -= bytes;
                return UnitsStart;
            }
            return 0;
        }
    } while (freeList_[i] == 0);
    const std::uint32_t block = RemoveNode(i);
    SplitBlock(block, i, index);
    return block;
}

// Grows a block by one unit. On failure it returns 0 and leaves the old block untouched. The copy
// must come before InsertNode, which releases the old block for reuse.
std::uint32_t SubAllocator::MoveToLarger(std::uint32_t block, std::uint32_t oldUnits, std::uint32_t oldIndex) {
    const std::uint32_t fresh = AllocUnits(oldUnits + 1);
    if (fresh != 0) {
        std::memcpy(heap_.get() + fresh, heap_.get() + block, U2B(oldUnits));
        InsertNode(block, oldIndex);
    }
    return fresh;
}

// Returns the block's address after shrinking, which the caller must store because it may change.
// Going from 8 to 7 units changes nothing, as both use the class of 8.
std::uint32_t SubAllocator::ShrinkUnits(std::uint32_t block, std::uint32_t oldUnits, std::uint32_t newUnits) {
    const std::uint32_t i0 = units2Indx_[oldUnits - 1];
    const std::uint32_t i1 = units2Indx_[newUnits - 1];
    if (i0 == i1) return block;
    // A free block of the right class is preferred, since the larger block then goes back whole
    // instead of in pieces.
    if (freeList_[i1] != 0) {
        const std::uint32_t fresh = RemoveNode(i1);
        std::memmove(heap_.get() + fresh, heap_.get() + block, U2B(newUnits));
        InsertNode(block, i0);
        return fresh;
    }
    SplitBlock(block, i0, i1);
    return block;
}

// ---- range decoder ----

// ---- model ----

ModelPpm::ModelPpm() = default;

// A symbol is masked while its charMask_ entry equals escCount_. Once the count has come round to
// 0, old marks could match again, so the marks are wiped and counting restarts at 1, which no
// wiped entry equals.
void ModelPpm::ClearMask() {
    escCount_ = 1;
    charMask_.fill(0);
}

// Resets the model to a single root context holding all 256 symbols. It reads maxOrder_ and the
// heap, so both must be set up before.
void ModelPpm::RestartModelRare() {
    charMask_.fill(0);
    // The hints hold addresses of the heap being restarted (or of a smaller one): drop them.
    if (!hints_) hints_ = std::make_unique<std::uint64_t[]>(std::size_t{1} << HintBits);
    std::fill_n(hints_.get(), std::size_t{1} << HintBits, std::uint64_t{0});
    prevSlot_ = 0;
    subAlloc_.InitSubAllocator();
    heap_ = subAlloc_.Heap();
    // The start value is negative: order 16 gives -13. DecodeHot uses the sign of runLength_ as
    // one of its column flags.
    initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    minContext_ = maxContext_ = subAlloc_.AllocContext();
    SetSuffix(minContext_, 0);
    orderFall_ = maxOrder_;
    SetNumStats(minContext_, 256);
    // Each of the 256 states starts with frequency 1, and the one extra count is the share of the
    // escape.
    SetSummFreq(minContext_, 257);
    // A unit holds two six-byte states, hence half as many units as states.
    const std::uint32_t stats = subAlloc_.AllocUnits(256 / 2);
    SetStats(minContext_, stats);
    foundState_ = stats;
    for (std::uint32_t i = 0; i < 256; ++i) {
        WriteState(stats + 6 * i, {static_cast<std::uint8_t>(i), 1, 0});
    }
    runLength_ = initRL_;
    prevSuccess_ = 0;
    for (std::uint32_t i = 0; i < 128; ++i) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            for (std::uint32_t m = 0; m < 64; m += 8) {
                // Row i belongs to frequency i + 1, so the escape share shrinks as the frequency
                // grows. The lower three column bits choose the start value, and the eight
                // settings of the upper flags begin alike.
                binSumm_[i][k + m] = static_cast<std::uint16_t>(BinScale - InitBinEsc[k] / (i + 2));
            }
        }
    }
    for (std::uint32_t i = 0; i < 25; ++i) {
        for (auto& see : see2Cont_[i]) see.Init(5 * i + 10);
    }
}

void ModelPpm::StartModelRare(std::int32_t maxOrder) {
    // Restarting wipes the marks but leaves the count alone, so it is set here to a value other
    // than 0.
    escCount_ = 1;
    maxOrder_ = maxOrder;
    RestartModelRare();
    dummySee2Cont_.Shift = PeriodBits;
}

// Reads the header in stream order: flags, the heap size if bit 0x20 asks for a reset, a new
// escape symbol if bit 0x40 is set, then the range coder's start. Without a reset the existing
// model carries on. Returns false when there is no model to decode with.
bool ModelPpm::DecodeInit(IPpmByteSource& source, std::int32_t& escape, std::int64_t memoryLimit) {
    const std::uint32_t flags = source.ReadChar();
    const bool reset = (flags & 0x20) != 0;
    std::uint32_t maxMb = 0;
    if (reset) {
        maxMb = source.ReadChar();
    } else if (subAlloc_.Size() == 0) {
        return false;
    }
    if (flags & 0x40) escape = source.ReadChar();
    coder_.Init(source);
    corrupt_ = false;
    if (reset) {
        std::int32_t maxOrder = static_cast<std::int32_t>(flags & 0x1F) + 1;
        // Orders up to 16 are stored directly and larger ones in steps of three: the highest field
        // value, 31, gives 32 and so 16 + 16 * 3 = 64.
        if (maxOrder > 16) maxOrder = 16 + (maxOrder - 16) * 3;
        if (maxOrder == 1) {
            subAlloc_.StopSubAllocator();
            heap_ = nullptr;
            return false;
        }
        // The size byte means 1 to 256 MiB, so the shifted value fits in 32 bits.
        const std::uint32_t size = (maxMb + 1) << 20;
        if (!subAlloc_.StartSubAllocator(size, memoryLimit)) {
            // The old heap is dropped before throwing, so that later data without a reset cannot
            // continue a model that does not belong to it.
            subAlloc_.StopSubAllocator();
            heap_ = nullptr;
            throw InvalidFormatException("ppm model of " + std::to_string(maxMb + 1) + " MiB exceeds the memory limit");
        }
        StartModelRare(maxOrder);
    }
    return minContext_ != 0 && heap_ != nullptr;
}

[[gnu::always_inline]] inline ModelPpm::Hot ModelPpm::LoadHot() const {
    Hot k;
    k.H = heap_;
    k.Text = subAlloc_.pText;
    // Text and Span let one unsigned comparison check an address. They go stale when UpdateModel
    // moves pText, which is why the copy is reloaded after it.
    k.Span = subAlloc_.HeapEnd() - subAlloc_.pText;
    k.Context = minContext_;
    k.Found = foundState_;
    k.Low = coder_.low_;
    k.Code = coder_.code_;
    k.Range = coder_.range_;
    return k;
}

// The heap pointer, Text and Span are not written back, because DecodeHot does not change them
// itself.
[[gnu::always_inline]] inline void ModelPpm::StoreHot(const Hot& k) {
    minContext_ = k.Context;
    foundState_ = k.Found;
    coder_.low_ = k.Low;
    coder_.code_ = k.Code;
    coder_.range_ = k.Range;
}

// The common cases in full: a one-state context's state taken, a state of a multi-state
// context found, and the found state's successor being the next context. Escapes go the long
// way from the start of the symbol (nothing is changed before they are known), model updates
// and rescaling through the members.
[[gnu::always_inline]] inline std::int32_t ModelPpm::DecodeHot(Hot& k) {
    std::uint8_t* const h = k.H;
    // Accepts addresses above the text up to the heap end. A 0 or a text address wraps round to a
    // huge number and fails the same comparison.
    const auto valid = [&k](std::uint32_t address) { return address - k.Text - 1 < k.Span; };
    const auto load32 = [h](std::uint32_t at) {
        std::uint32_t v;
        std::memcpy(&v, h + at, 4);
        return v;
    };
    const auto load16 = [h](std::uint32_t at) {
        std::uint16_t v;
        std::memcpy(&v, h + at, 2);
        return std::uint32_t{v};
    };
    // The symbol was not in this context: on through the suffixes with the members.
    const auto escape = [this, &k] {
        prevSuccess_ = 0;
        // DecodeEscapes loops for as long as the found state is 0, so this starts its search.
        k.Found = 0;
        StoreHot(k);
        const std::int32_t symbol = DecodeEscapes();
        k = LoadHot();
        return symbol;
    };
    const std::uint32_t ctx = k.Context;
    if (!valid(ctx)) return -1;
    // What followed this context last time and what that context needed first (its states,
    // or a one-state context's suffix): start loading both a symbol ahead. Only prefetches
    // ever use the table.
    std::uint64_t* const hints = hints_.get();
    // Multiplies and keeps the top HintBits bits as the slot. Two contexts sharing a slot cost no
    // more than a useless prefetch.
    const std::uint32_t slot = (ctx * 0x9E3779B1u) >> (32 - HintBits);
    const std::uint64_t hint = hints[slot];
    __builtin_prefetch(h + static_cast<std::uint32_t>(hint));
    __builtin_prefetch(h + static_cast<std::uint32_t>(hint >> 32));
    // The symbol's statistics and the model update visit the suffix next.
    const std::uint32_t suffix = load32(ctx + 8);
    __builtin_prefetch(h + suffix);
    const std::uint32_t numStats = load16(ctx);
    // Filed under the previous context's slot: the low half is this context, the high half the
    // address it needs first. The entry thus helps the next time the previous context comes up.
    hints[prevSlot_] = ctx | std::uint64_t{numStats == 1 ? suffix : load32(ctx + 4)} << 32;
    prevSlot_ = slot;
    std::uint32_t fs;
    if (numStats == 1) {
        const std::uint32_t s = OneState(ctx);
        // The one state is taken most of the time: load its successor, usually the next
        // context, while the suffix is on its way.
        const std::uint32_t next = load32(s + 2);
        __builtin_prefetch(h + next);
        const std::uint32_t freq = h[s + 1];
        // Subtracting 1 first makes a frequency of 0 wrap round, so one comparison keeps the row
        // within 0 to 127. The root has no suffix and fails here if it claims to have one state.
        if (freq - 1 >= 128 || !valid(suffix)) return -1;
        const std::uint32_t suffixStats = load16(suffix);
        if (suffixStats - 1 >= 256) return -1;
        const std::uint32_t hiBits = HB2FlagTable[h[k.Found]];
        // The column adds separate bits: 1 for prevSuccess_, 0 to 6 for the suffix's size, 8 for
        // the last symbol, 16 for this one and 32 for a negative runLength_. A success, a suffix
        // of 5 states and all flags set give 1 + 4 + 8 + 16 + 32 = 61.
        std::uint16_t& bs = binSumm_[freq - 1][prevSuccess_ + NS2BSIndxTable[suffixStats - 1] + hiBits +
                                               2 * HB2FlagTable[h[s]] + ((runLength_ >> 26) & 0x20)];
        const std::uint32_t range = k.Range >> TotBits;
        hiBitsFlag_ = hiBits;
        if (k.Code - k.Low >= std::uint64_t{bs} * range) {
            // Low and Range must use the estimate as it was when the interval was split, so bs is
            // adapted only after both.
            k.Low += range * bs;
            k.Range = range * (BinScale - bs);
            // Lowers the estimate by a rounded 128th: 8192 becomes 8192 - 64 = 8128. The new value
            // also selects initEsc_, which UpdateModel needs if this context gains a second state.
            bs = static_cast<std::uint16_t>(bs - ((bs + 32) >> 7));
            initEsc_ = ExpEscape[bs >> 10];
            numMasked_ = 1;
            charMask_[h[s]] = escCount_;
            return escape();
        }
        // Growth stops at 128, the last frequency that has a row in binSumm_.
        h[s + 1] = static_cast<std::uint8_t>(freq + (freq < 128));
        k.Range = range * bs;
        bs = static_cast<std::uint16_t>(bs + Interval - ((bs + 32) >> 7));
        prevSuccess_ = 1;
        ++runLength_;
        fs = s;
    } else {
        if (numStats > 256) return -1;
        std::uint32_t p = load32(ctx + 4);
        if (!valid(p)) return -1;
        // The first state is the likeliest: start loading its successor during the division.
        const std::uint32_t next = load32(p + 2);
        __builtin_prefetch(h + next);
        const std::uint32_t scale = load16(ctx + 2);
        const auto addSumm = [h, ctx, &load16](std::uint32_t add) {
            const auto summ = static_cast<std::uint16_t>(load16(ctx + 2) + add);
            std::memcpy(h + ctx + 2, &summ, 2);
        };
        if (scale == 0) return -1;
        const std::uint32_t range = k.Range / scale;
        if (range == 0) return -1;
        const std::uint32_t offset = k.Code - k.Low;
        // An offset beyond the total matches neither a state nor the escape, so the data is
        // damaged.
        if (offset >= std::uint64_t{scale} * range) return -1;
        std::uint32_t hi = h[p + 1];
        bool rescale;
        if (offset < std::uint64_t{hi} * range) {
            // Being the first state is not enough for a success: it must also have held more than
            // half of the total.
            prevSuccess_ = 2 * hi > scale ? 1 : 0;
            runLength_ += static_cast<std::int32_t>(prevSuccess_);
            k.Range = range * hi;
            hi += 4;
            h[p + 1] = static_cast<std::uint8_t>(hi);
            addSumm(4);
            fs = p;
            rescale = hi > MaxFreq;
        } else {
            if (k.Found == 0) return -1;
            std::uint32_t i = 1;
            for (; i < numStats; ++i) {
                p += 6;
                hi += h[p + 1];
                if (offset < std::uint64_t{hi} * range) break;
            }
            if (i == numStats) {
                // Must be read before the escape clears Found: it is the flag of the previous
                // symbol, which MakeEscFreq2 adds to its column.
                hiBitsFlag_ = HB2FlagTable[h[k.Found]];
                // The escape owns the part above the states' sum. In a fresh root that is 1 of
                // 257.
                k.Low += range * hi;
                k.Range = range * (scale - hi);
                numMasked_ = numStats;
                const std::uint8_t esc = escCount_;
                for (std::uint32_t q = load32(ctx + 4), left = numStats; left != 0; --left, q += 6)
                    charMask_[h[q]] = esc;
                return escape();
            }
            const std::uint32_t freq = h[p + 1];
            prevSuccess_ = 0;
            k.Low += (hi - freq) * range;
            k.Range = range * freq;
            // Kept to eight bits, so that the comparison below sees the same value as the stored
            // byte.
            const std::uint32_t raised = (freq + 4) & 0xFF;
            h[p + 1] = static_cast<std::uint8_t>(raised);
            addSumm(4);
            fs = p;
            rescale = false;
            // The states stay roughly sorted, as a raised one may move up one place. Only then is
            // the limit tested: a state that does not pass its neighbour cannot exceed MaxFreq
            // while the neighbour does not.
            if (raised > h[p - 5]) {
                SwapStates(p, p - 6);
                fs = p - 6;
                rescale = h[fs + 1] > MaxFreq;
            }
        }
        if (rescale) {
            k.Found = fs;
            StoreHot(k);
            Rescale();
            // Rescale may move the state array or fold it into the context, so the found state has
            // to be fetched again.
            k = LoadHot();
            fs = k.Found;
        }
    }
    k.Found = fs;
    // Taken before the update, since UpdateModel may restart the model and overwrite this state.
    const std::int32_t symbol = h[fs];
    // The next context is usually the found state's successor: start loading it while the
    // coder runs. When the model is updated it searches the suffix's states.
    const std::uint32_t successor = load32(fs + 2);
    __builtin_prefetch(h + successor);
    // A successor at or below Text points to raw text rather than a context. With a real context
    // and no lost order there is nothing to add to the tree, and the update is skipped.
    if (orderFall_ == 0 && successor > k.Text) {
        k.Context = successor;
        maxContext_ = successor;
    } else {
        if (valid(suffix) && load16(suffix) != 1) __builtin_prefetch(h + load32(suffix + 4));
        StoreHot(k);
        UpdateModel();
        k = LoadHot();
        if (corrupt_) return -1;
        // Zero comes from the count wrapping round, or from a restart inside UpdateModel.
        if (escCount_ == 0) ClearMask();
    }
    while (true) {
        if ((k.Low ^ (k.Low + k.Range)) >= RangeCoder::Top) {
            if (k.Range >= RangeCoder::Bot) break;
            // Low and Low + Range differ in the top byte although the range is small. Cutting the
            // range at the next multiple of Bot lets the top byte settle, so that it can be
            // shifted out.
            k.Range = (0u - k.Low) & (RangeCoder::Bot - 1);
        }
        // With a range of 0, Low and Low + Range stay equal and the loop would never reach its
        // break.
        if (k.Range == 0) return -1;
        k.Code = (k.Code << 8) | coder_.source_->ReadChar();
        --coder_.Budget;
        k.Range <<= 8;
        k.Low <<= 8;
    }
    return symbol;
}

std::int32_t ModelPpm::DecodeChar() {
    if (heap_ == nullptr) return -1;
    Hot k = LoadHot();
    const std::int32_t symbol = DecodeHot(k);
    StoreHot(k);
    return symbol;
}

// Returns the number of bytes written. `last` is the stop symbol, which is not written, or -1 on
// failure, or else the last byte written. `count` must be at least 1, because the first symbol is
// decoded before the end is tested.
std::uint32_t ModelPpm::DecodeRun(std::uint8_t* out, std::uint32_t count, std::int32_t stopSymbol,
                                  std::int64_t inputBudget, std::int32_t& last) {
    last = -1;
    if (heap_ == nullptr) return 0;
    Hot k = LoadHot();
    coder_.Budget = inputBudget;
    std::uint8_t* const start = out;
    std::uint8_t* const end = out + count;
    std::int32_t symbol;
    do {
        symbol = DecodeHot(k);
        // The budget is tested after a whole symbol, so it can be overrun by the input bytes that
        // one symbol takes.
        if (symbol == -1 || symbol == stopSymbol) break;
        *out++ = static_cast<std::uint8_t>(symbol);
    } while (out < end && coder_.Budget >= 0);
    StoreHot(k);
    last = symbol;
    return static_cast<std::uint32_t>(out - start);
}

// Goes down the suffix chain until a context yields a symbol that is not masked, then updates the
// model. orderFall_ counts the levels given up on the way.
std::int32_t ModelPpm::DecodeEscapes() {
    while (foundState_ == 0) {
        if (!coder_.AriDecNormalize()) return -1;
        do {
            ++orderFall_;
            minContext_ = Suffix(minContext_);
            if (!Valid(minContext_)) return -1;
        } while (NumStats(minContext_) == numMasked_);
        // The escape estimate reads the suffix, the symbol search the states.
        __builtin_prefetch(heap_ + Suffix(minContext_));
        __builtin_prefetch(heap_ + Stats(minContext_));
        if (!DecodeSymbol2()) return -1;
        __builtin_prefetch(heap_ + Successor(foundState_));
        // Removes from the coder the interval that DecodeSymbol2 left in LowCount and HighCount,
        // for a symbol as well as for another escape.
        coder_.Decode();
    }
    const std::int32_t symbol = Symbol(foundState_);
    if (orderFall_ == 0 && Successor(foundState_) > subAlloc_.pText) {
        minContext_ = maxContext_ = Successor(foundState_);
    } else {
        UpdateModel();
        if (corrupt_) return -1;
        if (escCount_ == 0) ClearMask();
    }
    if (!coder_.AriDecNormalize()) return -1;
    return symbol;
}

void ModelPpm::Update1(std::uint32_t p) {
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    foundState_ = p;
    if (Freq(p) > Freq(p - 6)) {
        SwapStates(p, p - 6);
        foundState_ = p - 6;
        if (Freq(p - 6) > MaxFreq) Rescale();
    }
}

// Chooses the adaptive escape estimate for a context with `diff` unmasked states; diff must be at
// least 1. With 10 states, 4 masked, a frequency sum of 90 and a suffix of 30 states, the row is
// NS2IndxTable[5] = 4 and the column 1 + 2 + 0, plus hiBitsFlag_.
ModelPpm::See2Context* ModelPpm::MakeEscFreq2(std::uint32_t diff, std::uint32_t& escFreq) {
    const std::uint32_t n = NumStats(minContext_);
    if (n != 256) {
        const auto suffixStats = static_cast<std::int32_t>(NumStats(Suffix(minContext_)));
        const std::uint32_t column =
            (static_cast<std::int32_t>(diff) < suffixStats - static_cast<std::int32_t>(n) ? 1u : 0u) +
            2 * (SummFreq(minContext_) < 11 * n ? 1u : 0u) + 4 * (numMasked_ > diff ? 1u : 0u) + hiBitsFlag_;
        See2Context* see = &see2Cont_[NS2IndxTable[diff - 1]][column];
        escFreq = see->GetMean();
        return see;
    }
    // A context with all 256 symbols gets a fixed escape frequency of 1, and the dummy takes the
    // updates meant for an estimate.
    escFreq = 1;
    return &dummySee2Cont_;
}

// Decodes within a context while leaving out the masked symbols. Returns true both for a symbol
// and for a further escape, which leaves foundState_ at 0; false means damaged data.
bool ModelPpm::DecodeSymbol2() {
    const std::uint32_t n = NumStats(minContext_);
    if (n > 256 || n <= numMasked_) return false;
    const std::uint32_t diff = n - numMasked_;
    std::uint32_t escFreq;
    See2Context* see = MakeEscFreq2(diff, escFreq);
    std::uint32_t p = Stats(minContext_);
    if (!Valid(p)) return false;
    std::uint32_t hiCnt = 0;
    // Masked or not is close to random: no branch on it. The slot after the last one found may
    // be written; nothing reads it. n and diff are at least 1.
    const std::uint8_t* const h = heap_;
    const std::uint8_t* const mask = charMask_.data();
    const std::uint8_t esc = escCount_;
    const std::uint8_t* state = h + p;
    const std::uint8_t* const statesEnd = state + 6 * n;
    std::uint32_t* open = ps_.data();
    std::uint32_t* const openEnd = open + diff;
    do {
        const bool unmasked = mask[state[0]] != esc;
        *open = static_cast<std::uint32_t>(state - h);
        hiCnt += unmasked ? state[1] : 0u;
        open += unmasked ? 1 : 0;
        state += 6;
    } while (state != statesEnd && open != openEnd);
    const auto found = static_cast<std::uint32_t>(open - ps_.data());
    // Fewer open states than the counts promise means that the marks and the context disagree.
    if (found != diff) return false;
    coder_.Scale = escFreq + hiCnt;
    if (!coder_.ScaleRange(coder_.Scale)) return false;
    const std::uint32_t offset = coder_.Offset();
    if (!coder_.CountBelow(offset, coder_.Scale)) return false;
    if (coder_.CountBelow(offset, hiCnt)) {
        std::uint32_t k = 0;
        // The sum is rebuilt state by state until it passes the offset. The search must end, since
        // the offset is known to lie below the full sum.
        hiCnt = 0;
        while (!coder_.CountBelow(offset, hiCnt += Freq(ps_[k]))) ++k;
        p = ps_[k];
        coder_.LowCount = hiCnt - Freq(p);
        coder_.HighCount = hiCnt;
        see->Update();
        Update2(p);
    } else {
        coder_.LowCount = hiCnt;
        coder_.HighCount = coder_.Scale;
        for (std::uint32_t i = 0; i < found; ++i) {
            charMask_[Symbol(ps_[i])] = escCount_;
        }
        see->Summ = static_cast<std::uint16_t>(see->Summ + coder_.Scale);
        // The context's states are now masked in full, so the next one must have more than n to be
        // worth a try.
        numMasked_ = n;
    }
    return true;
}

// foundState_ must be set before Rescale, which works on it. Raising escCount_ lifts all masks at
// once without touching the array.
void ModelPpm::Update2(std::uint32_t p) {
    SetFreq(p, Freq(p) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    foundState_ = p;
    if (Freq(p) > MaxFreq) Rescale();
    ++escCount_;
    runLength_ = initRL_;
}

// Halves the frequencies of the current context, with the found state moved to the front, and
// drops the states that reach 0. Afterwards foundState_ is valid again, though possibly at another
// address.
void ModelPpm::Rescale() {
    const std::uint32_t oldNumStats = NumStats(minContext_);
    std::uint32_t numStats = oldNumStats;
    const std::uint32_t stats = Stats(minContext_);
    if (foundState_ < stats || foundState_ >= stats + 6 * numStats) {
        corrupt_ = true;
        return;
    }
    // Swapping step by step keeps the order of the states that are passed.
    for (std::uint32_t p = foundState_; p != stats; p -= 6) {
        SwapStates(p, p - 6);
    }
    SetFreq(stats, Freq(stats) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    // Subtracting the old frequencies one after another leaves the escape's share of the total.
    std::int32_t escFreq = static_cast<std::int32_t>(SummFreq(minContext_)) - Freq(stats);
    // With order lost, halving rounds up, so 1 stays 1 and no used state vanishes. At full order 1
    // becomes 0 and the state is removed below.
    const std::uint32_t adder = orderFall_ != 0 ? 1 : 0;
    SetFreq(stats, (Freq(stats) + adder) >> 1);
    std::uint32_t summ = Freq(stats);
    for (std::uint32_t i = 1; i < numStats; ++i) {
        const std::uint32_t p = stats + 6 * i;
        escFreq -= Freq(p);
        SetFreq(p, (Freq(p) + adder) >> 1);
        summ += Freq(p);
        if (Freq(p) > Freq(p - 6)) {
            const StateRef tmp = ReadState(p);
            std::uint32_t q = p;
            // Insertion step that restores falling order. It also gathers the zeros at the end,
            // where the next check looks for them.
            do {
                CopyState(q, q - 6);
                q -= 6;
            } while (q != stats && tmp.Freq > Freq(q - 6));
            WriteState(q, tmp);
        }
    }
    SetSummFreq(minContext_, summ);
    if (Freq(stats + 6 * (numStats - 1)) == 0) {
        std::uint32_t zeros = 0;
        std::uint32_t i = numStats - 1;
        while (i > 0 && Freq(stats + 6 * i) == 0) {
            ++zeros;
            --i;
        }
        // Each removed symbol adds one to the escape's share, as it must be coded by an escape
        // from now on.
        escFreq += static_cast<std::int32_t>(zeros);
        numStats -= zeros;
        SetNumStats(minContext_, numStats);
        if (numStats == 1) {
            StateRef tmp = ReadState(stats);
            do {
                // Shrinks the frequency along with the escape share: 20 with a share of 5 goes to
                // 10 and 2, then to 5 and 1.
                tmp.Freq = static_cast<std::uint8_t>(tmp.Freq - (tmp.Freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            // The last state was copied to tmp first, because its array is freed here and the
            // state moves into the context itself.
            subAlloc_.FreeUnits(stats, (oldNumStats + 1) >> 1);
            foundState_ = OneState(minContext_);
            WriteState(foundState_, tmp);
            return;
        }
    }
    // Half of the escape share is added back, rounded up: 5 gives 3.
    SetSummFreq(minContext_, SummFreq(minContext_) + static_cast<std::uint32_t>(escFreq - (escFreq >> 1)));
    const std::uint32_t n0 = (oldNumStats + 1) >> 1;
    const std::uint32_t n1 = (numStats + 1) >> 1;
    if (n0 != n1) SetStats(minContext_, subAlloc_.ShrinkUnits(stats, n0, n1));
    foundState_ = Stats(minContext_);
}

// Replaces text successors by real one-state contexts along the suffix chain and returns the
// longest one. `skip` leaves out the found state, whose successor the caller sets; `p1` is its
// counterpart in the suffix, if already known. Returns 0 when the heap is full, or with corrupt_
// set.
std::uint32_t ModelPpm::CreateSuccessors(bool skip, std::uint32_t p1) {
    std::uint32_t c = minContext_;
    const std::uint32_t upBranch = Successor(foundState_);
    const std::uint8_t fsSymbol = Symbol(foundState_);
    std::array<std::uint32_t, MaxO> stack;
    std::uint32_t depth = 0;
    std::uint32_t p = 0;
    // Finds the state of `symbol` in context `ctx`; 0 when it is missing (damaged model).
    auto find = [&](std::uint32_t ctx, std::uint8_t symbol) -> std::uint32_t {
        const std::uint32_t n = NumStats(ctx);
        if (n == 1) return OneState(ctx);
        if (n > 256) return 0;
        std::uint32_t s = Stats(ctx);
        for (std::uint32_t i = 0; i < n; ++i, s += 6) {
            if (Symbol(s) == symbol) return s;
        }
        return 0;
    };
    bool enterAtTest = false;
    if (!skip) {
        stack[depth++] = foundState_;
        if (Suffix(c) == 0) goto build;
    }
    if (p1 != 0) {
        p = p1;
        c = Suffix(c);
        enterAtTest = true;
    }
    do {
        if (!enterAtTest) {
            c = Suffix(c);
            if (!Valid(c)) {
                corrupt_ = true;
                return 0;
            }
            // The walk goes on to the suffix unless this level ends it: load it meanwhile.
            __builtin_prefetch(heap_ + Suffix(c));
            p = find(c, fsSymbol);
            if (p == 0) {
                corrupt_ = true;
                return 0;
            }
        }
        enterAtTest = false;
        // A different successor is already a real context, so the new ones can hang from it.
        if (Successor(p) != upBranch) {
            c = Successor(p);
            break;
        }
        // Bounds the stack, and also ends the walk if a damaged suffix chain runs in a circle.
        if (depth >= MaxO) {
            corrupt_ = true;
            return 0;
        }
        stack[depth++] = p;
    } while (Suffix(c) != 0);
build:
    if (depth == 0) return c;
    if (!Valid(c) || upBranch >= subAlloc_.HeapBytes()) {
        corrupt_ = true;
        return 0;
    }
    StateRef up;
    // The new contexts predict the byte that followed in the text, and their own successor is the
    // text position after it.
    up.Symbol = heap_[upBranch];
    up.Successor = upBranch + 1;
    if (NumStats(c) != 1) {
        const std::uint32_t s = find(c, up.Symbol);
        if (s == 0) {
            corrupt_ = true;
            return 0;
        }
        const std::uint32_t cf = Freq(s) - 1u;
        const std::uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
        std::uint32_t freq;
        // Estimates a start frequency from the parent's statistics. With a frequency of 11, 6
        // states and a sum of 24, cf is 10 and s0 is 8, giving (20 + 24 - 1) / 16 = 2 and a stored
        // 3.
        if (2 * cf <= s0) {
            freq = (5 * cf > s0) ? 1 : 0;
        } else {
            if (s0 == 0) {
                corrupt_ = true;
                return 0;
            }
            freq = (2 * cf + 3 * s0 - 1) / (2 * s0);
        }
        up.Freq = static_cast<std::uint8_t>(1 + freq);
    } else {
        up.Freq = Freq(OneState(c));
    }
    // Built from the shortest context to the longest, since each needs the one before as its
    // suffix. Stopping halfway does no harm, because the 0 returned leads to a restart.
    do {
        const std::uint32_t c1 = subAlloc_.AllocContext();
        if (c1 == 0) return 0;
        SetNumStats(c1, 1);
        WriteState(OneState(c1), up);
        SetSuffix(c1, c);
        SetSuccessor(stack[--depth], c1);
        c = c1;
    } while (depth != 0);
    return c;
}

// Adapts the model after a symbol: strengthens it in the suffix, then adds it to the contexts that
// escaped, from maxContext_ down to minContext_, and picks the next context.
void ModelPpm::UpdateModel() {
    // A copy is needed, because the heap may change under foundState_ during the update.
    const StateRef fs = ReadState(foundState_);
    std::uint32_t p = 0;
    std::uint32_t c = Suffix(minContext_);
    std::uint32_t successor;
    std::uint32_t fsSuccessor = fs.Successor;
    if (fs.Freq < MaxFreq / 4 && c != 0) {
        if (!Valid(c)) {
            corrupt_ = true;
            return;
        }
        if (NumStats(c) != 1) {
            const std::uint32_t n = NumStats(c);
            p = Stats(c);
            if (Symbol(p) != fs.Symbol) {
                std::uint32_t i = 1;
                do {
                    p += 6;
                } while (++i <= n && Symbol(p) != fs.Symbol);
                if (i > n || n > 256) {
                    corrupt_ = true;
                    return;
                }
                // Moves the state up before its frequency is raised, and p follows it, since
                // CreateSuccessors is given p later.
                if (Freq(p) >= Freq(p - 6)) {
                    SwapStates(p, p - 6);
                    p -= 6;
                }
            }
            if (Freq(p) < MaxFreq - 9) {
                SetFreq(p, Freq(p) + 2);
                SetSummFreq(c, SummFreq(c) + 2);
            }
        } else {
            p = OneState(c);
            if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
        }
    }
    if (orderFall_ == 0) {
        const std::uint32_t ctx = CreateSuccessors(true, p);
        if (corrupt_) return;
        minContext_ = maxContext_ = ctx;
        SetSuccessor(foundState_, ctx);
        if (ctx == 0) goto restart;
        return;
    }
    // The symbol is appended to the text, and the position after it serves as successor until a
    // real context is needed.
    heap_[subAlloc_.pText++] = fs.Symbol;
    successor = subAlloc_.pText;
    if (subAlloc_.pText >= subAlloc_.UnitsStart) goto restart;
    if (fsSuccessor != 0) {
        // Still a text position, so it is turned into a context before it can become the next one.
        if (fsSuccessor <= subAlloc_.pText) {
            fsSuccessor = CreateSuccessors(false, p);
            if (corrupt_) return;
            if (fsSuccessor == 0) goto restart;
        }
        // When the full order is regained, the new states point to the real context, and the byte
        // just appended can be given back.
        if (--orderFall_ == 0) {
            successor = fsSuccessor;
            subAlloc_.pText -= (maxContext_ != minContext_) ? 1 : 0;
        }
    } else {
        // No successor is known yet, as for the states of a fresh root: the text position is
        // recorded, and decoding continues from the current context.
        SetSuccessor(foundState_, successor);
        fsSuccessor = minContext_;
    }
    {
        const std::uint32_t ns = NumStats(minContext_);
        const std::uint32_t s0 = SummFreq(minContext_) - ns - (fs.Freq - 1u);
        for (std::uint32_t pc = maxContext_; pc != minContext_; pc = Suffix(pc)) {
            if (!Valid(pc)) {
                corrupt_ = true;
                return;
            }
            __builtin_prefetch(heap_ + Suffix(pc));
            std::uint32_t ns1 = NumStats(pc);
            if (ns1 != 1) {
                if (ns1 >= 256) {
                    corrupt_ = true;
                    return;
                }
                // Two states fill a unit, so an even count means that the array is full and must
                // grow by one unit first.
                if ((ns1 & 1) == 0) {
                    const std::uint32_t stats = subAlloc_.ExpandUnits(Stats(pc), ns1 >> 1);
                    SetStats(pc, stats);
                    if (stats == 0) goto restart;
                }
                SetSummFreq(pc, SummFreq(pc) + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (SummFreq(pc) <= 8 * ns1)));
            } else {
                const std::uint32_t q = subAlloc_.AllocUnits(1);
                if (q == 0) goto restart;
                // The single state lies inside the context where SetStats is about to write, so it
                // is copied out first.
                CopyState(q, OneState(pc));
                SetStats(pc, q);
                if (Freq(q) < MaxFreq / 4 - 1) {
                    SetFreq(q, Freq(q) * 2);
                } else {
                    SetFreq(q, MaxFreq - 4);
                }
                SetSummFreq(pc, Freq(q) + initEsc_ + (ns > 3 ? 1 : 0));
            }
            // Weighs the symbol's frequency in minContext_ against the totals. For a frequency of
            // 4, a sum of 10 here and s0 = 20, cf is 128 and sf 30; 128 is below 180 but at least
            // 120, so the new state starts at 3.
            std::uint32_t cf = 2 * fs.Freq * (SummFreq(pc) + 6);
            const std::uint32_t sf = s0 + SummFreq(pc);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
                SetSummFreq(pc, SummFreq(pc) + 3);
            } else {
                cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
                SetSummFreq(pc, SummFreq(pc) + cf);
            }
            const std::uint32_t s = Stats(pc) + 6 * ns1;
            WriteState(s, {fs.Symbol, static_cast<std::uint8_t>(cf), successor});
            // The count grows after the state is written, as the old count is the index of the new
            // slot.
            SetNumStats(pc, ++ns1);
        }
    }
    maxContext_ = minContext_ = fsSuccessor;
    return;
restart:
    // Reached when the heap is full. What was learned is lost, but the caller has already read its
    // symbol and returns it as usual.
    RestartModelRare();
    // Makes the caller run ClearMask, which sets the count to 1 again.
    escCount_ = 0;
}

}  // namespace tessaly::rar::Rar4
