#pragma once

#include <optional>

#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/test_server.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// The account, file and release routes.
void add_http_routes(tamsel_testing::TestServer& server, Workspace& ws,
                     const std::optional<Release>& release);

}  // namespace tamsel_devserver
