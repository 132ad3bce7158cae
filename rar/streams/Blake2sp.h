#pragma once
// BLAKE2sp (eight BLAKE2s leaves over 64-byte stripes and one root), unkeyed, 32-byte digest.
#include <array>
#include <cstdint>
#include <span>

namespace tessaly::rar {

class Blake2sp {
public:
    static constexpr std::size_t DigestSize = 32;

    Blake2sp();
    void Update(std::span<const std::uint8_t> data);
    std::array<std::uint8_t, DigestSize> Final();

    // One-shot digest.
    static std::array<std::uint8_t, DigestSize> Hash(std::span<const std::uint8_t> data);

private:
    struct State {
        std::array<std::uint32_t, 8> h{};
        std::array<std::uint32_t, 2> t{};
        std::array<std::uint32_t, 2> f{};
        std::array<std::uint8_t, 64> buffer{};
        std::size_t fill = 0;
        bool lastNode = false;
    };
    static void Init(State& state, std::uint32_t nodeOffset, std::uint32_t nodeDepth, bool lastNode);
    static void Compress(State& state, const std::uint8_t* block);
    // Compresses one block into each of the eight leaves at once (equal counters, not final).
    void CompressLeaves(const std::uint8_t* const blocks[8]);
    static void UpdateState(State& state, const std::uint8_t* data, std::size_t length);
    static std::array<std::uint8_t, DigestSize> FinalState(State& state);

    std::array<State, 8> leaves_;
    std::size_t stripePosition_ = 0;  // 0..511
};

}  // namespace tessaly::rar
