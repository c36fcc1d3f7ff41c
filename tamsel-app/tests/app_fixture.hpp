#pragma once

// The application global over the real engine: a development server on a free port, data and
// configuration folders of the test's own, an in-memory secret store, and the desktop's
// browser and file handlers replaced by a recorder.

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "app/app.hpp"
#include "app/dev_sign_in.hpp"
#include "platform/desktop.hpp"
#include "platform/fake/keychain.hpp"
#include "platform/web_auth.hpp"
#include "scoped_env.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/wait.hpp"
#include "temp_dir.hpp"

namespace app_testing {

using namespace std::chrono_literals;

// Waits for a condition that the UI thread's queued work makes true.
template <class Condition>
bool settle(Condition&& holds, std::chrono::milliseconds timeout = 20s) {
    return tamsel_testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return static_cast<bool>(holds());
        },
        timeout);
}

inline tamsel_core::Options quick() {
    tamsel_core::Options o;
    // A request is not tried again: a loaded machine running the sanitized server may take
    // seconds for one.
    o.request_timeout = 20s;
    o.cache_interval = 20ms;
    o.backoff.base = 20ms;
    o.backoff.cap = 100ms;
    o.logout_timeout = 5s;
    // Well above what a loaded machine needs for one exchange with the sanitized server.
    o.http_timeout = 20s;
    return o;
}

using ::ScopedEnv;

struct Handed {
    tamsel::platform::desktop::Request request;
    std::string url;
};

class AppTest : public testing::Test {
  protected:
    AppTest()
        : data_("XDG_DATA_HOME", dir_.path().string() + "/data"),
          config_("XDG_CONFIG_HOME", dir_.path().string() + "/config"),
          keychain_(std::make_shared<tamsel::platform::fake::KeychainState>()) {
        tamsel::platform::keychain::set_backend(
            tamsel::platform::fake::keychain_backend(keychain_));
        tamsel::platform::desktop::set_handler(
            [this](tamsel::platform::desktop::Request request, const QUrl& url) {
                handed_.push_back({request, url.toString().toStdString()});
                return true;
            });
        // The test's program is no desktop's handler of tamsel:// links; its callbacks come
        // from the test.
        tamsel::platform::web_auth::set_handler_check([](auto done) { done(true); });
        tamsel::app::Tamsel g;
        g.engine_options = quick();
        tamsel::app::install(std::move(g));
    }

    ~AppTest() override {
        auto& g = tamsel::app::global();
        g.watcher.reset();
        g.account.reset();
        if (g.client) g.client->shutdown();
        for (QWidget* w : {g.main_window.data(), static_cast<QWidget*>(g.sign_in_window.data()),
                           g.settings_window.data()})
            delete w;
        EXPECT_TRUE(tamsel::app::wait_for_sign_outs(15s));
        tamsel::app::install(tamsel::app::Tamsel{});
        tamsel::platform::desktop::set_handler(nullptr);
        tamsel::platform::web_auth::set_handler_check(nullptr);
        tamsel::platform::keychain::set_backend(nullptr);
        QCoreApplication::processEvents();
    }

    tamsel_devserver::DevServer& server() {
        if (!server_) {
            tamsel_devserver::Config c;
            c.port = 0;
            server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        }
        return *server_;
    }
    void stop_server() { server_.reset(); }

    // A session of the development server's first person, as the secret store keeps it.
    tamsel::platform::keychain::StoredSession stored(const std::string& email = "ana@tamsel.test") {
        tamsel::dev::Limits limits;
        limits.options = quick();
        auto outcome = tamsel::dev::sign_in(server().base_url(), email, limits);
        auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
        EXPECT_NE(ok, nullptr);
        if (!ok) return {};
        return {ok->server, ok->token, ok->user.id.to_string(), ok->user.name};
    }

    TempDir dir_;
    ScopedEnv data_;
    ScopedEnv config_;
    std::shared_ptr<tamsel::platform::fake::KeychainState> keychain_;
    std::vector<Handed> handed_;
    std::unique_ptr<tamsel_devserver::DevServer> server_;
};

}  // namespace app_testing
