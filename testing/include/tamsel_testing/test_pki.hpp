#pragma once

#include <string>

namespace tamsel_testing {

struct CertifiedKey {
    std::string certificate_pem;
    std::string private_key_pem;
};

// Certificates made with OpenSSL once per test process. Trusting `ca_pem` (by adding it to the
// engine's extra roots) makes `localhost` valid; the other two never are for localhost.
struct TestPki {
    std::string ca_pem;
    CertifiedKey localhost;   // signed by the test CA, for localhost and 127.0.0.1
    CertifiedKey untrusted;   // self-signed, for localhost and 127.0.0.1
    CertifiedKey wrong_host;  // signed by the test CA, for wrong.example only
};

const TestPki& test_pki();

}  // namespace tamsel_testing
