// Archive encryption: the key derivations against vectors computed independently, the
// decrypting stream's block queue, and the encrypted public samples with right, wrong and
// missing passwords.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "rar/archive/RarArchive.h"
#include "rar/headers/FileHeader.h"
#include "rar/archive/RarExceptions.h"
#include "rar/crypto/CryptKey3.h"
#include "rar/crypto/CryptKey5.h"
#include "rar/crypto/RarCryptoWrapper.h"
#include "rar/streams/MemoryStream.h"
#include "tests/TestSupport.h"

using namespace tessaly;
using namespace tessaly::rar;

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char cell[3];
    for (auto b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b);
        text += cell;
    }
    return text;
}

// Reads pass through, counted.
class CountingStream final : public Stream {
public:
    explicit CountingStream(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
    bool CanRead() const override { return true; }
    // Hides the seekability of the inner stream, leaving a consumer with forward reads.
    bool CanSeek() const override { return false; }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count) override {
        // Counts calls, not bytes, and does so before the inner read, so a call that yields
        // nothing counts as well.
        ++Reads;
        return inner_.Read(buffer, count);
    }
    int Reads = 0;

private:
    MemoryStream inner_;
};

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The cast keeps the low eight bits, so the values repeat after 256 bytes. Digests of the
    // pattern in the checksum tests, which reduces by 251, do not apply here.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

}  // namespace

