#pragma once
// The decoder of RAR 1.5 to 4.x entries: the shared object (window, input, dispatch, stored
// copy, write-out) and the RAR 2.9 format (LZ77 with canonical Huffman codes, PPM blocks and
// filter records run by the filter machine); the RAR 1.5 and 2.0 formats sit beside it. One object serves every RAR4
// entry of an archive in turn, so a solid entry continues the previous entry's window, tables, model and filters.
//
// Window positions are counted from the start of the decoder's life (64-bit, never wrapped) and
// masked into the 4 MiB window; that keeps "before the run's first byte", "not yet written" and
// filter blocks unambiguous.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rar/decoders/Rar4/ModelPpm.h"
#include "rar/decoders/Rar4/RarVM.h"
#include "rar/decoders/BitInput.h"
#include "rar/decoders/DecodeTable.h"
#include "rar/streams/IRarUnpack.h"

namespace tessaly::rar::Rar4 {

// What the decoder needs to know of an entry.
struct UnpackEntry {
    std::int64_t UncompressedSize = 0;
    bool IsStored = false;
    bool IsSolid = false;
    std::uint32_t CompressionAlgorithm = 29;
};

// A filter program (one per filter number) or a pending application of one to a block.
struct UnpackFilter {
    VMPreparedProgram Program;
    std::uint64_t Start = 0;
    std::uint32_t Length = 0;
    std::uint32_t RunCount = 0;
    std::uint32_t ParentIndex = 0;
};

class Unpack final : public BitInput, public IRarUnpack, private IPpmByteSource {
public:
    static constexpr std::uint32_t WinSize = 0x400000;
    static constexpr std::uint32_t WinMask = WinSize - 1;
    // Longest output of one symbol: a PPM match of 255 + 32 bytes.
    static constexpr std::uint32_t MaxMatchLength = 287;
    // Unwritten bytes at which the window is written out; leaves room for the longest match.
    static constexpr std::uint32_t FlushThreshold = WinSize - 4 * 1024;
    static constexpr std::uint32_t MaxFilterLength = WinSize - 16 * 1024;
    static constexpr std::size_t MaxPrograms = 1024;
    static constexpr std::size_t MaxPendingFilters = 8192;

    Unpack();
    ~Unpack() override;
    Unpack(const Unpack&) = delete;
    Unpack& operator=(const Unpack&) = delete;

    void DoUnpack(const FileHeader& header, Stream& readStream, Stream& writeStream) override;
    void DoUnpack(const UnpackEntry& entry, Stream& readStream, Stream& writeStream);
    void DoUnpack() override;

    // Heap size of the PPM model held (0 without one).
    std::uint32_t PpmHeapSize() const { return ppm_.HeapSize(); }
    bool HasWindow() const { return window_ != nullptr; }

private:
    enum class Stage { Idle, Stored, Decoding, Draining, Ended };

    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };

    struct Tables {
        DecodeTable Literal;
        DecodeTable Distance;
        DecodeTable LowDistance;
        DecodeTable Repeat;
        DecodeTable BitLength;
        // RAR 2.0 audio: one table per channel.
        std::array<DecodeTable, 4> Mult;
    };

    // Predictor state of one RAR 2.0 audio channel.
    struct AudioVariables {
        std::int32_t SampleCount = 0;
        std::int32_t Delta1 = 0, Delta2 = 0, Delta3 = 0, Delta4 = 0;
        std::int32_t Weight1 = 0, Weight2 = 0, Weight3 = 0, Weight4 = 0, Weight5 = 0;
        std::int32_t LastValue = 0;
        std::int32_t LastDifference = 0;
        std::array<std::int32_t, 11> ErrorSums{};
    };

    std::uint8_t ReadChar() override;

    void Init();
    void ReleaseWindow();
    void UnpInitData(bool solid);
    void InitFilters();
    bool UnpReadBuf();
    void UnstoreFile();
    void Unpack29();
    bool DecodeLzSymbol();
    bool DecodePpmSymbol();
    // What follows the escape byte: a table read, a filter, a match, the end, or the byte itself.
    bool DecodePpmEscape();
    bool ReadTables();
    bool ReadEndOfBlock();
    bool ReadVMCode();
    bool ReadVMCodePPM();
    bool AddVMCode(std::uint32_t firstByte, const std::uint8_t* code, std::uint32_t length);
    void CopyString(std::uint32_t length, std::uint32_t distance);
    void InsertOldDist(std::uint32_t distance);
    // Writes decoded bytes up to OutPos, running every filter whose block is complete. Stops
    // early after a filter's output when the reader's buffer is full.
    void UnpWriteBuf();
    void UnpWriteArea(std::uint64_t start, std::uint64_t end);
    void UnpWriteData(const std::uint8_t* data, std::uint32_t count);
    void RunFilter(UnpackFilter& filter);
    // Ends decoding of the entry: write out what is left (possibly over several calls).
    void FinishDecoding();

