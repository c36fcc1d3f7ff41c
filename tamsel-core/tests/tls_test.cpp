/*
 * Opens TLS connections to a local test server and checks which certificates the client accepts.
 * The fixture owns the runtime and the options; each test sets the options first, since open hands
 * them to connect, and run_on then blocks until the coroutine has finished. One accepted case
 * carries a frame both ways, and the refused cases compare the error text with the expected cause.
 */
#include <gtest/gtest.h>

#include "tamsel_core/runtime.hpp"
#include "tamsel_core/transport.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/hex.hpp"
#include "tamsel_testing/test_pki.hpp"
#include "tamsel_testing/test_server.hpp"

namespace tls_test {

namespace {

namespace transport = tamsel_core::transport;
using tamsel_testing::hex;
using tamsel_testing::Peer;
using tamsel_testing::run_on;
using tamsel_testing::TestServer;

class TlsTest : public ::testing::Test {
  protected:
    TlsTest() { options.connect_timeout = std::chrono::seconds(5); }

    auto open(const std::string& url) {
        return run_on(runtime.context(), transport::connect(url, options));
    }

    tamsel_core::Runtime runtime;
    tamsel_core::Options options;
};

struct HostCase {
    const char* host;
    const char* server_name;  // what the server sees as SNI
};

class TrustedHostTest : public TlsTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(TrustedHostTest, ConnectsWhenTheCaIsAddedAndCarriesFrames) {
    TestServer server(TestServer::Tls::trusted);
    server.on_connection([](Peer& peer) {
        // The server echoes a single frame, which is enough to show that data passes in both
        // directions.
        if (auto frame = peer.next_frame()) peer.send_binary(*frame);
    });
    options.extra_ca_pem = tamsel_testing::test_pki().ca_pem;
    auto socket = open(server.ws_url(GetParam().host));
    ASSERT_TRUE(socket) << socket.error().text;
    auto [reader, writer] = transport::split(std::move(socket).value());
    // send returns an error if there is one, so false means the frame was sent.
    EXPECT_FALSE(run_on(runtime.context(), transport::send(writer, hex("81 a1 6e 01"))));
    auto echoed = run_on(runtime.context(), transport::next_binary(reader));
    ASSERT_TRUE(echoed && *echoed);
    EXPECT_EQ(**echoed, hex("81 a1 6e 01"));
    EXPECT_EQ(server.server_names(), std::vector<std::string>{GetParam().server_name});
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrustedHostTest,
                         ::testing::Values(HostCase{"localhost", "localhost"},
                                           HostCase{"127.0.0.1", ""}));

struct RefusedCase {
    TestServer::Tls certificate;
    bool add_test_ca;
    const char* reason;
};

class RefusedTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, RefusesACertificateThatDoesNotProveTheHost) {
    TestServer server(GetParam().certificate);
    if (GetParam().add_test_ca) options.extra_ca_pem = tamsel_testing::test_pki().ca_pem;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto socket = open(server.ws_url(host));
        ASSERT_FALSE(socket) << host;
        // The reason is matched as a part of the text, so the wording around it may differ.
        EXPECT_NE(socket.error().text.find(GetParam().reason), std::string::npos)
            << socket.error().text;
    }
    // Both attempts must end before the server counts a connection.
    EXPECT_EQ(server.connections(), 0u);
}

// Each case breaks one condition. The last uses the good certificate without adding its CA, which
// shows that the trusted case passes because of extra_ca_pem and not because of the machine's own
// store.
INSTANTIATE_TEST_SUITE_P(
    Certificates, RefusedTest,
    ::testing::Values(RefusedCase{TestServer::Tls::untrusted, true, "self-signed"},
                      RefusedCase{TestServer::Tls::wrong_host, true, "mismatch"},
                      RefusedCase{TestServer::Tls::trusted, false, "unable to get local issuer"}));

TEST_F(TlsTest, AnExtraCaThatIsNoCertificateFailsTheOpen) {
    TestServer server(TestServer::Tls::trusted);
    // The server's certificate is the good one, so the unreadable PEM is what makes the open fail;
    // it is not skipped in favour of the default roots.
    options.extra_ca_pem = "not a certificate";
    EXPECT_FALSE(open(server.ws_url("localhost")));
}

}  // namespace

}  // namespace tls_test
