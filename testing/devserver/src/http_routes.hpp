#pragma once

#include <optional>

#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/test_server.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// The largest upload the server keeps unless `--max-upload` says otherwise.
inline constexpr std::size_t kMaxUpload = 64 * 1024 * 1024;

// The account, file and release routes.
void add_http_routes(tamsel_testing::TestServer& server, Workspace& ws,
                     const std::optional<Release>& release);

}  // namespace tamsel_devserver
