#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/test_server.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// A user as the account routes answer with it.
nlohmann::ordered_json user_json(const User& u);

// The form-decoded value of the first query parameter named `key`; none when absent.
std::optional<std::string> query_value(const tamsel_testing::HttpRequest& r, std::string_view key);

// The development sign-in, file and release routes (the account routes: accounts.hpp).
void add_http_routes(tamsel_testing::TestServer& server, Workspace& ws,
                     const std::optional<Release>& release);

}  // namespace tamsel_devserver
