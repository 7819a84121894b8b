// A CA and a server certificate made with OpenSSL's C interface, kept as PEM files.
#include "tools/setup-server/certificates.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace setup_server {
namespace {

// Each deleter hands a std::unique_ptr the OpenSSL free function for its type, so every early
// return below frees whatever was made before it; BIO_free_all frees the whole BIO chain.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionDeleter>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;

// X509_gmtime_adj shifts by seconds, so day counts are multiplied by this: 3650 days gives
// 315,360,000 seconds, well inside a long.
constexpr long kDay = 24L * 60 * 60;

// Every name the installer, the tests and the demonstration reach the service by. Each is
// named exactly: a wildcard under "localhost" matches no name for the usual TLS clients, which
// want two labels below one.
constexpr const char* kServerNames =
    "DNS:localhost,DNS:sec.localhost,DNS:files.localhost,IP:127.0.0.1";
// These repeat the DNS names of kServerNames so that HasCurrentNames can check them one by one;
// the IP entry is not among them.
constexpr const char* kServerHosts[] = {"localhost", "sec.localhost", "files.localhost"};

// Writes a file whole under a temporary name and renames it into place, so that a start that
// is interrupted never leaves half a key behind. Keys are readable by their owner only.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    // The temporary file sits beside the target, in the same folder, so that rename replaces the
    // target in one step.
    const std::string temporary = path + ".tmp";
    // O_TRUNC empties any leftover temporary file, and the mode takes effect only when open
    // creates the file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A count of zero or below ends the loop as a failure instead of retrying, and the partial
        // temporary file is removed.
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The return value of close is checked too, and rename runs only after close succeeds.
    if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// BIO_get_mem_data points data into the memory BIO's own buffer, so the bytes are copied into a
// string while the caller still holds the BIO; an empty BIO gives an empty string.
std::string MemoryText(BIO* memory) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Certificates are written with mode 0644, since ca.pem is what clients are given.
bool SavePem(const std::string& path, X509* certificate) {
    BioPtr memory(BIO_new(BIO_s_mem()));
    return memory && PEM_write_bio_X509(memory.get(), certificate) == 1 &&
           WriteFileAtomically(path, MemoryText(memory.get()), 0644);
}

// No cipher and no passphrase are passed, so the key is written unencrypted, and only the 0600
// mode limits who reads it.
bool SavePem(const std::string& path, EVP_PKEY* key) {
    BioPtr memory(BIO_new(BIO_s_mem()));
    return memory &&
           PEM_write_bio_PrivateKey(memory.get(), key, nullptr, nullptr, 0, nullptr, nullptr) ==
               1 &&
           WriteFileAtomically(path, MemoryText(memory.get()), 0600);
}

// Returns null when the file cannot be opened or holds no PEM certificate; callers treat both
// cases as missing.
X509Ptr LoadCertificate(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

PkeyPtr LoadKey(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    return PkeyPtr(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context names the issuer and the subject so that key identifier extensions can take them
// from there; for the self-signed CA both are the CA. Index -1 appends the extension.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool SetRandomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return false;
    }
    bytes[0] &= 0x7F;  // a positive number
    // BN_bin2bn reads the bytes big-endian, so bytes[0] is the most significant byte; the number
    // is written into the certificate's own serial field.
    BignumPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number &&
           BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// A certificate with the subject's name and key, valid from an hour ago (clocks differ) for the
// given number of days, not yet signed.
X509Ptr NewCertificate(const char* commonName, EVP_PKEY* key, long days) {
    // Version value 2 means X.509 v3, the version that carries extensions.
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        !SetRandomSerial(certificate.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * kDay) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1) {
        return nullptr;
    }
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* organisation = reinterpret_cast<const unsigned char*>("Brenmoor setup service");
    const auto* common = reinterpret_cast<const unsigned char*>(commonName);
    // A length of -1 makes OpenSSL measure each string; O is added first, then CN, each appended
    // as a new entry.
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, organisation, -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common, -1, -1, 0) != 1) {
        return nullptr;
    }
    return certificate;
}

