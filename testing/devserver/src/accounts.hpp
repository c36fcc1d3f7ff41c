#pragma once

// Accounts: passwords, the set-up of an empty workspace, password resets and the single-sign-on
// pages that stand in for an identity provider.

#include <optional>
#include <string>
#include <string_view>

#include "tamsel_testing/test_server.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// Hashes a password under a fresh random salt.
Credential make_credential(std::string_view password);
// Whether `password` is the one the credential was made from.
bool password_matches(const Credential& credential, std::string_view password);

// Gives every person who has no password yet this one (one credential shared by all).
void seed_passwords(Workspace& ws, std::string_view password);

// Where the single-sign-on pages may send a person back to: the client's callback address
// "tamsel://auth", with a path or query of its own at most.
bool allowed_return_to(std::string_view address);

// GET and POST /api/auth/setup, POST /api/auth/login, POST /api/auth/reset and, with a label
// for the single-sign-on button, the pages under /api/auth/oidc/.
void add_account_routes(tamsel_testing::TestServer& server, Workspace& ws,
                        std::optional<std::string> sso);

}  // namespace tamsel_devserver
