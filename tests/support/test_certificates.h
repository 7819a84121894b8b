// A certificate authority and a server certificate it signs, made in the test's own process with
// OpenSSL, for TLS servers of the tests on both systems. The server certificate names
// sec.localhost, localhost and 127.0.0.1, as the setup web service's does.
//
// Linking: a test that uses this links OpenSSL::Crypto.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <random>
#include <string>

namespace testing_support {

// PEM files of a certificate authority and of a server certificate it signed.
struct TestCertificates {
    std::string caFile;       // the authority's certificate
    std::string certificate;  // the server's certificate
    std::string key;          // the server's key
};

namespace test_certificates {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

inline bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate of the key for the name, signed by the issuer's key (itself when none), valid
// from a day ago for a year.
inline Certificate Make(EVP_PKEY* key, const char* name, long serial, X509* issuer,
                        EVP_PKEY* issuerKey, bool authority) {
    Certificate certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    const bool extended =
        authority
            ? AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  AddExtension(certificate.get(), signer, NID_key_usage,
                               "critical,keyCertSign,cRLSign")
            : AddExtension(certificate.get(), signer, NID_subject_alt_name,
                           "DNS:sec.localhost,DNS:localhost,IP:127.0.0.1") &&
                  AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    if (!extended ||
        X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

inline bool WritePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    BIO* file = BIO_new_file(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        certificate != nullptr
            ? PEM_write_bio_X509(file, certificate) == 1
            : PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(file);
    return written;
}

}  // namespace test_certificates

// Writes an authority and a server certificate of its into the folder (which must exist); the
// paths are empty when that failed.
inline TestCertificates MakeTestCertificates(const std::string& folder) {
    using namespace test_certificates;
    const Key caKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        return {};
    }
    // An authority of its own name: one that shares another's name would be taken for its
    // issuer and fail on the signature rather than be unknown. (A common name holds at most 64
    // characters.)
    std::random_device random;
    const std::string authority = "Marnock test authority " + std::to_string(random());
    const Certificate ca = Make(caKey.get(), authority.c_str(), 1, nullptr, nullptr, true);
    const Certificate server =
        ca ? Make(serverKey.get(), "sec.localhost", 2, ca.get(), caKey.get(), false) : nullptr;
    const TestCertificates files{folder + "/ca.pem", folder + "/server.pem",
                                 folder + "/server-key.pem"};
    if (!server || !WritePem(files.caFile, ca.get(), nullptr) ||
        !WritePem(files.certificate, server.get(), nullptr) ||
        !WritePem(files.key, nullptr, serverKey.get())) {
        return {};
    }
    return files;
}

}  // namespace testing_support