// Vectors from Python's hashlib/hmac (PBKDF2 checked against hashlib.pbkdf2_hmac).
TEST(RarCrypto, KeyDerivationsMatchIndependentVectors) {
    std::vector<std::uint8_t> saltBlock(16);
    for (int i = 0; i < 16; ++i) saltBlock[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // PBKDF2 hashes the salt followed by a big-endian block number. GenerateRarPBKDF2Key leaves
    // that to its caller, so block number 1 is appended here, making 20 bytes.
    saltBlock.insert(saltBlock.end(), {0, 0, 0, 1});
    const auto r = CryptKey5::GenerateRarPBKDF2Key("password", saltBlock, 1024);
    EXPECT_EQ(Hex(r[0]), "ee824d980fbcabb70feb163b66031c7674d601472012ea4ae7d25a6371af8277");
    EXPECT_EQ(Hex(r[1]), "a0b2a66a60bddf0b5493bd351bd7df462971584cdd54136e4aa896e826dfeeab");
    EXPECT_EQ(Hex(r[2]), "2e7228fd2dcc7742cd2a93f79db39761cec08941692a5eb14d5934e85c00b679");

    struct Case {
        const char* password;
        const char* key;
        const char* iv;
    };
    const std::array<std::uint8_t, 8> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    // The second password is UTF-8 with two-byte characters, so the vector also pins how text
    // outside ASCII is turned into the bytes that are hashed.
    for (const Case& c :
         {Case{"password", "41a7563217cfc8193f89bdd55afccb02", "e3ae79bb6f8bc28ea66d55b1858dabf1"},
          Case{"p\xC3\xA4ssw\xC3\xB6rd", "02a3100b4179a6ebaee3eb2d1d26bcd0", "7ffbf21d2226b2d5b8823b9d9385b0ad"}}) {
        std::array<std::uint8_t, 16> key{};
        std::array<std::uint8_t, 16> iv{};
        CryptKey3::DeriveKey(c.password, salt, key, iv);
        EXPECT_EQ(Hex(key), c.key);
        EXPECT_EQ(Hex(iv), c.iv);
    }
}

TEST(RarCrypto, PasswordCheckAndIterationCap) {
    Rar5CryptoInfo info;
    // The count is a power of two, here 2^4 = 16 rounds, which keeps the three derivations in this
    // test quick.
    info.Lg2Count = 4;
    info.Salt.assign(16, 9);
    info.InitV.assign(16, 1);
    CryptKey5 right("password", info);
    // The check value exists once Transformer has derived the keys, so this call must come before
    // PswCheck is read.
    right.Transformer(info.Salt);
    ASSERT_EQ(right.PswCheck().size(), 8u);

    // The value just derived becomes the stored one, as an archive would carry it. From here on a
    // key built from this info compares its own result with it.
    info.PswCheck = right.PswCheck();
    info.UsePasswordCheck = true;
    CryptKey5 again("password", info);
    EXPECT_NO_THROW(again.Transformer(info.Salt));
    CryptKey5 wrong("passw0rd", info);
    try {
        wrong.Transformer(info.Salt);
        FAIL() << "a wrong password passed the check";
    } catch (const CryptographicException& e) {
        EXPECT_STREQ(e.what(), "The password did not match.");
    }

    // Counts the record format allows but no real archive uses would take hours: refused before
    // the first round, whose progress would ask the deadline.
    info.Lg2Count = CryptKey5::MaxUsedLg2Count + 1;
    CryptKey5 slow("password", info);
    int asked = 0;
    // The callback returns false on each ask, since the counter is already positive when compared.
    // It cannot stop the derivation itself, so a zero count at the end shows that the refusal came
    // before the first round.
    slow.DeadlinePassed = std::make_shared<const std::function<bool()>>([&] { return ++asked < 0; });
    try {
        slow.Transformer(info.Salt);
        FAIL() << "an oversized iteration count was accepted";
    } catch (const CryptographicException& e) {
        EXPECT_STREQ(e.what(),
                     ("Unsupported LG2 count of " + std::to_string(CryptKey5::MaxUsedLg2Count + 1) + ".").c_str());
    }
    EXPECT_EQ(asked, 0);
}

TEST(RarCrypto, KeyDerivationsStopAtTheDeadline) {
    // The largest count real archives use takes seconds; the deadline, asked every few hundred
    // rounds, ends it at the first ask after it passed.
    int asked = 0;
    // Answers false three times and true on the fourth ask. The count of exactly 4 below shows
    // that the derivation stopped at the first true answer and did not ask again.
    const std::function<bool()> passesLater = [&] { return ++asked > 3; };
    std::vector<std::uint8_t> salt(16, 5);
    salt.insert(salt.end(), {0, 0, 0, 1});
    EXPECT_THROW(CryptKey5::GenerateRarPBKDF2Key("password", salt, 1u << CryptKey5::MaxUsedLg2Count, &passesLater),
                 TimeoutError);
    EXPECT_EQ(asked, 4);

    std::array<std::uint8_t, 16> key{}, iv{};
    const std::function<bool()> passed = [] { return true; };
    // The older derivation takes no round count from its caller. It is therefore run twice, with a
    // deadline already passed and with one that never passes, to show that the callback alone
    // decides the outcome.
    EXPECT_THROW(CryptKey3::DeriveKey("password", std::vector<std::uint8_t>(8, 1), key, iv, &passed), TimeoutError);
    const std::function<bool()> never = [] { return false; };
    EXPECT_NO_THROW(CryptKey3::DeriveKey("password", std::vector<std::uint8_t>(8, 1), key, iv, &never));
}

TEST(RarCrypto, WrapperQueuesTheSurplusOfTheLastBlock) {
    // These bytes are not the encryption of a meaningful text; decrypting them gives arbitrary
    // output. The test compares ways of reading with each other, not with a known plaintext.
    const auto cipher = Pattern(64);
    const std::array<std::uint8_t, 8> salt = {1, 2, 3, 4, 5, 6, 7, 8};
    CryptKey3 key("password");

    CountingStream wholeInner(cipher);
    // Each wrapper gets an inner stream of its own, because reading advances it. This one fetches
    // the four 16-byte blocks in a single call and supplies the reference.
    RarCryptoWrapper whole(wholeInner, salt, key);
    std::vector<std::uint8_t> expected(64);
    ASSERT_EQ(whole.Read(expected.data(), 64), 64);

    CountingStream inner(cipher);
    RarCryptoWrapper wrapper(inner, salt, key);
    std::vector<std::uint8_t> got(30);
    // Five bytes need a whole 16-byte block, which leaves 11 queued. The next five come from those
    // and leave 6, so the read of 20 must fetch at least 14 more from the inner stream.
    EXPECT_EQ(wrapper.Read(got.data(), 5), 5);
    EXPECT_EQ(inner.Reads, 1);
    EXPECT_EQ(wrapper.Read(got.data() + 5, 5), 5);
    EXPECT_EQ(inner.Reads, 1) << "served from the queue";
    EXPECT_EQ(wrapper.Read(got.data() + 10, 20), 20);
    EXPECT_GT(inner.Reads, 1);
    EXPECT_EQ(got, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 30));

    CountingStream byteInner(cipher);
    RarCryptoWrapper bytewise(byteInner, salt, key);
    std::vector<std::uint8_t> single(64);
    // One byte at a time drains the queue completely before each new block, so a lost or repeated
    // byte at a block border would show.
    for (auto& b : single) ASSERT_EQ(bytewise.Read(&b, 1), 1);
    EXPECT_EQ(single, expected);
    std::uint8_t past = 0;
    // With queue and inner stream both empty, the wrapper throws instead of returning 0.
    EXPECT_THROW(bytewise.Read(&past, 1), EndOfStreamError);
}

