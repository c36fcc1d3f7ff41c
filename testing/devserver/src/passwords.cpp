/*
 * Derives salted PBKDF2 digests from passwords and checks sign-in attempts by deriving again with
 * the stored salt and comparing the results. A digest of the user's own decides alone when there
 * is one; the shared digest counts only for users on the sharing list.
 */
#include "passwords.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <span>
#include <stdexcept>

namespace tamsel_devserver {

namespace {

constexpr int kRounds = 20000;

void derive(std::string_view password, std::span<const std::uint8_t> salt,
            std::span<std::uint8_t> out) {
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kRounds, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("deriving a password digest failed");
}

}  // namespace

Passwords::Digest Passwords::digest(std::string_view password) {
    Digest d;
    // A fresh salt for each digest makes equal passwords give different hashes.
    if (RAND_bytes(d.salt.data(), static_cast<int>(d.salt.size())) != 1)
        throw std::runtime_error("no random bytes for a salt");
    derive(password, d.salt, d.hash);
    return d;
}

bool Passwords::check(const Digest& d, std::string_view password) {
    std::array<std::uint8_t, 32> hash{};
    derive(password, d.salt, hash);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a hash matched.
    return CRYPTO_memcmp(hash.data(), d.hash.data(), hash.size()) == 0;
}

void Passwords::set(const Uuid& user, std::string_view password) {
    own_[user] = digest(password);
    sharing_.erase(user);
}

void Passwords::set_shared(std::string_view password) {
    shared_ = digest(password);
}

bool Passwords::has(const Uuid& user) const {
    return own_.contains(user) || (shared_ && sharing_.contains(user));
}

bool Passwords::matches(const Uuid& user, std::string_view password) const {
    // Returning here keeps the shared password from opening an account that has its own, even if
    // `sharing_` lists the user again.
    if (const auto it = own_.find(user); it != own_.end()) return check(it->second, password);
    return shared_ && sharing_.contains(user) && check(*shared_, password);
}

}  // namespace tamsel_devserver
