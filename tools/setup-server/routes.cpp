// The setup web service's handlers: configurations and plain files from the content folder,
// reports and uploads into the database, and, for the operator, the overview page and archives.
#include "tools/setup-server/routes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <vector>

#include "tools/setup-server/index_page.h"
#include "tools/setup-server/multipart.h"
#include "tools/setup-server/operator_access.h"

namespace setup_server {
namespace {

// The status the installer takes as "no configuration for this terminal".
constexpr int kUnknownTerminal = 450;

// nullopt for missing paths, folders and unreadable files; the error_code overload keeps the check
// from throwing.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value 0 to 15 of one hex digit in either case; -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// '+' becomes a space and %XX one byte; for example, "a%2Fb+c" gives "a/b c". A '%' not followed
// by two hex digits is kept as it is.
std::string FormDecode(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string FirstValue(const std::multimap<std::string, std::string>& fields,
                       const std::string& name) {
    // The result is empty both when the name is absent and when it was sent without a value.
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

// The query's own "app" value: a form body may carry a field of that name too.
std::string QueryValue(const HttpRequest& request, const std::string& name) {
    // Parses the whole query again on each call.
    return FirstValue(ParseForm(request.query), name);
}

// The suffix as the URL carries it ("_Acme"), or "default" for none.
std::string SuffixFolder(const std::string& suffix) {
    return suffix.empty() ? "default" : suffix;
}

// Each plain answer ends with a newline after its message.
HttpResponse Answer(int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.body = text + "\n";
    return response;
}

HttpResponse ServeSetupConfiguration(const ServiceContext& context, const std::string& suffix,
                                     const HttpRequest& request) {
    const std::string name = QueryValue(request, "app");
    // The suffix and the app name become a folder name and a file name, so each must pass as one
    // safe component; an empty app name fails too.
    if (!IsSafePathComponent(SuffixFolder(suffix)) || !IsSafePathComponent(name)) {
        return Answer(400, "No such configuration name.");
    }
    // For example, /mkmi/eftpos_Acme/eftpos.aspx?app=main reads <content>/setup/_Acme/main.xml,
    // and a URL with no suffix reads setup/default/main.xml.
    const auto path = std::filesystem::path(context.contentDir) / "setup" / SuffixFolder(suffix) /
                      (name + ".xml");
    if (const auto bytes = ReadWholeFile(path)) {
        HttpResponse response;
        response.contentType = "text/xml";
        response.body = *bytes;
        return response;
    }
    return Answer(404, "No setup configuration \"" + name + "\" for this product.");
}

HttpResponse ServeTerminalConfiguration(const ServiceContext& context, const HttpRequest& request) {
    const std::string serial = QueryValue(request, "serial");
    const std::string key = QueryValue(request, "key");
    const auto folder = std::filesystem::path(context.contentDir) / "terminals";
    std::optional<std::string> configuration;
    // An unsafe serial leaves configuration empty, so it gets the same answer as an unknown
    // serial.
    if (IsSafePathComponent(serial)) {
        configuration = ReadWholeFile(folder / (serial + ".xml"));
        // When a .key file exists beside the configuration, its first line must equal the key
        // query value exactly; without such a file, the configuration is served for any key.
        if (const auto expected = ReadWholeFile(folder / (serial + ".key"))) {
            const std::string wanted = expected->substr(0, expected->find_first_of("\r\n"));
            if (wanted != key) {
                configuration.reset();
            }
        }
    }
    // A missing configuration and a wrong key give the same status, so the answer does not tell
    // which one happened.
    if (!configuration) {
        return Answer(kUnknownTerminal, "No configuration is available for this terminal.");
    }
    HttpResponse response;
    response.contentType = "text/xml";
    response.body = std::move(*configuration);
    return response;
}

bool StartsWithType(const std::string& contentType, const char* type) {
    // Compares without regard to case and as a prefix, so "Multipart/Form-Data; boundary=x"
    // matches "multipart/form-data".
    std::string lower = contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.rfind(type, 0) == 0;
}

HttpResponse ReceiveReport(const ServiceContext& context, const std::string& suffix,
                           const HttpRequest& request) {
    if (!StartsWithType(request.Header("Content-Type"), "application/x-www-form-urlencoded")) {
        return Answer(415, "A completion report is a form-urlencoded body.");
    }
    // The raw body is stored along with its parsed fields; if storing fails the answer is 500, not
    // OK.
    if (!context.store->AddReport(suffix, request.body, ParseForm(request.body))) {
        return Answer(500, "The report could not be stored.");
    }
    return Answer(200, "OK");
}

HttpResponse ReceiveUpload(const ServiceContext& context, const std::string& suffix,
                           const HttpRequest& request) {
    const std::string contentType = request.Header("Content-Type");
    if (!StartsWithType(contentType, "multipart/form-data")) {
        return Answer(415, "A diagnostic upload is a multipart body.");
    }
    std::vector<MultipartPart> parts;
    std::string error;
    if (!ParseMultipart(contentType, request.body, parts, error)) {
        return Answer(400, "The upload is not a whole multipart body: " + error + ".");
    }
    std::multimap<std::string, std::string> fields;
    std::optional<ReportStore::Archive> archive;
    // Only the first file part named InstallInfo becomes the archive and later file parts are
    // dropped; each part without a file name is kept as a field, repeated names included.
    for (const MultipartPart& part : parts) {
        if (part.name == "InstallInfo" && part.hasFileName && !archive) {
            // part.content points into request.body, so it is copied here into a string the
            // archive owns.
            archive =
                ReportStore::Archive{part.fileName, part.contentType, std::string(part.content)};
        } else if (!part.hasFileName) {
            fields.emplace(part.name, std::string(part.content));
        }
    }
    if (!archive) {
        return Answer(400, "A diagnostic upload holds its archive as the file part InstallInfo.");
    }
    if (!context.store->AddUpload(suffix, fields, archive)) {
        return Answer(500, "The upload could not be stored.");
    }
    return Answer(200, "OK");
}

// Answers with a file of the content folder's "files" folder, read in blocks as the connection
// takes them: a download of hundreds of megabytes then costs the service no more memory than a
// small one.
HttpResponse ServeFile(const ServiceContext& context, const std::string& name) {
    if (!IsSafePathComponent(name)) {
        return Answer(400, "No such file name.");
    }
    const auto path = std::filesystem::path(context.contentDir) / "files" / name;
    std::error_code error;
    // Folders and missing names get 404 before any bytes are promised.
    if (!std::filesystem::is_regular_file(path, error)) {
        return Answer(404, "No file \"" + name + "\".");
    }
    HttpResponse response;
    response.contentType = "application/octet-stream";
    // The body stays empty; the response names the file by its path instead.
    response.filePath = path.string();
    return response;
}

// A name fit for a download's file name; anything else becomes "_".
std::string PlainFileName(const std::string& name) {
    // For example, "diag log(1).zip" gives "diag_log_1_.zip"; each byte outside the list,
    // including each byte of a non-ASCII character, becomes one '_', so no quote can end the
    // header's filename.
    std::string plain;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        plain += keep ? c : '_';
    }
    return plain.empty() ? "archive" : plain;
}

// What the operator's own answers carry: never kept by a cache, never framed, and the page
// runs no script.
void OperatorHeaders(HttpResponse& response) {
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    // Only inline styles are allowed; everything else, scripts included, is blocked.
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'");
}

HttpResponse AskForCredential() {
    HttpResponse response = Answer(401, "The operator's credential is needed.");
    // This header makes a browser ask for a user name and password and send them as Basic
    // credentials.
    response.headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"Setup service\", charset=\"UTF-8\"");
    return response;
}

HttpResponse ServePage(const ServiceContext& context) {
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    // Both lists are read whole from the store on each page view.
    response.body = IndexPage(context.store->Reports(), context.store->Uploads());
    OperatorHeaders(response);
    return response;
}

HttpResponse ServeArchive(const ServiceContext& context, const std::string& id) {
    // kArchive allows at most 18 digits, below 10^18, so std::stoll always fits the id into 64
    // bits here.
    const auto archive = context.store->UploadArchive(std::stoll(id));
    if (!archive) {
        return Answer(404, "No such archive.");
    }
    HttpResponse response;
    // Whatever type the uploader named, a browser only saves the bytes.
    response.contentType = "application/octet-stream";
    response.body = archive->bytes;
    response.headers.emplace_back(
        "Content-Disposition", "attachment; filename=\"" + PlainFileName(archive->fileName) + "\"");
    OperatorHeaders(response);
    return response;
}

// Each pattern is matched against the whole path; the group captures the suffix between "eftpos"
// and the next '/', which may be empty.
const std::regex kEftposPage(R"(/mkmi/eftpos([^/]*)/eftpos\.aspx)");
const std::regex kTerminalPage(R"(/mkmi/eftpos([^/]*)/terminal\.aspx)");
const std::regex kFile(R"(/files/([^/]+))");
const std::regex kArchive(R"(/uploads/(\d{1,18})/archive)");

}  // namespace

std::multimap<std::string, std::string> ParseForm(const std::string& text) {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
    // Example: "a=1&&b&c=x%26y" gives a→"1", b→"" and c→"x&y". Empty pairs are skipped, and
    // decoding comes after splitting, so an encoded '&' stays in the value; empty text gives no
    // fields.
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            fields.emplace(
                FormDecode(pair.substr(0, equals)),
                equals == std::string::npos ? std::string() : FormDecode(pair.substr(equals + 1)));
        }
        // After the last pair, start passes text.size(), which ends the loop.
        start = end + 1;
    }
    return fields;
}

