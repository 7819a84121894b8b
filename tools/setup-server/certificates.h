// The setup web service's own certificate authority and server certificate.
#pragma once

#include <string>

namespace setup_server {

struct CertificatePaths {
    std::string caCertificate;      // ca.pem: what a client names as its CA file
    std::string caKey;              // ca-key.pem
    std::string serverCertificate;  // server.pem
    std::string serverKey;          // server-key.pem
};

CertificatePaths CertificatesIn(const std::string& stateDir);

// Creates what is missing in the state folder: a CA (kept once made), and a server certificate
// signed by it for localhost, sec.localhost, files.localhost and 127.0.0.1 (made again when an
// earlier one lacks a name or holds a wildcard). False with a reason.
bool EnsureCertificates(const std::string& stateDir, std::string& error);

}  // namespace setup_server
