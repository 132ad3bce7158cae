#pragma once
// PPMd variant H context model with its sub-allocator and carry-less range decoder, as RAR 2.9
// PPM blocks use it. Every model structure lives in one zeroed byte heap and is addressed by
// its byte offset (0 = none): contexts and state pairs are 12-byte units, states 6 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessaly::rar::Rar4 {

// Where the model's range decoder takes its bytes.
class IPpmByteSource {
public:
    virtual ~IPpmByteSource() = default;
    virtual std::uint8_t ReadChar() = 0;
};

// Releases the sub-allocator's mapped heap.
struct HeapUnmapper {
    std::size_t Length = 0;
    void operator()(std::uint8_t* heap) const noexcept;
};

class SubAllocator {
public:
    static constexpr std::uint32_t UnitSize = 12;
    static constexpr std::uint32_t IndexCount = 38;
    static constexpr std::uint32_t HeapExtra = 177;

    SubAllocator();

    // Takes a zeroed heap for `size` bytes unless one of that size is held; false when the
    // size is above `limit` bytes (the heap then stays as it was).
    bool StartSubAllocator(std::uint32_t size, std::int64_t limit);
    void StopSubAllocator();
    void InitSubAllocator();

    // The model allocates on nearly every symbol: the common cases stay inline.
    std::uint32_t AllocContext() {
        if (HiUnit != LoUnit) return HiUnit -= UnitSize;
        if (freeList_[0] != 0) return RemoveNode(0);
        return AllocUnitsRare(0);
    }
    std::uint32_t AllocUnits(std::uint32_t units) {
        const std::uint32_t index = units2Indx_[units - 1];
        if (freeList_[index] != 0) return RemoveNode(index);
        const std::uint32_t bytes = indx2Units_[index] * UnitSize;
        if (HiUnit - LoUnit >= bytes) {
            const std::uint32_t block = LoUnit;
            LoUnit += bytes;
            return block;
        }
        return AllocUnitsRare(index);
    }
    std::uint32_t ExpandUnits(std::uint32_t block, std::uint32_t oldUnits) {
        const std::uint32_t i0 = units2Indx_[oldUnits - 1];
        if (i0 == units2Indx_[oldUnits]) return block;
        return MoveToLarger(block, oldUnits, i0);
    }
    std::uint32_t ShrinkUnits(std::uint32_t block, std::uint32_t oldUnits, std::uint32_t newUnits);
    void FreeUnits(std::uint32_t block, std::uint32_t units) { InsertNode(block, units2Indx_[units - 1]); }

    std::uint32_t Size() const { return size_; }
    std::uint8_t* Heap() const { return heap_.get(); }
    std::uint32_t HeapEnd() const { return heapEnd_; }
    std::uint32_t HeapBytes() const { return heapBytes_; }

    std::uint32_t pText = 0;
    std::uint32_t UnitsStart = 0;
    std::uint32_t LoUnit = 0;
    std::uint32_t HiUnit = 0;
    std::uint8_t GlueCount = 0;

private:
    using HeapPtr = std::unique_ptr<std::uint8_t[], HeapUnmapper>;
    static HeapPtr MapHeap(std::uint32_t bytes);

    std::uint32_t U32(std::uint32_t at) const {
        std::uint32_t v;
        std::memcpy(&v, heap_.get() + at, 4);
        return v;
    }
    void SetU32(std::uint32_t at, std::uint32_t v) { std::memcpy(heap_.get() + at, &v, 4); }
    std::uint16_t U16(std::uint32_t at) const {
        std::uint16_t v;
        std::memcpy(&v, heap_.get() + at, 2);
        return v;
    }
    void SetU16(std::uint32_t at, std::uint16_t v) { std::memcpy(heap_.get() + at, &v, 2); }

