// A strict reader of multipart/form-data bodies.
#include "tools/setup-server/multipart.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace setup_server {
namespace {

// Characters pass through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Only spaces and tabs are trimmed.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The parameters after a header's first value: `form-data; name="a"; filename="b.zip"`. A
// quoted value may hold ";" and backslash-escaped characters.
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> parameters;
    // Everything before the first ";" is the header's own value and is skipped, as is any segment
    // with no "=" before its next ";". For example, `form-data; name="a"; filename="b;c.zip"`
    // gives ("name", "a") and ("filename", "b;c.zip").
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        const std::size_t equals = value.find('=', i);
        const std::size_t nextSemicolon = value.find(';', i);
        if (equals == std::string_view::npos || equals > nextSemicolon) {
            i = nextSemicolon;
            continue;
        }
        const std::string name = Lower(Trim(value.substr(i, equals - i)));
        std::size_t j = equals + 1;
        while (j < value.size() && value[j] == ' ') {
            ++j;
        }
        std::string text;
        if (j < value.size() && value[j] == '"') {
            // Inside quotes a backslash takes the next character literally. A quote never closed
            // runs to the end, so the next search returns npos and ends the loop.
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) {
                    ++j;
                }
                text += value[j];
            }
            i = value.find(';', j);
        } else {
            // An unquoted value runs to the next ";" or to the end, and is trimmed.
            const std::size_t end = value.find(';', j);
            text =
                std::string(Trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
            i = end;
        }
        parameters.emplace_back(name, text);
    }
    return parameters;
}

// Parameters lowers every name, so name must be given in lower case; among duplicates the first
// wins.
std::optional<std::string> Parameter(std::string_view value, const std::string& name) {
    for (auto& [key, text] : Parameters(value)) {
        if (key == name) {
            return text;
        }
    }
    return std::nullopt;
}

// Reads a part's headers; false when one is not "Name: value" or the part names no field.
bool ReadPartHeaders(std::string_view headers, MultipartPart& part) {
    // Headers other than these two are ignored. A line with no colon, or with an empty name, fails
    // the whole part. A later Content-Disposition replaces an earlier one's values.
    bool formData = false;
    while (!headers.empty()) {
        const std::size_t end = std::min(headers.find("\r\n"), headers.size());
        const std::string_view line = headers.substr(0, end);
        headers.remove_prefix(std::min(end + 2, headers.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            // The disposition's own value is compared case-insensitively and must be form-data.
            if (Lower(Trim(value.substr(0, value.find(';')))) != "form-data") {
                return false;
            }
            const auto fieldName = Parameter(value, "name");
            const auto fileName = Parameter(value, "filename");
            if (!fieldName) {
                return false;
            }
            formData = true;
            part.name = *fieldName;
            part.hasFileName = fileName.has_value();
            part.fileName = fileName.value_or("");
        } else if (name == "content-type") {
            part.contentType = std::string(value);
        }
    }
    return formData;
}

}  // namespace

// Only "multipart/form-data", in any case, yields a boundary: "multipart/form-data; boundary=abc"
// gives "abc". A missing boundary, or one longer than the standard's 70 characters, gives an empty
// string, which ParseMultipart rejects.
std::string MultipartBoundary(const std::string& contentType) {
    if (Lower(Trim(std::string_view(contentType).substr(0, contentType.find(';')))) !=
        "multipart/form-data") {
        return {};
    }
    const std::string boundary = Parameter(contentType, "boundary").value_or("");
    return boundary.size() <= 70 ? boundary : std::string();
}

bool ParseMultipart(const std::string& contentType, std::string_view body,
                    std::vector<MultipartPart>& parts, std::string& error) {
    parts.clear();
    const std::string boundary = MultipartBoundary(contentType);
    if (boundary.empty()) {
        error = "the body names no multipart boundary";
        return false;
    }
    // With boundary "abc", each part's headers start after "--abc" and a CR LF. Its content ends
    // before the next "\r\n--abc", so the line end before a delimiter is not part of the content.
    const std::string delimiter = "--" + boundary;
    const std::string nextDelimiter = "\r\n" + delimiter;
    std::size_t at = 0;
    if (body.substr(0, delimiter.size()) != delimiter) {
        // A preamble before the first boundary is allowed, and ignored.
        at = body.find(nextDelimiter);
        if (at == std::string_view::npos) {
            error = "the body does not start with its boundary";
            return false;
        }
        // Skipping the CR LF leaves at on the first delimiter, the same position as when the body
        // starts with it.
        at += 2;
    }
    while (true) {
        at += delimiter.size();
        // "--abc--" closes the body and anything after it is ignored; a body closed before any
        // part is refused.
        if (body.substr(at, 2) == "--") {
            if (parts.empty()) {
                error = "the body holds no part";
                return false;
            }
            return true;
        }
        if (body.substr(at, 2) != "\r\n") {
            error = "a boundary is not followed by a line end";
            return false;
        }
        at += 2;
        const std::size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string_view::npos) {
            error = "a part's headers do not end";
            return false;
        }
        MultipartPart part;
        if (!ReadPartHeaders(body.substr(at, headersEnd - at), part)) {
            error = "a part's headers name no form-data field";
            return false;
        }
        const std::size_t contentStart = headersEnd + 4;
        const std::size_t contentEnd = body.find(nextDelimiter, contentStart);
        if (contentEnd == std::string_view::npos) {
            error = "the body ends before its closing boundary";
            return false;
        }
        part.content = body.substr(contentStart, contentEnd - contentStart);
        parts.push_back(std::move(part));
        // Steps over the CR LF so that at points at the next delimiter, which the loop's first
        // step then skips.
        at = contentEnd + 2;
    }
}

}  // namespace setup_server
