/*
 * Computes the BLAKE2sp hash, a two-level tree of eight leaf states and one root. Update deals the
 * input out in 64-byte stripes to the leaves in turn, using CompressLeaves for long aligned runs
 * and UpdateState for the rest. Final closes the leaves, feeds their digests to a root state and
 * returns the root's digest. Both paths hold back each leaf's latest block, because the last one
 * must be compressed with the final flags set.
 */
#include "rar/streams/Blake2sp.h"

#include <algorithm>
#include <cstring>

namespace tessaly::rar {

namespace {

constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                             0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Each row gives the order in which one round takes the sixteen message words.
constexpr std::uint8_t Sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must lie between 1 and 31, since a shift by 32 is undefined for this type.
inline std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Assembling the word byte by byte gives little-endian order on any host and needs no alignment.
inline std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t StripeSize = 64;
constexpr std::size_t Parallelism = 8;

}  // namespace

Blake2sp::Blake2sp() {
    // Only leaf 7 is marked as the last node of its level; FinalState turns that mark into a
    // second final flag.
    for (std::uint32_t i = 0; i < Parallelism; ++i) Init(leaves_[i], i, 0, i == Parallelism - 1);
}

void Blake2sp::Init(State& state, std::uint32_t nodeOffset, std::uint32_t nodeDepth, bool lastNode) {
    state = State{};
    state.h = IV;
    // Parameter block: digest 32, key 0, fanout 8, depth 2; node offset; node depth, inner length 32.
    state.h[0] ^= 0x02080020u;
    // The offset sets the leaves apart, so equal data in two leaves still hashes differently.
    state.h[2] ^= nodeOffset;
    // The top byte is the inner length and the depth sits in bits 16 to 23, so the root, at depth
    // 1, gets 0x20010000.
    state.h[3] ^= 0x20000000u | (nodeDepth << 16);
    state.lastNode = lastNode;
}

void Blake2sp::Compress(State& s, const std::uint8_t* block) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = Load32(block + 4 * i);
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) v[i] = s.h[i];
    for (int i = 0; i < 8; ++i) v[i + 8] = IV[i];
    // The byte counter and final flags enter here, so t and f must be up to date before the call.
    v[12] ^= s.t[0];
    v[13] ^= s.t[1];
    v[14] ^= s.f[0];
    v[15] ^= s.f[1];
    auto g = [&](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = Rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = Rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 7);
    };
    for (int r = 0; r < 10; ++r) {
        const std::uint8_t* sg = Sigma[r];
        // The first four calls mix the columns of the 4x4 state and the next four its diagonals,
        // so each round spreads changes across all words.
        g(0, 4, 8, 12, m[sg[0]], m[sg[1]]);
        g(1, 5, 9, 13, m[sg[2]], m[sg[3]]);
        g(2, 6, 10, 14, m[sg[4]], m[sg[5]]);
        g(3, 7, 11, 15, m[sg[6]], m[sg[7]]);
        g(0, 5, 10, 15, m[sg[8]], m[sg[9]]);
        g(1, 6, 11, 12, m[sg[10]], m[sg[11]]);
        g(2, 7, 8, 13, m[sg[12]], m[sg[13]]);
        g(3, 4, 9, 14, m[sg[14]], m[sg[15]]);
    }
    for (int i = 0; i < 8; ++i) s.h[i] ^= v[i] ^ v[i + 8];
}

void Blake2sp::UpdateState(State& s, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // The last block stays buffered until more input arrives, so finalisation sees it.
        if (s.fill == 64) {
            s.t[0] += 64;
            // After adding 64 the low word is below 64 only if it wrapped, so the carry goes to
            // the high word.
            if (s.t[0] < 64) ++s.t[1];
            Compress(s, s.buffer.data());
            s.fill = 0;
        }
        if (s.fill == 0) {
            // Whole blocks straight from the input, keeping at least one byte back.
            while (length > 64) {
                s.t[0] += 64;
                if (s.t[0] < 64) ++s.t[1];
                Compress(s, data);
                data += 64;
                length -= 64;
            }
        }
        const std::size_t n = std::min<std::size_t>(64 - s.fill, length);
        std::memcpy(s.buffer.data() + s.fill, data, n);
        s.fill += n;
        data += n;
        length -= n;
    }
}

std::array<std::uint8_t, Blake2sp::DigestSize> Blake2sp::FinalState(State& s) {
    // Only real input bytes are counted, not the zero padding added below.
    s.t[0] += static_cast<std::uint32_t>(s.fill);
    if (s.t[0] < s.fill) ++s.t[1];
    s.f[0] = 0xFFFFFFFFu;
    s.f[1] = s.lastNode ? 0xFFFFFFFFu : 0u;
    // The buffer may still hold bytes of an earlier block past fill, and these would alter the
    // digest.
    std::fill(s.buffer.begin() + static_cast<std::ptrdiff_t>(s.fill), s.buffer.end(), std::uint8_t{0});
    Compress(s, s.buffer.data());
    std::array<std::uint8_t, DigestSize> out{};
    for (int i = 0; i < 8; ++i) {
        // State words are written least significant byte first, matching Load32.
        for (int k = 0; k < 4; ++k)
            out[static_cast<std::size_t>(4 * i + k)] = static_cast<std::uint8_t>(s.h[i] >> (8 * k));
    }
    return out;
}

