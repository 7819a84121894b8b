// The operator's credential, kept in the state folder.
#include "tools/setup-server/operator_access.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

namespace setup_server {
namespace {

// Length of a generated password in characters; each character comes from one random byte.
constexpr std::size_t kPasswordLength = 24;

// Hashes the text to its raw 32-byte SHA-256 digest, so the two texts that IsOperator compares
// always have the same length.
std::string Sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Base64 as RFC 4648 writes it; false for anything else.
bool Base64Decode(const std::string& text, std::string& decoded) {
    // Base64 comes in groups of four characters, so a length such as 6 is refused before any
    // decoding.
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    // Room for three bytes per four characters; for example, 8 characters give 6 bytes.
    std::string bytes(text.size() / 4 * 3 + 1, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    if (size < 0) {
        return false;
    }
    // The block decoder counts the padding as zero bytes.
    std::size_t padding = 0;
    // Example: "YWI=" decodes to 3 bytes, one '=' is counted, and the result is the 2 bytes "ab";
    // at most two '=' are counted, as Base64 never has more.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(size) - padding);
    decoded = std::move(bytes);
    return true;
}

}  // namespace

bool EnsureOperatorPassword(const std::string& stateDir, std::string& password, bool& created,
                            std::string& error) {
    const std::string path = stateDir + "/operator-password";
    created = false;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            // Only the first line counts, so the newline written after a generated password is not
            // part of it.
            std::getline(in, password);
            if (password.empty()) {
                error = "the operator password file " + path + " is empty";
                return false;
            }
            // A file made readable by others since is made the owner's again.
            ::chmod(path.c_str(), 0600);
            return true;
        }
    }
    // Letters and digits only, so that it can be typed and given on a command line as it is.
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::array<unsigned char, kPasswordLength> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        error = "no random bytes for the operator password";
        return false;
    }
    password.clear();
    for (const unsigned char byte : random) {
        // Each byte picks one of the 57 characters by its remainder; for example, byte 200 gives
        // 200 % 57 = 29, the letter 'f'.
        password += kAlphabet[byte % (sizeof kAlphabet - 1)];
    }
    // O_EXCL makes the open fail if the file appeared after the read above, so an existing
    // password is never overwritten; mode 0600 keeps it to the owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = password + "\n";
    // A failed open and a short write both count as failure.
    const bool written =
        fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        error = "cannot write the operator password file " + path;
        return false;
    }
    created = true;
    return true;
}

bool IsOperator(const std::string& authorization, const std::string& password) {
    constexpr std::string_view kScheme = "Basic ";
    // The scheme name is matched without regard to case, and a header holding nothing after "Basic
    // " is refused.
    if (authorization.size() <= kScheme.size() ||
        OPENSSL_strncasecmp(authorization.c_str(), kScheme.data(), kScheme.size()) != 0) {
        return false;
    }
    std::string credentials;
    if (!Base64Decode(authorization.substr(kScheme.size()), credentials)) {
        return false;
    }
    // The whole decoded text is compared, so a wrong user name fails in the same way as a wrong
    // password.
    const std::string expected = std::string(kOperatorUser) + ":" + password;
    const std::string given = Sha256(credentials);
    const std::string wanted = Sha256(expected);
    // Both digests are 32 bytes, so the comparison covers equal lengths whatever the size of the
    // credentials that were sent.
    return CRYPTO_memcmp(given.data(), wanted.data(), given.size()) == 0;
}

}  // namespace setup_server