bool IsSafePathComponent(const std::string& name) {
    // A leading '.' refuses "." and ".." as well as hidden names, and the 128-byte cap bounds the
    // file name.
    if (name.empty() || name.size() > 128 || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the separators '/', '\\' and ':' are refused, so the name stays
        // one entry inside its folder.
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

std::uint64_t BodyLimit(const HttpRequest& request) {
    // 0 for each request other than a POST to the eftpos page.
    if (request.method != "POST" || !std::regex_match(request.path, kEftposPage)) {
        return 0;
    }
    // Any other app is refused once its body is in, as a report-sized body at most.
    return QueryValue(request, "app") == "failed" ? kUploadBodyLimit : kReportBodyLimit;
}

HttpResponse Route(const ServiceContext& context, const HttpRequest& request) {
    std::smatch match;
    const std::string& path = request.path;
    if (request.method == "POST") {
        // POST is taken only at the eftpos page, and the query's app value, not a form field,
        // chooses the handler.
        if (!std::regex_match(path, match, kEftposPage)) {
            return Answer(404, "Not found.");
        }
        const std::string app = QueryValue(request, "app");
        if (app == "complete") {
            return ReceiveReport(context, match[1], request);
        }
        if (app == "failed") {
            return ReceiveUpload(context, match[1], request);
        }
        return Answer(400, "Only app=complete and app=failed are received here.");
    }
    if (request.method != "GET") {
        return Answer(405, "Only GET and POST are answered.");
    }
    if (std::regex_match(path, match, kEftposPage)) {
        return ServeSetupConfiguration(context, match[1], request);
    }
    if (std::regex_match(path, kTerminalPage)) {
        return ServeTerminalConfiguration(context, request);
    }
    if (std::regex_match(path, match, kFile)) {
        return ServeFile(context, match[1]);
    }
    const bool page = path == "/";
    const bool archive = std::regex_match(path, match, kArchive);
    if (!page && !archive) {
        return Answer(404, "Not found.");
    }
    // The credential is checked only once the path has matched the page or an archive, so other
    // paths answer 404 without asking for it.
    if (!IsOperator(request.Header("Authorization"), context.operatorPassword)) {
        return AskForCredential();
    }
    // For an archive, match holds the id captured by kArchive; the page uses no capture.
    return page ? ServePage(context) : ServeArchive(context, match[1]);
}

}  // namespace setup_server