namespace {

struct EncryptedCase {
    const char* file;
    const char* password;
    // Includes directories, which WalkWith counts but does not open.
    int entries;
    int readable;  // entries read to the end with their checksum verified
    int plain;     // of those, the entries that read without the key (plain or empty)
    // When set, the listing itself needs the key, so a walk without the right password gets no
    // readable entry.
    bool headersEncrypted;
    // RAR4 stores no password check, so the tests expect a fixed error text for a wrong key just
    // from the other format.
    bool rar4;
};

// d.txt of the libarchive-made samples has a password of its own ("password2").
constexpr const char* OtherPasswordEntry = "d.txt";
// The text CryptKey5 throws when the stored check value does not match, also compared literally in
// PasswordCheckAndIterationCap above.
constexpr const char* OtherPassword = "The password did not match.";

// In the first row, four entries are listed, at least three read with "password", and two of those
// would read without it. An entry that fails under the listed password must be d.txt.
const EncryptedCase EncryptedCases[] = {
    {"test_read_format_rar4_encrypted.rar", "password", 4, 3, 2, false, true},
    {"test_read_format_rar4_encrypted_filenames.rar", "password", 4, 4, 0, true, true},
    {"test_read_format_rar4_solid_encrypted.rar", "password", 4, 4, 0, false, true},
    {"test_read_format_rar4_solid_encrypted_filenames.rar", "password", 4, 4, 0, true, true},
    {"test_read_format_rar5_encrypted.rar", "password", 4, 3, 2, false, false},
    {"test_read_format_rar5_encrypted_filenames.rar", "password", 4, 3, 0, true, false},
    {"test_read_format_rar5_solid_encrypted.rar", "password", 4, 4, 0, false, false},
    {"test_read_format_rar5_solid_encrypted_filenames.rar", "password", 4, 4, 0, true, false},
    {"test_read_format_rar_encryption_data.rar", "12345678", 2, 2, 0, false, true},
    {"test_read_format_rar_encryption_header.rar", "12345678", 2, 2, 0, true, true},
    {"test_read_format_rar_encryption_partially.rar", "12345678", 2, 2, 1, false, true},
    {"rarfile-rar3-comment-hpsw.rar", "password", 2, 2, 0, true, true},
    {"rarfile-rar3-comment-psw.rar", "password", 2, 2, 2, false, true},  // two empty entries
    {"rarfile-rar5-hpsw.rar", "password", 2, 2, 0, true, false},
    {"rarfile-rar5-psw.rar", "password", 2, 2, 0, false, false},
};

// Separates failures of single entries, which go to errors, from one that ends the listing, which
// goes to listError. An empty listError means the walk reached the last entry.
struct Walked {
    int entries = 0;
    int readable = 0;
    // Entry name and error text.
    std::vector<std::pair<std::string, std::string>> errors;
    std::string listError;
};

Walked WalkWith(const std::filesystem::path& path, std::optional<std::string> password) {
    ReaderOptions options;
    // An empty optional stands for no password at all, a different case from a wrong one.
    options.Password = std::move(password);
    Walked walked;
    try {
        auto archive = RarArchive::OpenArchive(path, options);
        // Entries are loaded as the loop advances, so damaged or undecryptable headers throw here,
        // outside the inner try. The outer catch records that and keeps the counts reached so far.
        for (const auto& entry : archive->Entries()) {
            ++walked.entries;
            if (entry->IsDirectory()) continue;
            // A failing entry must not end the walk, since later entries may use another password
            // or none.
            try {
                auto stream = entry->OpenEntryStream();
                std::vector<std::uint8_t> buffer(64 * 1024);
                std::int64_t total = 0;
                while (const auto n = stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()))) total += n;
                // The loop above reads until a call returns 0, so a check made at the end of the
                // data has run. An entry counts as readable if it also delivered exactly its
                // declared size.
                if (total == entry->Size()) ++walked.readable;
            } catch (const Exception& e) {
                walked.errors.emplace_back(entry->Header().FileName.value_or(""), e.what());
            }
        }
    } catch (const Exception& e) {
        walked.listError = e.what();
    }
    return walked;
}

}  // namespace

