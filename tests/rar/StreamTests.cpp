/*
 * Exercises the RAR stream layer on in-memory data, so no archive is needed. The window, guard and
 * multi-part streams are tested over plain memory streams. For the decoding streams, a fake
 * decoder pushes known bytes into the stream while the test pulls them out through Read, with
 * Suspended and RemainingOutput as the state that decoder and stream share. A fake packed stream
 * supplies the stored checksum or hash to compare at the end. Tests that pull data call Initialize
 * first, then read until 0 or an exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "rar/archive/RarExceptions.h"
#include "rar/archive/SourceStream.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/headers/FileHeader.h"
#include "rar/streams/IRarUnpack.h"
#include "rar/streams/MemoryStream.h"
#include "rar/streams/PassThroughStream.h"
#include "rar/streams/RarBLAKE2spStream.h"
#include "rar/streams/RarCRC.h"
#include "rar/streams/RarCrcStream.h"
#include "rar/streams/RarStream.h"
#include "rar/streams/ReadOnlySubStream.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

// Values step by 13 and wrap at 256. As 13 is odd, a run of 256 bytes holds no value twice, so a
// shifted or repeated byte shows up in a comparison. Bytes(100)[5] is 5 * 13 = 65.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 13);
    return bytes;
}

// A decoder that produces `output` in writes of `chunk` bytes, pausing when told to.
class FakeUnpack final : public IRarUnpack {
public:
    // The chunk must be above zero: with 0 the write loop would never advance.
    FakeUnpack(std::vector<std::uint8_t> output, std::size_t chunk) : output_(std::move(output)), chunk_(chunk) {}
    void DoUnpack(const FileHeader& header, Stream&, Stream& writeStream) override {
        // Taken from the header and not from the real output, so a test can make the two disagree.
        // With a header of 150 and 100 bytes of output, 50 is left when the loop ends.
        RemainingOutput = header.UncompressedSize;
        writer_ = &writeStream;
        position_ = 0;
        Suspended = false;
        DoUnpack();
    }
    // Starts and resumes alike, since the overload with a header ends up here; calls therefore
    // counts both. position_ survives between calls, which lets a resumed run go on with the next
    // unwritten byte.
    void DoUnpack() override {
        ++calls;
        while (position_ < output_.size()) {
            const std::size_t n = std::min(chunk_, output_.size() - position_);
            writer_->Write(output_.data() + position_, static_cast<std::int32_t>(n));
            position_ += n;
            RemainingOutput -= static_cast<std::int64_t>(n);
            // The receiver of the write may have set Suspended. It is tested only after position
            // and remaining count have moved on, otherwise a resume would write the same chunk
            // twice. If the flag is still set on resume, one more chunk goes out before the next
            // return.
            if (Suspended) return;
        }
    }
    int calls = 0;

private:
    std::vector<std::uint8_t> output_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    // Not owned; the write stream has to outlive any resumed DoUnpack.
    Stream* writer_ = nullptr;
};

// A packed-data stream with a stored checksum and nothing to read.
class FakePacked final : public MultiVolumeReadOnlyStreamBase {
public:
    // Without a hash key the stored checksum counts as a plain one; the encrypted cases below pass
    // a key for the keyed form.
    explicit FakePacked(std::optional<std::vector<std::uint8_t>> crc, std::vector<std::uint8_t> hashKey = {})
        : crc_(std::move(crc)), hashKey_(std::move(hashKey)) {}
    std::int32_t Read(std::uint8_t*, std::int32_t) override { return 0; }
    const std::optional<std::vector<std::uint8_t>>& CurrentCrc() const override { return crc_; }
    const std::vector<std::uint8_t>& CurrentHashKey() const override { return hashKey_; }

private:
    std::optional<std::vector<std::uint8_t>> crc_;
    std::vector<std::uint8_t> hashKey_;
};

std::shared_ptr<FileHeader> HeaderOfSize(std::int64_t size) {
    auto header = std::make_shared<FileHeader>();
    header->UncompressedSize = size;
    return header;
}

// Takes the first 0 as the end, so bufferSize must be positive: a zero-count read also returns 0.
// Exceptions from the stream pass through, and the bytes gathered so far are lost with them.
std::vector<std::uint8_t> ReadAll(Stream& stream, std::int32_t bufferSize) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
    while (true) {
        const std::int32_t n = stream.Read(buffer.data(), bufferSize);
        if (n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// The CRC starts from all ones and is complemented at the end, then laid out with the low byte
// first: 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> CrcBytes(const std::vector<std::uint8_t>& data) {
    const std::uint32_t crc = ~RarCRC::CheckCrc(0xFFFFFFFFu, data);
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 24)};
}

}  // namespace

TEST(ReadOnlySubStream, NeverReadsPastItsWindow) {
    MemoryStream inner(Bytes(100));
    // The inner stream is placed at the window's start before the window is made over bytes 5 to
    // 14.
    inner.SetPosition(5);
    ReadOnlySubStream window(&inner, 5, 10, true);
    std::vector<std::uint8_t> buffer(100);
    EXPECT_EQ(window.Read(buffer.data(), 100), 10);
    // The end shows as -1 from ReadByte but as 0 from Read.
    EXPECT_EQ(window.ReadByte(), -1);
    EXPECT_EQ(window.Read(buffer.data(), 100), 0);
    EXPECT_EQ(buffer[0], Bytes(100)[5]);
    window.Close();
    EXPECT_FALSE(inner.IsClosed());
}

TEST(PassThroughStream, NonDisposingLeavesTheInnerStreamOpen) {
    MemoryStream inner(Bytes(10));
    {
        auto guard = PassThroughStream::CreateNonDisposing(inner);
        guard->Close();
        EXPECT_TRUE(guard->IsDisposed());
    }
    // By now the guard has been both closed and destroyed, and neither may reach the inner stream.
    EXPECT_FALSE(inner.IsClosed());
    EXPECT_EQ(inner.ReadByte(), 0);

    PassThroughStream throwing(inner, true);
    throwing.ThrowOnDispose = true;
    EXPECT_THROW(throwing.Close(), ArchiveOperationException);
    EXPECT_FALSE(throwing.IsDisposed());
    // Cleared before the object leaves scope, because an exception escaping a destructor would end
    // the process.
    throwing.ThrowOnDispose = false;
}

TEST(SourceStream, ReadsAndSeeksAcrossParts) {
    MemoryStream a(Bytes(10, 0)), b(std::vector<std::uint8_t>{}), c(Bytes(5, 100));
    std::vector<Stream*> more{&b, &c};
    ReaderOptions options;
    options.LeaveStreamOpen = true;
    // Part numbers given to the callback start at 1, as the first part is passed directly: 1 gives
    // b, 2 gives c, and 3 gives null, which ends the list.
    SourceStream source(
        a,
        [&](int i) { return i - 1 < static_cast<int>(more.size()) ? more[static_cast<std::size_t>(i - 1)] : nullptr; },
        options);
    source.LoadAllParts();
    EXPECT_EQ(source.Length(), 15);
    std::vector<std::uint8_t> buffer(15);
    EXPECT_EQ(source.Read(buffer.data(), 15), 15);
    EXPECT_EQ(buffer[10], Bytes(5, 100)[0]);
    // Parts of 10, 0 and 5 bytes: 12 skips the first ten and the empty part, leaving offset 2 in
    // c. Position 15, just past the last byte, is still allowed, while 16 is refused.
    EXPECT_EQ(source.Seek(12, SeekOrigin::Begin), 12);
    EXPECT_EQ(c.Position(), 2);
    EXPECT_EQ(source.Position(), 12);
    EXPECT_EQ(source.Seek(15, SeekOrigin::Begin), 15);
    try {
        source.Seek(16, SeekOrigin::Begin);
        FAIL();
    } catch (const ArchiveOperationException& e) {
        EXPECT_STREQ(e.what(), "Cannot seek to position 16. End of stream reached at position 15.");
    }
    source.Close();
    EXPECT_FALSE(a.IsClosed());
}

TEST(SourceStream, TwoEmptyPartsInARowRefuseASeekBeyondThem) {
    MemoryStream a(std::vector<std::uint8_t>{}), b(std::vector<std::uint8_t>{}), c(Bytes(5));
    std::vector<Stream*> more{&b, &c};
    SourceStream source(a, [&](int i) { return i - 1 < 2 ? more[static_cast<std::size_t>(i - 1)] : nullptr; }, {});
    source.LoadAllParts();
    std::vector<std::uint8_t> buffer(5);
    // Reading crosses both empty parts and reaches all five bytes, yet the seek to 3 is refused
    // although 3 lies within that total. A single empty part, as in the test above, does not stop
    // a seek.
    EXPECT_EQ(source.Read(buffer.data(), 5), 5);
    EXPECT_THROW(source.Seek(3, SeekOrigin::Begin), ArchiveOperationException);
    source.Close();
    // With default options, closing the source closes its parts too.
    EXPECT_TRUE(a.IsClosed());
    EXPECT_TRUE(c.IsClosed());
}

TEST(RarStream, DeliversEveryByteOnceWhateverTheBufferSizes) {
    const auto data = Bytes(200000);
    for (std::int32_t bufferSize : {1, 7, 4096, 65536, 300000}) {
        // The decoder writes 70000, 70000 and 60000 bytes. All buffers but the last are smaller
        // than one write, so the rest of a write must be kept for later reads; 300000 exceeds the
        // whole output.
        FakeUnpack unpack(data, 70000);
        RarStream stream(unpack, HeaderOfSize(static_cast<std::int64_t>(data.size())),
                         std::make_unique<MemoryStream>(Bytes(0)));
        stream.Initialize();
        EXPECT_EQ(ReadAll(stream, bufferSize), data) << bufferSize;
        std::uint8_t b = 0;
        EXPECT_EQ(stream.Read(&b, 1), 0);
    }
}

TEST(RarStream, ZeroCountReadDoesNotStartTheDecoder) {
    FakeUnpack unpack(Bytes(10), 10);
    RarStream stream(unpack, HeaderOfSize(10), std::make_unique<MemoryStream>(Bytes(0)));
    std::uint8_t b = 0;
    EXPECT_EQ(stream.Read(&b, 0), 0);
    EXPECT_EQ(unpack.calls, 0);
}

TEST(RarStream, ShortOutputFailsWithTheSizeText) {
    FakeUnpack unpack(Bytes(100), 30);
    RarStream stream(unpack, HeaderOfSize(150), std::make_unique<MemoryStream>(Bytes(0)));
    stream.Initialize();
    std::vector<std::uint8_t> buffer(1000);
    // The bytes that do exist are delivered first; the mismatch is reported by the following read.
    EXPECT_EQ(stream.Read(buffer.data(), 1000), 100);
    try {
        stream.Read(buffer.data(), 1000);
        FAIL();
    } catch (const ArchiveOperationException& e) {
        EXPECT_STREQ(e.what(), "unpacked file size does not match header: expected 150 found 100");
    }
}

TEST(RarStream, NeverDeliversMoreThanTheDeclaredSize) {
    FakeUnpack unpack(Bytes(100), 30);
    RarStream stream(unpack, HeaderOfSize(50), std::make_unique<MemoryStream>(Bytes(0)));
    stream.Initialize();
    std::vector<std::uint8_t> buffer(1000);
    // Kept outside the try block so that the count survives the exception. Writes of 30 cross the
    // declared 50 inside the second one, of which only 20 bytes may be delivered.
    std::int64_t total = 0;
    try {
        while (true) {
            const auto n = stream.Read(buffer.data(), 1000);
            if (n == 0) break;
            total += n;
        }
        FAIL() << "excess output was not reported";
    } catch (const ArchiveOperationException& e) {
        // Only the start of the text is compared, since the size found depends on how many chunks
        // the decoder had written by then.
        EXPECT_EQ(std::string(e.what()).rfind("unpacked file size does not match header: expected 50 found ", 0), 0u);
    }
    EXPECT_EQ(total, 50);
}

TEST(RarStream, WritesOutsideTheDecoderAreRefused) {
    FakeUnpack unpack(Bytes(10), 10);
    RarStream stream(unpack, HeaderOfSize(10), std::make_unique<MemoryStream>(Bytes(0)));
    std::uint8_t b = 0;
    // No DoUnpack is running at this point, so the write comes from outside the decoder.
    EXPECT_THROW(stream.Write(&b, 1), NotSupportedError);
}

TEST(RarCrcStream, ChecksTheStoredCrcAtTheEnd) {
    const auto data = Bytes(5000);
    for (bool good : {true, false}) {
        FakeUnpack unpack(data, 999);
        auto stored = CrcBytes(data);
        // One flipped bit is enough to make the stored checksum differ.
        if (!good) stored[0] ^= 1;
        RarCrcStream stream(unpack, HeaderOfSize(5000), std::make_unique<FakePacked>(stored));
        stream.Initialize();
        std::vector<std::uint8_t> buffer(333);
        std::int64_t total = 0;
        auto drain = [&] {
            while (true) {
                const auto n = stream.Read(buffer.data(), 333);
                if (n == 0) return;
                total += n;
            }
        };
        if (good) {
            drain();
        } else {
            EXPECT_THROW(drain(), InvalidFormatException);
            // The failure is not forgotten after being thrown once: a later read throws again
            // instead of returning 0 like a normal end. A zero-count read still returns 0.
            EXPECT_THROW(stream.Read(buffer.data(), 1), InvalidFormatException);  // again
            EXPECT_EQ(stream.Read(buffer.data(), 0), 0);
        }
        // Holds in the failing case as well: all the data is handed out before the checksum is
        // judged.
        EXPECT_EQ(total, 5000);
    }
}

// Encrypted entries are checked too, so a wrong password never passes as success; RAR5 may
// store the checksum keyed with the password's hash key.
TEST(RarCrcStream, EncryptedEntriesAreChecked) {
    const auto data = Bytes(4);
    const std::uint32_t crc = ~RarCRC::CheckCrc(0xFFFFFFFFu, std::span<const std::uint8_t>(data));
    const std::vector<std::uint8_t> hashKey(32, 7);
    // The keyed form is computed from the finished, already complemented CRC.
    const std::uint32_t keyed = CryptKey5::MacCrc32(hashKey, crc);
    auto le = [](std::uint32_t v) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    };
    struct Case {
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> key;
        bool good;
    };
    // With a key present only the keyed checksum passes; the plain CRC, right without a key, is
    // then rejected.
    for (const Case& c : {Case{le(crc), {}, true}, Case{{0, 0, 0, 0}, {}, false}, Case{le(keyed), hashKey, true},
                          Case{le(crc), hashKey, false}}) {
        auto header = HeaderOfSize(4);
        header->FileFlags = 0x0004;  // RAR4 encrypted
        FakeUnpack unpack(data, 4);
        RarCrcStream stream(unpack, header, std::make_unique<FakePacked>(c.stored, c.key));
        stream.Initialize();
        if (c.good) {
            EXPECT_EQ(ReadAll(stream, 16).size(), 4u);
        } else {
            EXPECT_THROW(ReadAll(stream, 16), InvalidFormatException);
        }
    }
}

TEST(RarBLAKE2spStream, ChecksTheStoredHashAtTheEnd) {
    const auto data = Bytes(3000);
    const auto digest = Blake2sp::Hash(data);
    for (bool good : {true, false}) {
        std::vector<std::uint8_t> stored(digest.begin(), digest.end());
        // Changes the last of the 32 bytes, so a comparison that stopped early would miss it.
        if (!good) stored[31] ^= 1;
        FakeUnpack unpack(data, 1000);
        RarBLAKE2spStream stream(unpack, HeaderOfSize(3000), std::make_unique<FakePacked>(stored));
        stream.Initialize();
        // The hash can't be asked for until the data has been read to its end.
        EXPECT_THROW(stream.GetCrc(), InvalidOperationError);
        if (good) {
            // Reads of 65 here and 513 below are one more than a BLAKE2s block of 64 bytes and a
            // BLAKE2sp stripe of 8 * 64 = 512, so they don't line up with either.
            EXPECT_EQ(ReadAll(stream, 65).size(), 3000u);
            EXPECT_EQ(stream.GetCrc(), digest);
        } else {
            EXPECT_THROW(ReadAll(stream, 513), InvalidFormatException);
        }
    }
}
