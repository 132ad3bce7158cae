#pragma once
// The RAR 5.0 decoder: LZ77 over a circular dictionary with canonical Huffman codes sent per
// block and the Delta, E8, E8E9 and Arm filters; also copies stored entries. One object serves
// all entries of an archive in turn, so a solid entry continues the previous entry's dictionary.
//
// Positions in the dictionary are counted from the start of the solid run (64-bit, never
// wrapped); the window is indexed with them masked. That keeps "before the first byte", "not yet
// written out" and filter ranges unambiguous whatever the window size.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rar/decoders/BitInput.h"
#include "rar/decoders/DecodeTable.h"
#include "rar/streams/IRarUnpack.h"

namespace tessaly::rar::Rar5 {

// What the decoder needs to know of an entry.
struct UnpackEntry {
    // Declared size; FileHeader::UnknownSize (the largest value) when the header leaves it open.
    std::int64_t UncompressedSize = 0;
    bool IsStored = false;
    bool IsSolid = false;
    // Dictionary size from the header; 0 stands for 4 GiB, which a 32-bit field cannot hold.
    std::uint32_t WindowSize = 0;
    std::uint32_t CompressionAlgorithm = 50;
};

struct UnpackFilter {
    // Run position of the block's first byte.
    std::uint64_t Start = 0;
    std::uint32_t Length = 0;
    std::uint8_t Type = 0;
    std::uint8_t Channels = 0;
};

class Unpack final : public BitInput, public IRarUnpack {
public:
    // Largest window ever allocated, whatever the header claims.
    static constexpr std::uint64_t MaxWindowSize = std::uint64_t{1} << 30;
    static constexpr std::uint32_t MinWindowSize = 0x40000;
    // Longest output of one symbol (4,097 plus the length bonus of 3).
    static constexpr std::uint32_t MaxMatchLength = 4100;
    static constexpr std::uint32_t MaxFilterLength = 0x400000;
    static constexpr std::size_t MaxFilters = 8192;
    // Decoded bytes between two regular write-outs at most.
    static constexpr std::uint64_t WriteOutChunk = 0x400000;

    Unpack();
    ~Unpack() override;
    Unpack(const Unpack&) = delete;
    Unpack& operator=(const Unpack&) = delete;

    // First call for an entry: keeps both streams (which must outlive the entry's decoding),
    // sizes the window, reads the first block and decodes until the output stream suspends.
    // RemainingOutput: the stored copy counts it down; a compressed entry keeps its size until
    // it has ended, then 0.
    void DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) override;
    void DoUnpack(const UnpackEntry& entry, Stream& readStream, Stream& writeStream);
    // Resumes the entry; does nothing once the entry has ended.
    void DoUnpack() override;

    std::uint64_t WinSize() const { return winSize_; }

    // Window for an entry: the header's dictionary, but no more than the run can reach by the
    // entry's end, at least MinWindowSize and at most MaxWindowSize; a power of two.
    static std::uint64_t WindowSizeFor(std::uint32_t headerWindowSize, std::int64_t entrySize, bool solid,
                                       std::uint64_t runLength);

private:
    enum class Stage { Idle, Stored, Decoding, Ended };

    struct BlockHeader {
        // Run-independent input offsets: first data byte and one past the last data byte.
        std::int64_t DataStart = 0;
        std::int64_t DataEnd = 0;
        std::uint32_t LastByteBits = 8;
        bool IsLastBlock = false;
        bool HasTables = false;
    };

    struct UnpackBlockTables {
        DecodeTable Main;
        DecodeTable Distance;
        DecodeTable LowDistance;
        DecodeTable RepeatLength;
        DecodeTable CodeLength;
    };

    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };

    void Init(const UnpackEntry& entry);
    void UnpInitData(bool solid);
    void UnpReadBuf();
    void ReadBlockHeader();
    void ReadTables();
    void Unpack5();
    void UnstoreFile();
    void FinishEntry();
    void CopyString(std::uint32_t length, std::uint64_t distance);
    void UpdateInputLimit();
    std::int64_t InputBitPosition() const;

    // Filters and write-out.
    void ReadFilter(UnpackFilter& filter);
    std::uint32_t ReadFilterData();
    void AddFilter(const UnpackFilter& filter);
    void UnpWriteBuf();
    void UnpWriteArea(std::uint64_t start, std::uint64_t end);
    void UnpWriteData(const std::uint8_t* data, std::uint64_t count);
    const std::uint8_t* ApplyFilter(std::uint8_t* data, std::uint32_t length, const UnpackFilter& filter);

    Stage stage_ = Stage::Idle;
    Stream* readStream_ = nullptr;
    Stream* writeStream_ = nullptr;
    std::int64_t declaredSize_ = 0;

    std::unique_ptr<std::uint8_t[], FreeDeleter> window_;
    std::uint64_t winSize_ = 0;
    std::uint64_t winMask_ = 0;
    std::uint64_t outPos_ = 0;
    std::uint64_t flushedPos_ = 0;
    std::uint64_t flushLimit_ = 0;
    std::uint64_t entryStart_ = 0;
    std::uint64_t writtenSize_ = 0;

    // Input offset of InputBuffer[0]; InputLimit is where the loop must refill or end a block.
    std::int64_t inputBase_ = 0;
    std::int32_t inputLimit_ = 0;
    bool inputExhausted_ = false;
    BlockHeader blockHeader_;

    std::array<std::uint64_t, 4> recentDistances_{};
    std::uint32_t lastMatchLength_ = 0;
    std::unique_ptr<UnpackBlockTables> tables_;
    bool tablesKnown_ = false;

    std::vector<UnpackFilter> filters_;
    std::vector<std::uint8_t> filterInput_;
    std::vector<std::uint8_t> filterOutput_;
    std::vector<std::uint8_t> storeBuffer_;
};

}  // namespace tessaly::rar::Rar5