TEST(RarCryptoFixtures, RightPasswordReadsEveryEntryWithItsChecksum) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const auto& c : EncryptedCases) {
        SCOPED_TRACE(c.file);
        const auto walked = WalkWith(fixtures / "rar" / c.file, c.password);
        EXPECT_EQ(walked.listError, "");
        EXPECT_EQ(walked.entries, c.entries);
        // A lower bound, so an entry that reads beyond the expected number does not fail the test.
        EXPECT_GE(walked.readable, c.readable);
        // Only d.txt, under its other password: RAR5 says so, RAR4 data decodes to nonsense.
        for (const auto& [name, e] : walked.errors) {
            // Two conditions must hold for an error to pass: the entry is d.txt, and for RAR5 the
            // message is the password mismatch. Both names are compared as text, because one side
            // is a std::string.
            if (name != OtherPasswordEntry || (!c.rar4 && e != OtherPassword)) ADD_FAILURE() << name << ": " << e;
        }
    }
}

TEST(RarCryptoFixtures, TheSecondPasswordOpensItsEntryAndThePassedDeadlineStopsTheKeys) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const char* file : {"test_read_format_rar4_encrypted.rar", "test_read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(file);
        // d.txt reads with its checksum; the entries of the other password fail.
        const auto walked = WalkWith(fixtures / "rar" / file, "password2");
        // Errors of the other entries are expected and ignored; d.txt must not be among them.
        for (const auto& [name, e] : walked.errors) EXPECT_NE(name, OtherPasswordEntry) << e;
        EXPECT_GE(walked.readable, 1);
    }
    // With the deadline passed, encrypted data and encrypted headers stop with a timeout.
    ReaderOptions options;
    options.Password = "password";
    options.DeadlinePassed = std::make_shared<const std::function<bool()>>([] { return true; });
    for (const char* file : {"test_read_format_rar4_encrypted.rar", "test_read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(file);
        // The headers of these two samples are plain, so opening and listing succeed even though
        // the deadline has passed. The timeout is due later, when an entry needs its key.
        auto archive = RarArchive::OpenArchive(fixtures / "rar" / file, options);
        int timeouts = 0;
        for (const auto& entry : archive->Entries()) {
            // Plain entries derive no key and could not time out that way.
            if (!entry->Header().IsEncrypted()) continue;
            try {
                // Opening alone must derive the key, so no data is read. Any error other than
                // TimeoutError leaves the loop and fails the test.
                entry->OpenEntryStream();
            } catch (const TimeoutError&) {
                ++timeouts;
            }
        }
        EXPECT_GT(timeouts, 0);
    }
    for (const char* file :
         {"test_read_format_rar4_encrypted_filenames.rar", "test_read_format_rar5_encrypted_filenames.rar"}) {
        SCOPED_TRACE(file);
        // This call stands outside the expectation and must succeed: the key for encrypted headers
        // is not derived until the entries are loaded.
        auto archive = RarArchive::OpenArchive(fixtures / "rar" / file, options);
        EXPECT_THROW(archive->Entries().EnsureFullyLoaded(), TimeoutError);
    }
}

TEST(RarCryptoFixtures, WrongOrMissingPasswordFailsClearlyAndNeverDeliversGarbage) {
    TESSALY_REQUIRE_FIXTURES(fixtures);
    for (const auto& c : EncryptedCases) {
        SCOPED_TRACE(c.file);
        for (const std::optional<std::string>& password :
             {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
            const auto walked = WalkWith(fixtures / "rar" / c.file, password);
            // Without the right key there is no usable list, so the checks on single entries below
            // do not apply and the loop moves on.
            if (c.headersEncrypted) {
                EXPECT_EQ(walked.readable, 0);
                if (!password) {
                    EXPECT_EQ(walked.listError, "Encrypted Rar archive has no password specified.");
                } else {
                    // The text is left open here, because a wrong key can fail in different ways
                    // depending on the format.
                    EXPECT_NE(walked.listError, "");
                }
                continue;
            }
            // Only the entries stored without encryption read.
            EXPECT_EQ(walked.listError, "");
            // In the first sample two entries need no key, so up to two may read; a third would
            // mean that wrongly decrypted data had been accepted.
            EXPECT_LE(walked.readable, c.plain);
            for (const auto& [name, e] : walked.errors) {
                if (!password) {
                    EXPECT_EQ(e, "Encrypted Rar archive has no password specified.");
                } else if (!c.rar4) {
                    // A wrong key is refused either by the stored password check or, failing that,
                    // by the checksum of the data.
                    EXPECT_TRUE(e == OtherPassword || e == "file crc mismatch") << e;
                }
                // RAR4 has no password check: the wrong key yields data that the decoder or the
                // checksum refuses, each with an error of the reader family (caught above).
            }
        }
    }
}