bool MakeCa(const CertificatePaths& paths, std::string& error) {
    // The CA is self-signed: its issuer is its own subject and it is signed with its own new P-256
    // key, valid for 3650 days.
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr ca = key ? NewCertificate("Brenmoor setup service test CA", key.get(), 3650) : nullptr;
    // All extensions are added before X509_sign, because the signature covers them.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), key.get(), EVP_sha256()) == 0) {
        error = "cannot make the CA certificate";
        return false;
    }
    // The key is saved first. If saving the certificate then fails, ca.pem is missing, so
    // EnsureCertificates makes a whole new CA next time.
    if (!SavePem(paths.caKey, key.get()) || !SavePem(paths.caCertificate, ca.get())) {
        error = "cannot write the CA files in the state folder";
        return false;
    }
    return true;
}

bool MakeServerCertificate(const CertificatePaths& paths, std::string& error) {
    // The CA is read back from disk, so a CA made just now and one kept from an earlier start take
    // the same path.
    X509Ptr ca = LoadCertificate(paths.caCertificate);
    PkeyPtr caKey = LoadKey(paths.caKey);
    if (!ca || !caKey) {
        error = "cannot read the CA files " + paths.caCertificate + " and " + paths.caKey;
        return false;
    }
    PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr server = key ? NewCertificate("sec.localhost", key.get(), 825) : nullptr;
    // "keyid:always" takes the CA's subject key identifier, which MakeCa adds, so the CA
    // certificate is passed as the issuer in each AddExtension call.
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, kServerNames) ||
        !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        error = "cannot make the server certificate";
        return false;
    }
    if (!SavePem(paths.serverKey, key.get()) || !SavePem(paths.serverCertificate, server.get())) {
        error = "cannot write the server certificate files in the state folder";
        return false;
    }
    return true;
}

struct GeneralNamesDeleter {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Whether a server certificate made earlier carries exactly the names of this version: one
// made with a wildcard, or without a name, is made again.
bool HasCurrentNames(const std::string& path) {
    // A missing or unreadable certificate counts as not current, so it is made again.
    X509Ptr certificate = LoadCertificate(path);
    if (!certificate) {
        return false;
    }
    std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    // A certificate with no subject alternative names is not current either.
    if (!names) {
        return false;
    }
    // Any DNS entry containing "*" makes the certificate outdated, even when the exact names are
    // also present.
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const auto* text = ASN1_STRING_get0_data(name->d.dNSName);
            const int size = ASN1_STRING_length(name->d.dNSName);
            if (std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                    .find('*') != std::string::npos) {
                return false;
            }
        }
    }
    for (const char* host : kServerHosts) {
        if (X509_check_host(certificate.get(), host, 0, X509_CHECK_FLAG_NO_WILDCARDS, nullptr) !=
            1) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The field order is CA certificate, CA key, server certificate, server key.
CertificatePaths CertificatesIn(const std::string& stateDir) {
    return {stateDir + "/ca.pem", stateDir + "/ca-key.pem", stateDir + "/server.pem",
            stateDir + "/server-key.pem"};
}

bool EnsureCertificates(const std::string& stateDir, std::string& error) {
    namespace fs = std::filesystem;
    const CertificatePaths paths = CertificatesIn(stateDir);
    // The CA counts as present when both files exist; their contents are not checked here.
    const bool haveCa = fs::exists(paths.caCertificate) && fs::exists(paths.caKey);
    // MakeCa has already set error when it fails.
    if (!haveCa && !MakeCa(paths, error)) {
        return false;
    }
    // A new CA invalidates any server certificate made by an earlier one.
    if (!haveCa || !fs::exists(paths.serverCertificate) || !fs::exists(paths.serverKey) ||
        !HasCurrentNames(paths.serverCertificate)) {
        // For example, in an empty folder haveCa is false, so MakeCa runs and then a server
        // certificate is made. If a kept certificate lacks files.localhost, only the server
        // certificate is made again.
        return MakeServerCertificate(paths, error);
    }
    return true;
}

}  // namespace setup_server