// Compresses one full block for each leaf. The final flags are not mixed in, so the caller must
// make sure that more input follows for all eight leaves.
void Blake2sp::CompressLeaves(const std::uint8_t* const blocks[8]) {
    // One lane per leaf: the eight compressions run side by side in vector registers.
    typedef std::uint32_t Lanes __attribute__((vector_size(32)));
    Lanes m[16];
    Lanes v[16];
    for (int l = 0; l < 8; ++l) {
        // The data is transposed: m[i][l] is word i of leaf l, so one vector operation advances
        // all leaves by the same step.
        for (int i = 0; i < 16; ++i) m[i][l] = Load32(blocks[l] + 4 * i);
        State& s = leaves_[static_cast<std::size_t>(l)];
        s.t[0] += 64;
        if (s.t[0] < 64) ++s.t[1];
        for (int i = 0; i < 8; ++i) v[i][l] = s.h[static_cast<std::size_t>(i)];
        for (int i = 0; i < 8; ++i) v[i + 8][l] = IV[static_cast<std::size_t>(i)];
        v[12][l] ^= s.t[0];
        v[13][l] ^= s.t[1];
    }
    // Vectors are only ever named, never passed or returned, so no call ABI depends on AVX.
    auto g = [&](int a, int b, int c, int d, int x, int y) {
        Lanes t;
        v[a] = v[a] + v[b] + m[x];
        t = v[d] ^ v[a];
        // Each shift pair adds up to 32 and forms a right rotation within every lane, here by 16,
        // then by 12, 8 and 7 as in the scalar Compress.
        v[d] = (t >> 16) | (t << 16);
        v[c] = v[c] + v[d];
        t = v[b] ^ v[c];
        v[b] = (t >> 12) | (t << 20);
        v[a] = v[a] + v[b] + m[y];
        t = v[d] ^ v[a];
        v[d] = (t >> 8) | (t << 24);
        v[c] = v[c] + v[d];
        t = v[b] ^ v[c];
        v[b] = (t >> 7) | (t << 25);
    };
    for (int r = 0; r < 10; ++r) {
        const std::uint8_t* sg = Sigma[r];
        g(0, 4, 8, 12, sg[0], sg[1]);
        g(1, 5, 9, 13, sg[2], sg[3]);
        g(2, 6, 10, 14, sg[4], sg[5]);
        g(3, 7, 11, 15, sg[6], sg[7]);
        g(0, 5, 10, 15, sg[8], sg[9]);
        g(1, 6, 11, 12, sg[10], sg[11]);
        g(2, 7, 8, 13, sg[12], sg[13]);
        g(3, 4, 9, 14, sg[14], sg[15]);
    }
    for (int l = 0; l < 8; ++l) {
        State& s = leaves_[static_cast<std::size_t>(l)];
        for (int i = 0; i < 8; ++i) s.h[static_cast<std::size_t>(i)] ^= v[i][l] ^ v[i + 8][l];
    }
}

void Blake2sp::Update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t length = data.size();
    // Whole stripes, eight leaves at a time. A leaf's block is compressed only when more input
    // for that leaf follows, so at least the last leaf's next block must be present.
    constexpr std::size_t Lookahead = StripeSize * (Parallelism + Parallelism - 1);
    if (stripePosition_ == 0 && length > Lookahead) {
        // The fast path needs all leaves in step, either with empty buffers or with a full block
        // each; otherwise the loop at the end handles the data.
        const std::size_t fill = leaves_[0].fill;
        bool even = fill == 0 || fill == StripeSize;
        for (const auto& leaf : leaves_) even = even && leaf.fill == fill;
        if (even) {
            // The buffered blocks come before the new input, so they are compressed first. The
            // length test has already shown that each leaf has more to come.
            if (fill == StripeSize) {
                const std::uint8_t* blocks[8];
                for (std::size_t l = 0; l < Parallelism; ++l) blocks[l] = leaves_[l].buffer.data();
                CompressLeaves(blocks);
                for (auto& leaf : leaves_) leaf.fill = 0;
            }
            while (length > Lookahead) {
                const std::uint8_t* blocks[8];
                for (std::size_t l = 0; l < Parallelism; ++l) blocks[l] = p + l * StripeSize;
                CompressLeaves(blocks);
                // Whole 512-byte stripes are consumed, so stripePosition_ rightly stays 0.
                p += StripeSize * Parallelism;
                length -= StripeSize * Parallelism;
            }
        }
    }
    while (length > 0) {
        // At position 100 the data goes to leaf 1 at offset 36, and at most 28 bytes are taken
        // before moving to leaf 2. The position wraps to leaf 0 after 512.
        const std::size_t leaf = stripePosition_ / StripeSize;
        const std::size_t inStripe = stripePosition_ % StripeSize;
        const std::size_t n = std::min(StripeSize - inStripe, length);
        UpdateState(leaves_[leaf], p, n);
        p += n;
        length -= n;
        stripePosition_ = (stripePosition_ + n) % (StripeSize * Parallelism);
    }
}

std::array<std::uint8_t, Blake2sp::DigestSize> Blake2sp::Final() {
    State root;
    Init(root, 0, 1, true);
    // Digests must enter the root in leaf order. FinalState alters the leaves and nothing resets
    // them, so one object yields one digest and another message needs a new object.
    for (auto& leaf : leaves_) {
        const auto digest = FinalState(leaf);
        UpdateState(root, digest.data(), digest.size());
    }
    return FinalState(root);
}

// The hash object is local, so calls share no state; empty data is valid and finalises eight empty
// leaves.
std::array<std::uint8_t, Blake2sp::DigestSize> Blake2sp::Hash(std::span<const std::uint8_t> data) {
    Blake2sp hash;
    hash.Update(data);
    return hash.Final();
}

}  // namespace tessaly::rar
