// The proof both ends of a relay connection give that they hold the relay key, without sending
// it: each side sends a fresh random nonce, and each answers with HMAC-SHA256 over both nonces
// under the key, with a label naming its role so that one side's proof never passes as the
// other's.
//
//   program -> relay   Authenticate t client-nonce          (64 hex digits)
//   relay -> program   t relay-nonce                         (64 hex digits)
//   program -> relay   Authenticate t client-proof           (64 hex digits)
//   relay -> program   b 1, t relay-proof   (or b 0, and the connection is closed)
//
// The program proves first, so a peer without the key learns nothing but a random nonce; the
// program checks the relay's proof before it sends its first command, so a listener that is
// not the user's relay never sees one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace jov::relay {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes (FIPS 180-4).
Sha256Digest sha256(std::string_view bytes);
// HMAC-SHA256 (RFC 2104) of the message under the key.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);
// Lower-case hex digits of the bytes.
std::string to_hex(const std::uint8_t* bytes, std::size_t size);
inline std::string to_hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }

// The length of a nonce and of a proof in hex digits.
inline constexpr std::size_t kAuthHexDigits = 64;

// A fresh nonce from the system's random source; empty when none can be read.
std::string make_auth_nonce();
// True for exactly kAuthHexDigits lower-case hex digits.
bool is_auth_hex(std::string_view text);

// The proof of the program (`client`) or of the relay for the two nonces.
std::string auth_proof(std::string_view key, bool client, std::string_view client_nonce,
                       std::string_view relay_nonce);

// Compares two texts in time independent of where they differ.
bool auth_texts_equal(std::string_view a, std::string_view b);

}  // namespace jov::relay
