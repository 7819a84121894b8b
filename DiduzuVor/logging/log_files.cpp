// Line endings, hex dumps and the age purge shared by the log implementations.
#include "DiduzuVor/logging/log_files.h"

#include <algorithm>
#include <regex>

#include "DiduzuVor/csd_file_utils.h"
#include "DiduzuVor/csd_time.h"
#include "DiduzuVor/logging/log_implementation.h"
#include "platform/registry/computer.h"

namespace Kel {
namespace {

// Built once per process: the three line breaks, longest first.
const std::regex& lineBreaks() {
    // The pair "\r\n" comes first among the alternatives, so a CR LF is replaced as one break: in
    // mode 1, "a\r\nb" becomes "a\nb", not "a\n\nb".
    static const std::regex breaks("\r\n|\r|\n");
    return breaks;
}

}  // namespace

std::string convertLineEnding(const std::string& text, int mode) {
    switch (mode) {
        case 1:
            return std::regex_replace(text, lineBreaks(), "\n");
        case 3:
            return std::regex_replace(text, lineBreaks(), "\r");
        // Only a bare LF gets a CR, and a lone CR is left as it is: "a\nb\r\nc\rd" becomes
        // "a\r\nb\r\nc\rd". The reserve is only a hint that allows for about one added CR per 16
        // bytes.
        case 2: {
            std::string out;
            out.reserve(text.size() + text.size() / 16);
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
                    out += '\r';
                }
                out += text[i];
            }
            return out;
        }
        default:
            return text;
    }
}

std::string ILogImplementation::hexDump(const void* bytes, std::size_t count,
                                        std::size_t bytesPerLine) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string out;
    // Exact size: two digits per byte plus two for each full line.
    out.reserve(2 * count + 2 * (count / bytesPerLine));
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first, so 0x3A gives "3A".
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
        // Only full lines get a break: 5 bytes at 4 per line give "AABBCCDD\r\nEE".
        if ((i + 1) % bytesPerLine == 0) {
            out += "\r\n";
        }
    }
    return out;
}

std::string ILogImplementation::toPrintable(const std::string& text) {
    std::string out = text;
    std::replace_if(
        out.begin(), out.end(),
        [](char c) {
            // The cast keeps bytes from 128 up above 126; as a signed char they would be negative
            // and caught by the first test instead.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 32 || byte > 126;
        },
        '.');
    return out;
}

bool purgeFilesOlderThan(const std::string& directory, const std::string& name, int days,
                         std::int64_t nowSeconds) {
    // A days of 0 becomes 1, and 365 becomes 180.
    days = std::clamp(days, 1, 180);
    const std::int64_t cutoff = CsdUtcTime2(nowSeconds).Minus(0, 0, 0, days).Seconds();
    const std::string folder = EnsureTrailingSeparator(directory);
    CsdFileFind find(folder + name + "_*");
    std::string file;
    bool isDirectory = false;
    while (find.Next(file, isDirectory)) {
        if (isDirectory) {
            continue;
        }
        const std::string path = folder + file;
        std::int64_t written = 0;
        // A file whose write time cannot be read is kept. Only times strictly before the cutoff
        // are deleted, and a failed delete does not change the result.
        if (LastWriteTimeOf(path, written) && written < cutoff) {
            TryDeleteFile(path);
        }
    }
    return true;
}

std::string hostName() {
    return platform::GetHostName();
}

}  // namespace Kel
