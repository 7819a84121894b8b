// The deployment settings, read from the system root's registry over built-in defaults, and the
// checks that say which of them cannot work.
#include "net/deployment_settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/base/paths.h"
#include "platform/registry/registry.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// No CA bundle comes near this; a larger "CA file" is not one, and is not read whole.
constexpr std::size_t kLargestCaFile = 16 * kMiB;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

bool OnlyBlanks(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Whether the bytes hold at least one PEM certificate, as the TLS library reads a CA file.
bool HoldsPemCertificate(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    std::unique_ptr<BIO, BioDeleter> input(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!input) {
        return false;
    }
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
        PEM_X509_INFO_read_bio(input.get(), nullptr, nullptr, nullptr));
    // What the reader left in the thread's error queue would be blamed on the next TLS call.
    ERR_clear_error();
    bool found = false;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
        found = found || sk_X509_INFO_value(infos.get(), i)->x509 != nullptr;
    }
    return found;
}

}  // namespace

DeploymentSettings DefaultDeploymentSettings() {
    DeploymentSettings settings;
    settings.domain = "brenmoor.example";
    settings.helpdeskNumbers = "\nPlease see the Brenmoor web site for the current numbers.";
    settings.downloadLimit = kDefaultDownloadLimitMiB * kMiB;
    return settings;
}

DeploymentSettings LoadDeploymentSettings() {
    DeploymentSettings settings = DefaultDeploymentSettings();
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, kDeploymentSettingsKey, key) !=
        0) {
        return settings;
    }
    const auto readText = [&key](const char* name, std::string& setting) {
        std::string value;
        if (key.QueryString(name, value) == 0 && !value.empty()) {
            setting = value;
        }
    };
    std::string domain;
    if (key.QueryString("Domain", domain) == 0) {
        if (OnlyBlanks(domain)) {
            // "sec." alone is no host: the request would fail with a resolver's error code and
            // nothing to say which setting caused it.
            settings.problems.push_back("Deployment setting Domain is empty (" + Quoted(domain) +
                                        "); the built-in domain " + Quoted(settings.domain) +
                                        " is used.");
        } else {
            settings.domain = domain;
        }
    }
    readText("WebSite", settings.webSite);
    readText("HelpdeskNumbers", settings.helpdeskNumbers);
    readText("CAFile", settings.caFile);
    std::uint32_t verify = 1;
    if (key.QueryDword("VerifyServer", verify) == 0) {
        settings.verifyServer = verify != 0;
    }
    std::uint32_t limitMiB = 0;
    if (key.QueryDword("MaxDownloadMB", limitMiB) == 0) {
        if (limitMiB == 0) {
            settings.problems.push_back(
                "Deployment setting MaxDownloadMB is 0, which no download fits in; the built-in "
                "limit of " +
                std::to_string(kDefaultDownloadLimitMiB) + " MiB is used.");
        } else {
            settings.downloadLimit = static_cast<std::size_t>(limitMiB) * kMiB;
        }
    }
    return settings;
}

std::string MakerWebSite(const DeploymentSettings& settings, std::string_view hostPrefix) {
    if (!settings.webSite.empty()) {
        return settings.webSite;
    }
    return "http://" + std::string(hostPrefix) + "." + settings.domain + "/";
}

std::string CaFileProblem(const std::string& caFile) {
    if (caFile.empty()) {
        return {};
    }
    const std::string mapped = platform::ToHostPath(caFile);
    const std::string hostPath = mapped.empty() ? caFile : mapped;
    const std::string named = "Deployment setting CAFile " + Quoted(caFile);
    // The error's message is the system's own text for it, the same the C library gives.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, error);
    if (error) {
        return named + " names a file that does not exist (" + error.message() + ").";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return named + " names something that is not a file.";
    }
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        return named + " names a file that cannot be read (" + std::strerror(errno) + ").";
    }
    const std::uintmax_t size = std::filesystem::file_size(hostPath, error);
    if (error) {
        return named + " names a file that cannot be read (" + error.message() + ").";
    }
    if (size > kLargestCaFile) {
        return named + " names a file of " + std::to_string(size) +
               " bytes, too large for a CA certificate file.";
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return named + " names a file that cannot be read.";
    }
    if (!HoldsPemCertificate(bytes)) {
        return named + " names a file that holds no PEM certificate.";
    }
    return {};
}