    // RAR 1.5: the adaptive rank tables and the running averages that choose the codes.
    struct State15 {
        // Literal bytes, long-distance high bytes and flag bytes by rank: the value in bits 8-15
        // and a usage counter in bits 0-7. Short distances by rank, without a counter.
        std::array<std::uint32_t, 256> CharTable{};
        std::array<std::uint32_t, 256> ShortDistTable{};
        std::array<std::uint32_t, 256> LongDistTable{};
        std::array<std::uint32_t, 256> FlagTable{};
        // For each counter value, the rank an entry with that counter moves to next.
        std::array<std::uint32_t, 256> CharRankCounts{};
        std::array<std::uint32_t, 256> LongDistRankCounts{};
        std::array<std::uint32_t, 256> FlagRankCounts{};
        // The averages, weights and modes, at their values for an entry that is not solid; a batch
        // of tokens works on a copy.
        struct Run {
            std::uint32_t LiteralAverage = 0x3500;
            std::uint32_t LongDistAverage = 0;
            std::uint32_t ShortLengthAverage = 0;
            std::uint32_t LongLengthAverage = 0;
            std::uint32_t RepeatAverage = 0;
            std::uint32_t LongDistanceLimit = 0x2001;
            std::uint32_t LiteralWeight = 0x80;
            std::uint32_t MatchWeight = 0x80;
            std::uint32_t ShortTableToggle = 0;
            std::uint32_t LiteralRun = 0;
            bool LiteralMode = false;
            std::uint32_t RepeatCount = 0;
            // The flag byte in use, tested at bit 7 and shifted left per flag; bits left in it.
            std::uint32_t FlagBits = 0;
            std::int32_t FlagBitsLeft = 0;
        };
        Run Coding;
    };

    void OldUnpInitData(bool solid);
    void InitHuff();
    void Unpack15();
    // Decodes tokens until the input limit, the write-out threshold or the entry's end.
    void DecodeTokens15();

    // RAR 2.0.
    void UnpInitData20(bool solid);
    void Unpack20();
    bool ReadTables20();
    void ReadLastTables();
    void CopyString20(std::uint32_t length, std::uint32_t distance);
    std::uint8_t DecodeAudio(std::int32_t delta);

    Stage stage_ = Stage::Idle;
    Stream* readStream_ = nullptr;
    Stream* writeStream_ = nullptr;
    std::uint32_t algorithm_ = 29;

    std::unique_ptr<std::uint8_t[], FreeDeleter> window_;
    std::uint64_t outPos_ = 0;
    std::uint64_t flushedPos_ = 0;
    // First position of the current solid run: nothing before it may be copied.
    std::uint64_t runStart_ = 0;
    std::int64_t writtenSize_ = 0;

    std::int32_t inputLimit_ = 0;
    bool inputExhausted_ = false;

    std::array<std::uint32_t, 4> oldDist_{};
    std::uint32_t lastDist_ = 0;
    std::uint32_t lastLength_ = 0;
    std::array<std::uint8_t, 404> oldLengths_{};
    bool tablesKnown_ = false;
    std::unique_ptr<Tables> tables_;
    std::uint32_t blockType_ = 0;
    std::int32_t ppmEscape_ = 2;
    bool ppmFailed_ = false;
    std::uint32_t prevLowDist_ = 0;
    std::uint32_t lowDistRepCount_ = 0;

    ModelPpm ppm_;
    RarVM vm_;
    std::vector<UnpackFilter> programs_;
    std::vector<std::uint32_t> blockLengths_;
    std::vector<UnpackFilter> pending_;
    std::size_t pendingHead_ = 0;
    std::uint32_t lastFilterIndex_ = 0;
    BitInput filterInput_;
    std::vector<std::uint8_t> filterCode_;
    std::vector<std::uint8_t> filterOutput_;
    std::vector<std::uint8_t> storeBuffer_;

    // RAR 1.5 state.
    State15 s15_;

    // RAR 1.5 and 2.0 state.
    std::uint32_t recentDistancePos_ = 0;
    // Bytes the entry's decoding still has to produce, less one (the formats have no end code).
    std::int64_t decodeRemaining_ = 0;
    bool audioBlock_ = false;
    std::uint32_t channelCount_ = 1;
    std::uint32_t currentChannel_ = 0;
    std::int32_t sharedDifference_ = 0;
    std::array<std::uint8_t, 1028> oldLengths20_{};
    std::array<AudioVariables, 4> audio_{};
};

}  // namespace tessaly::rar::Rar4
