/*
 * Makes a certificate authority and three server certificates in memory for TLS tests. Two are
 * signed by the authority, one for the local host and one for another name; the third has the
 * local names but signs itself. A client that trusts only ca_pem and checks names therefore gets
 * one good case and two different failures. The set is built once and shared by the whole process.
 */
#include "tamsel_testing/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tamsel_testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making test certificates failed: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// X509_add_ext stores a copy, so the extension made here still has to be freed. Position -1
// appends it.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct CertShape {
    const char* common_name;
    const char* alt_names;  // null for the CA
    bool ca;
    long serial;
};

// Signed by the issuer, or by the key itself when there is no issuer.
Cert new_cert(const CertShape& shape, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert(X509_new());
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, which allows extensions.
    check(X509_set_version(x, 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(x), shape.serial);
    // Valid from an hour ago, which leaves room for a small clock difference, until 30 days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * 30);
    check(X509_set_pubkey(x, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(shape.common_name), -1, -1,
                               0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Without an issuer the certificate acts as its own. The public key must be set by now,
    // because "hash" is computed from it, and the subject identifier goes in before the authority
    // one, which is taken from the issuer's.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    add_extension(x, &ctx, NID_basic_constraints, shape.ca ? "critical,CA:TRUE" : "CA:FALSE");
    add_extension(x, &ctx, NID_key_usage,
                  shape.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_extension(x, &ctx, NID_subject_key_identifier, "hash");
    add_extension(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!shape.ca) add_extension(x, &ctx, NID_ext_key_usage, "serverAuth");
    if (shape.alt_names) add_extension(x, &ctx, NID_subject_alt_name, shape.alt_names);
    // The signature covers the fields and extensions above, so it comes last. X509_sign returns
    // the signature's length, hence the test for more than 0.
    check(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
    return cert;
}

template <class Write>
std::string pem(Write write) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    // The pointer refers to the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
    return pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
}

std::string key_pem(EVP_PKEY* key) {
    return pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

CertifiedKey leaf(const CertShape& shape, X509* issuer, EVP_PKEY* issuer_key) {
    Key key = new_key();
    Cert cert = new_cert(shape, key.get(), issuer, issuer_key);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

TestPki make_pki() {
    Key ca_key = new_key();
    Cert ca = new_cert({"Tamsel Test CA", nullptr, true, 1}, ca_key.get(), nullptr, nullptr);
    TestPki pki;
    pki.ca_pem = cert_pem(ca.get());
    pki.localhost =
        leaf({"localhost", "DNS:localhost,IP:127.0.0.1", false, 2}, ca.get(), ca_key.get());
    pki.untrusted = leaf({"localhost", "DNS:localhost,IP:127.0.0.1", false, 3}, nullptr, nullptr);
    pki.wrong_host = leaf({"wrong.example", "DNS:wrong.example", false, 4}, ca.get(), ca_key.get());
    return pki;
}

}  // namespace

const TestPki& test_pki() {
    // Built on the first call, while other threads that call wait. If building throws, the next
    // call tries again.
    static const TestPki pki = make_pki();
    return pki;
}

}  // namespace tamsel_testing