    void InsertNode(std::uint32_t block, std::uint32_t index) {
        SetU32(block, freeList_[index]);
        freeList_[index] = block;
    }
    std::uint32_t RemoveNode(std::uint32_t index) {
        const std::uint32_t block = freeList_[index];
        freeList_[index] = U32(block);
        return block;
    }
    std::uint32_t MoveToLarger(std::uint32_t block, std::uint32_t oldUnits, std::uint32_t oldIndex);
    void SplitBlock(std::uint32_t block, std::uint32_t oldIndex, std::uint32_t newIndex);
    void GlueFreeBlocks();
    std::uint32_t AllocUnitsRare(std::uint32_t index);

    HeapPtr heap_;
    std::uint32_t size_ = 0;
    std::uint32_t heapEnd_ = 0;
    std::uint32_t heapBytes_ = 0;
    std::uint32_t sentinel_ = 0;
    std::array<std::uint32_t, IndexCount> freeList_{};
    std::array<std::uint8_t, IndexCount> indx2Units_{};
    std::array<std::uint8_t, 128> units2Indx_{};
};

class RangeCoder {
public:
    void Init(IPpmByteSource& source) {
        source_ = &source;
        low_ = 0;
        code_ = 0;
        range_ = 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | source.ReadChar();
    }
    // Divides the range by `total`; false when it cannot be (a total of 0, or one beyond the
    // range).
    bool ScaleRange(std::uint32_t total) {
        if (total == 0) return false;
        range_ /= total;
        return range_ != 0;
    }
    void ShiftRange(std::uint32_t shift) { range_ >>= shift; }
    // The coded value's offset in the scaled range. The decoded count, Offset() / range, is
    // below n exactly when CountBelow(Offset(), n): the decision without the division.
    std::uint32_t Offset() const { return code_ - low_; }
    bool CountBelow(std::uint32_t offset, std::uint32_t n) const { return offset < std::uint64_t{n} * range_; }
    void Decode() {
        low_ += range_ * LowCount;
        range_ *= HighCount - LowCount;
    }
    // False when the range collapsed (damaged data).
    bool AriDecNormalize() {
        while (true) {
            if ((low_ ^ (low_ + range_)) >= Top) {
                if (range_ >= Bot) return true;
                range_ = (0u - low_) & (Bot - 1);
            }
            if (range_ == 0) return false;
            code_ = (code_ << 8) | source_->ReadChar();
            --Budget;
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    std::uint32_t LowCount = 0;
    std::uint32_t HighCount = 0;
    std::uint32_t Scale = 0;
    // Counts down with every byte taken from the source.
    std::int64_t Budget = 0;

protected:
    friend class ModelPpm;
    static constexpr std::uint32_t Top = 1u << 24;
    static constexpr std::uint32_t Bot = 1u << 15;
    IPpmByteSource* source_ = nullptr;
    std::uint32_t low_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t range_ = 0;
};

class ModelPpm {
public:
    static constexpr std::int32_t MaxO = 64;
    static constexpr std::uint32_t MaxFreq = 124;
    static constexpr std::uint32_t IntBits = 7;
    static constexpr std::uint32_t PeriodBits = 7;
    static constexpr std::uint32_t TotBits = 14;
    static constexpr std::uint32_t Interval = 1u << IntBits;
    static constexpr std::uint32_t BinScale = 1u << TotBits;

    ModelPpm();
    virtual ~ModelPpm() = default;
    ModelPpm(const ModelPpm&) = delete;
    ModelPpm& operator=(const ModelPpm&) = delete;

    // Starts a PPM block; `escape` receives the block's escape byte when it names one. Throws
    // InvalidFormatException when the block asks for a model above `memoryLimit` bytes.
    bool DecodeInit(IPpmByteSource& source, std::int32_t& escape, std::int64_t memoryLimit);
    // The next byte, or -1 when the data or the model is inconsistent.
    std::int32_t DecodeChar();

    // Decodes up to `count` bytes into `out`. Stops early after the symbol `stopSymbol` (not
    // written), a failed symbol, or the symbol that took the source's byte number
    // `inputBudget` + 1; returns the bytes written and sets `last` to the last symbol decoded
    // (-1 when it failed).
    std::uint32_t DecodeRun(std::uint8_t* out, std::uint32_t count, std::int32_t stopSymbol, std::int64_t inputBudget,
                            std::int32_t& last);
    // Drops the heap (order-1 blocks, disposal).
    void Release() { subAlloc_.StopSubAllocator(); }
    std::uint32_t HeapSize() const { return subAlloc_.Size(); }

protected:
    struct See2Context {
        std::uint16_t Summ = 0;
        std::uint8_t Shift = 0;
        std::uint8_t Count = 0;
        void Init(std::uint32_t initValue) {
            Shift = PeriodBits - 4;
            Summ = static_cast<std::uint16_t>(initValue << Shift);
            Count = 4;
        }
        std::uint32_t GetMean() {
            const std::uint32_t r = static_cast<std::uint32_t>(Summ >> Shift);
            Summ = static_cast<std::uint16_t>(Summ - r);
            return r + (r == 0);
        }
        void Update() {
            if (Shift < PeriodBits && --Count == 0) {
                Summ = static_cast<std::uint16_t>(Summ + Summ);
                Count = static_cast<std::uint8_t>(3 << Shift++);
            }
        }
    };

    struct StateRef {
        std::uint8_t Symbol = 0;
        std::uint8_t Freq = 0;
        std::uint32_t Successor = 0;
    };

    // Field access on the heap. Contexts: NumStats @0 (16), SummFreq @2 (16), Stats @4 (32),
    // Suffix @8 (32), the single state @2. States: Symbol @0, Freq @1, Successor @2 (32).
    std::uint8_t* H() const { return heap_; }
    std::uint32_t Load32(std::uint32_t at) const {
        std::uint32_t v;
        std::memcpy(&v, heap_ + at, 4);
        return v;
    }
    void Store32(std::uint32_t at, std::uint32_t v) { std::memcpy(heap_ + at, &v, 4); }
    std::uint16_t Load16(std::uint32_t at) const {
        std::uint16_t v;
        std::memcpy(&v, heap_ + at, 2);
        return v;
    }
    void Store16(std::uint32_t at, std::uint32_t v) {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(heap_ + at, &w, 2);
    }
    std::uint32_t NumStats(std::uint32_t ctx) const { return Load16(ctx); }
    void SetNumStats(std::uint32_t ctx, std::uint32_t v) { Store16(ctx, v); }
    std::uint32_t SummFreq(std::uint32_t ctx) const { return Load16(ctx + 2); }
    void SetSummFreq(std::uint32_t ctx, std::uint32_t v) { Store16(ctx + 2, v); }
    std::uint32_t Stats(std::uint32_t ctx) const { return Load32(ctx + 4); }
    void SetStats(std::uint32_t ctx, std::uint32_t v) { Store32(ctx + 4, v); }
    std::uint32_t Suffix(std::uint32_t ctx) const { return Load32(ctx + 8); }
    void SetSuffix(std::uint32_t ctx, std::uint32_t v) { Store32(ctx + 8, v); }
    static std::uint32_t OneState(std::uint32_t ctx) { return ctx + 2; }
    std::uint8_t Symbol(std::uint32_t s) const { return heap_[s]; }
    std::uint8_t Freq(std::uint32_t s) const { return heap_[s + 1]; }
    void SetFreq(std::uint32_t s, std::uint32_t v) { heap_[s + 1] = static_cast<std::uint8_t>(v); }
    std::uint32_t Successor(std::uint32_t s) const { return Load32(s + 2); }
    void SetSuccessor(std::uint32_t s, std::uint32_t v) { Store32(s + 2, v); }
    StateRef ReadState(std::uint32_t s) const { return {heap_[s], heap_[s + 1], Load32(s + 2)}; }
    void WriteState(std::uint32_t s, const StateRef& v) {
        heap_[s] = v.Symbol;
        heap_[s + 1] = v.Freq;
        Store32(s + 2, v.Successor);
    }
    // Whole-state moves through registers (a 6-byte memmove would be a library call).
    void CopyState(std::uint32_t to, std::uint32_t from) {
        std::uint8_t t[6];
        std::memcpy(t, heap_ + from, 6);
        std::memcpy(heap_ + to, t, 6);
    }
    void SwapStates(std::uint32_t a, std::uint32_t b) {
        std::uint8_t ta[6];
        std::uint8_t tb[6];
        std::memcpy(ta, heap_ + a, 6);
        std::memcpy(tb, heap_ + b, 6);
        std::memcpy(heap_ + a, tb, 6);
        std::memcpy(heap_ + b, ta, 6);
    }
    // A context or state array address the model may follow.
    bool Valid(std::uint32_t address) const { return address > subAlloc_.pText && address <= subAlloc_.HeapEnd(); }

    // The decoder's per-symbol state held in registers across symbols: heap bytes are
    // addressed as chars, so every heap store would otherwise force the members to be reread.
    struct Hot {
        std::uint8_t* H;
        std::uint32_t Text;
        std::uint32_t Span;
        std::uint32_t Context;
        std::uint32_t Found;
        std::uint32_t Low;
        std::uint32_t Code;
        std::uint32_t Range;
    };
    // Per context slot, the context that followed it last time and that one's states or suffix.
    static constexpr std::uint32_t HintBits = 15;
    std::unique_ptr<std::uint64_t[]> hints_;
    std::uint32_t prevSlot_ = 0;
    Hot LoadHot() const;
    void StoreHot(const Hot& k);
    // One symbol from the registers; the rare cases go through the members.
    std::int32_t DecodeHot(Hot& k);
    // Decodes from the escape already coded in the current context to the symbol's end.
    std::int32_t DecodeEscapes();

    void RestartModelRare();
    void StartModelRare(std::int32_t maxOrder);
    void ClearMask();
    void Rescale();
    void Update1(std::uint32_t state);
    void Update2(std::uint32_t state);
    void UpdateModel();
    std::uint32_t CreateSuccessors(bool skip, std::uint32_t p1);
    See2Context* MakeEscFreq2(std::uint32_t diff, std::uint32_t& escFreq);
    bool DecodeSymbol2();
    // True when the model's own structures are inconsistent (damaged data).
    bool corrupt_ = false;

    SubAllocator subAlloc_;
    RangeCoder coder_;
    std::uint8_t* heap_ = nullptr;
    std::uint32_t minContext_ = 0;
    std::uint32_t maxContext_ = 0;
    std::uint32_t foundState_ = 0;
    std::uint32_t numMasked_ = 0;
    std::uint32_t initEsc_ = 0;
    std::int32_t orderFall_ = 0;
    std::int32_t maxOrder_ = 0;
    std::int32_t runLength_ = 0;
    std::int32_t initRL_ = 0;
    std::uint8_t escCount_ = 0;
    std::uint32_t prevSuccess_ = 0;
    std::uint32_t hiBitsFlag_ = 0;
    std::array<std::uint8_t, 256> charMask_{};
    std::array<std::array<std::uint16_t, 64>, 128> binSumm_{};
    std::array<std::array<See2Context, 16>, 25> see2Cont_{};
    See2Context dummySee2Cont_;
    std::array<std::uint32_t, 256> ps_{};

    static const std::array<std::uint8_t, 256> NS2Indx;
    static const std::array<std::uint8_t, 256> NS2BSIndx;
    static const std::array<std::uint8_t, 256> HB2Flag;
    static constexpr std::uint8_t ExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
    static constexpr std::uint16_t InitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
};

}  // namespace tessaly::rar::Rar4
