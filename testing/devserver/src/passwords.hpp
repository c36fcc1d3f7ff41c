#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "uuid.hpp"

namespace tamsel_devserver {

// Sign-in passwords, kept only as salted PBKDF2-HMAC-SHA256 digests in memory. People who
// never set a password of their own share the workspace's seeded one, if it has any.
class Passwords {
  public:
    void set(const Uuid& user, std::string_view password);
    // The password every seeded person signs in with until they change it.
    void set_shared(std::string_view password);
    void share_with(const Uuid& user) { sharing_.insert(user); }
    bool has(const Uuid& user) const;
    bool matches(const Uuid& user, std::string_view password) const;

  private:
    struct Digest {
        std::array<std::uint8_t, 16> salt{};
        std::array<std::uint8_t, 32> hash{};
    };
    static Digest digest(std::string_view password);
    static bool check(const Digest& d, std::string_view password);

    std::unordered_map<Uuid, Digest, UuidHash> own_;
    std::unordered_set<Uuid, UuidHash> sharing_;
    std::optional<Digest> shared_;
};

}  // namespace tamsel_devserver
