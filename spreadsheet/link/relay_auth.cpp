// SHA-256, HMAC and the proofs of a relay connection.
#include "spreadsheet/link/relay_auth.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace jov::relay {

namespace {

// The SHA-256 round constants, one for each of the 64 rounds in compress(). Altering one changes
// the digests, and the proofs would no longer match those of the other end.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::size_t kBlock = 64;
// Both ends must use these exact bytes. The two labels have to differ, or one side's proof could
// be sent back as the other's.
constexpr const char* kClientLabel = "jov-sheetrelay client";
constexpr const char* kRelayLabel = "jov-sheetrelay relay";

// n must lie in 1..31, since a shift by 32 is undefined; the callers here use 2 to 25.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Hashes a stream fed in pieces of any size. Between calls to add(), block holds the used (below
// 64) bytes that do not yet fill a block, and h the state after the full ones. An object gives one
// digest only, because finish() runs the padding through the same state.
struct Sha256 {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t block[kBlock] = {};
    std::size_t used = 0;
    std::uint64_t total = 0;

    void compress(const std::uint8_t* p) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
                   (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
        // Stretches the 16 big-endian words of the block to the 64 that the rounds consume, each
        // built from four earlier ones.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            // k stands for the eighth working variable, as h already names the state array. Sums
            // wrap modulo 2^32, which the algorithm relies on.
            const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
    }

    void add(std::string_view bytes) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::size_t n = bytes.size();
        total += n;
        // 100 bytes added to an empty block fill it with 64, compress it and leave used = 36 for
        // the next call.
        while (n > 0) {
            const std::size_t take = std::min(n, kBlock - used);
            std::memcpy(block + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == kBlock) {
                compress(block);
                used = 0;
            }
        }
    }

    Sha256Digest finish() {
        // Must be taken before the padding, because add() counts the padding bytes into total as
        // well.
        const std::uint64_t bits = total * 8;
        const std::uint8_t one = 0x80;
        add(std::string_view(reinterpret_cast<const char*>(&one), 1));
        // Zeros run until 8 bytes are left for the length. After a 60-byte message, 0x80 makes 61,
        // three zeros complete that block, and 56 more open a further one.
        const std::uint8_t zero = 0;
        while (used != kBlock - 8) add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
        std::uint8_t len[8];
        // The length goes in big-endian, highest byte first; these 8 bytes fill the block, so
        // add() compresses it and h is final.
        for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        add(std::string_view(reinterpret_cast<const char*>(len), 8));
        Sha256Digest d{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) d[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
        return d;
    }
};

}  // namespace

Sha256Digest sha256(std::string_view bytes)
{
    Sha256 s;
    s.add(bytes);
    return s.finish();
}

// Hashes the message behind one padded form of the key, then that digest behind a second form.
// Keys over 64 bytes are replaced by their digest, while shorter ones keep the zeros that k starts
// with.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message)
{
    std::uint8_t k[kBlock] = {};
    if (key.size() > kBlock) {
        const Sha256Digest d = sha256(key);
        std::memcpy(k, d.data(), d.size());
    } else {
        std::memcpy(k, key.data(), key.size());
    }
    char inner_pad[kBlock], outer_pad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner_pad[i] = static_cast<char>(k[i] ^ 0x36);
        outer_pad[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    Sha256 inner;
    inner.add(std::string_view(inner_pad, kBlock));
    inner.add(message);
    const Sha256Digest inner_digest = inner.finish();
    Sha256 outer;
    outer.add(std::string_view(outer_pad, kBlock));
    outer.add(std::string_view(reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size()));
    return outer.finish();
}

std::string to_hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first, so 0xa5 becomes "a5".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string make_auth_nonce()
{
    // Two hex digits per byte: 32 random bytes give the 64 digits is_auth_hex() demands.
    std::uint8_t raw[kAuthHexDigits / 2];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated. An error or end of file
    // leaves got short, and the result is then empty rather than a partly random nonce.
    while (got < sizeof raw) {
        const ssize_t n = ::read(fd, raw + got, sizeof raw - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != sizeof raw) return {};
    return to_hex(raw, sizeof raw);
}

bool is_auth_hex(std::string_view text)
{
    if (text.size() != kAuthHexDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string auth_proof(std::string_view key, bool client, std::string_view client_nonce,
                       std::string_view relay_nonce)
{
    // The signed text is label, newline, client nonce, newline, relay nonce. The nonces keep this
    // order for both roles, so each end can compute the other's proof and compare.
    std::string message = client ? kClientLabel : kRelayLabel;
    message += '\n';
    message.append(client_nonce);
    message += '\n';
    message.append(relay_nonce);
    return to_hex(hmac_sha256(key, message));
}

bool auth_texts_equal(std::string_view a, std::string_view b)
{
    // Differing lengths return at once, which reveals nothing about a proof, as its length is
    // fixed.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered instead of leaving at the first one, so the running time does not
    // tell how many leading characters match.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace jov::relay
