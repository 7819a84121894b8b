// The setup web service's handlers: configurations and plain files from the content folder,
// reports and uploads into the database, and the overview page.
#include "tools/setup-server/routes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "tools/setup-server/index_page.h"

namespace setup_server {
namespace {

// The status the installer takes as "no configuration for this terminal".
constexpr int kUnknownTerminal = 450;

constexpr const char* kEftposPage = R"(/mkmi/eftpos([^/]*)/eftpos\.aspx)";
constexpr const char* kTerminalPage = R"(/mkmi/eftpos([^/]*)/terminal\.aspx)";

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

// The query's own "app" value: a form body may carry a field of that name too.
std::string QueryApp(const httplib::Request& request) {
    const std::size_t question = request.target.find('?');
    if (question == std::string::npos) {
        return {};
    }
    const auto fields = ParseForm(request.target.substr(question + 1));
    const auto app = fields.find("app");
    return app != fields.end() ? app->second : std::string();
}

// The suffix as the URL carries it ("_Acme"), or "default" for none.
std::string SuffixFolder(const std::string& suffix) {
    return suffix.empty() ? "default" : suffix;
}

void Answer(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text + "\n", "text/plain");
}

void ServeSetupConfiguration(const ServiceContext& context, const httplib::Request& request,
                             httplib::Response& response) {
    const std::string suffix = request.matches[1];
    const std::string name = request.get_param_value("app");
    if (!IsSafePathComponent(SuffixFolder(suffix)) || !IsSafePathComponent(name)) {
        Answer(response, 400, "No such configuration name.");
        return;
    }
    const auto path = std::filesystem::path(context.contentDir) / "setup" / SuffixFolder(suffix) /
                      (name + ".xml");
    if (const auto bytes = ReadWholeFile(path)) {
        response.set_content(*bytes, "text/xml");
    } else {
        Answer(response, 404, "No setup configuration \"" + name + "\" for this product.");
    }
}

void ServeTerminalConfiguration(const ServiceContext& context, const httplib::Request& request,
                                httplib::Response& response) {
    const std::string serial = request.get_param_value("serial");
    const std::string key = request.get_param_value("key");
    const auto folder = std::filesystem::path(context.contentDir) / "terminals";
    std::optional<std::string> configuration;
    if (IsSafePathComponent(serial)) {
        configuration = ReadWholeFile(folder / (serial + ".xml"));
        if (const auto expected = ReadWholeFile(folder / (serial + ".key"))) {
            const std::string wanted = expected->substr(0, expected->find_first_of("\r\n"));
            if (wanted != key) {
                configuration.reset();
            }
        }
    }
    if (configuration) {
        response.set_content(*configuration, "text/xml");
    } else {
        Answer(response, kUnknownTerminal, "No configuration is available for this terminal.");
    }
}

// A request body as it came: raw bytes, or the parts of a multipart body.
struct Body {
    bool multipart = false;
    std::string raw;
    std::vector<httplib::MultipartFormData> parts;
};

// Reads the whole body, whatever the answer will be: bytes left unread would be taken for the
// next request on the connection.
Body ReadBody(const httplib::Request& request, const httplib::ContentReader& reader) {
    Body body;
    body.multipart = request.is_multipart_form_data();
    if (body.multipart) {
        reader(
            [&body](const httplib::MultipartFormData& part) {
                body.parts.push_back(part);
                return true;
            },
            [&body](const char* data, std::size_t size) {
                body.parts.back().content.append(data, size);
                return true;
            });
    } else {
        reader([&body](const char* data, std::size_t size) {
            body.raw.append(data, size);
            return true;
        });
    }
    return body;
}

void ReceiveReport(const ServiceContext& context, const std::string& suffix,
                   const httplib::Request& request, const Body& body, httplib::Response& response) {
    if (body.multipart ||
        request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) !=
            0) {
        Answer(response, 415, "A completion report is a form-urlencoded body.");
        return;
    }
    if (context.store->AddReport(suffix, body.raw, ParseForm(body.raw))) {
        Answer(response, 200, "OK");
    } else {
        Answer(response, 500, "The report could not be stored.");
    }
}

void ReceiveUpload(const ServiceContext& context, const std::string& suffix, Body& body,
                   httplib::Response& response) {
    if (!body.multipart) {
        Answer(response, 415, "A diagnostic upload is a multipart body.");
        return;
    }
    std::multimap<std::string, std::string> fields;
    std::optional<ReportStore::Archive> archive;
    for (auto& part : body.parts) {
        if (part.name == "InstallInfo" && !archive) {
            archive =
                ReportStore::Archive{part.filename, part.content_type, std::move(part.content)};
        } else if (part.filename.empty()) {
            fields.emplace(part.name, part.content);
        }
    }
    if (context.store->AddUpload(suffix, fields, archive)) {
        Answer(response, 200, "OK");
    } else {
        Answer(response, 500, "The upload could not be stored.");
    }
}

// Answers with a file of the content folder's "files" folder, read in blocks as the connection
// takes them: a download of hundreds of megabytes then costs the service no more memory than a
// small one.
void ServeFile(const ServiceContext& context, const httplib::Request& request,
               httplib::Response& response) {
    const std::string name = request.matches[1];
    if (!IsSafePathComponent(name)) {
        Answer(response, 400, "No such file name.");
        return;
    }
    const auto path = std::filesystem::path(context.contentDir) / "files" / name;
    std::error_code error;
    const auto size = std::filesystem::is_regular_file(path, error)
                          ? std::filesystem::file_size(path, error)
                          : static_cast<std::uintmax_t>(-1);
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (error || size == static_cast<std::uintmax_t>(-1) || !*file) {
        Answer(response, 404, "No file \"" + name + "\".");
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            constexpr std::size_t kBlock = 256 * 1024;
            std::vector<char> block(std::min(length, kBlock));
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(block.data(), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<std::size_t>(file->gcount());
            // A file that shrank since its size was taken ends the answer short, which the
            // client sees as a cut transfer rather than as a whole file.
            return got > 0 && sink.write(block.data(), got);
        });
}

// A name fit for a download's file name; anything else becomes "_".
std::string PlainFileName(const std::string& name) {
    std::string plain;
    for (const char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        plain += keep ? c : '_';
    }
    return plain.empty() ? "archive" : plain;
}

}  // namespace

std::multimap<std::string, std::string> ParseForm(const std::string& text) {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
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
        start = end + 1;
    }
    return fields;
}

bool IsSafePathComponent(const std::string& name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

void InstallRoutes(httplib::Server& server, const ServiceContext& context) {
    server.Get(kEftposPage,
               [&context](const httplib::Request& request, httplib::Response& response) {
                   ServeSetupConfiguration(context, request, response);
               });
    server.Get(kTerminalPage,
               [&context](const httplib::Request& request, httplib::Response& response) {
                   ServeTerminalConfiguration(context, request, response);
               });
    // Bodies are read here rather than by the library, which refuses form bodies above 8 KiB;
    // a report's last error lines may well be longer.
    server.Post(
        kEftposPage, [&context](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
            Body body = ReadBody(request, reader);
            const std::string suffix = request.matches[1];
            const std::string app = QueryApp(request);
            if (app == "complete") {
                ReceiveReport(context, suffix, request, body, response);
            } else if (app == "failed") {
                ReceiveUpload(context, suffix, body, response);
            } else {
                Answer(response, 400, "Only app=complete and app=failed are received here.");
            }
        });
    server.Get(R"(/files/([^/]+))",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   ServeFile(context, request, response);
               });
    server.Get("/", [&context](const httplib::Request&, httplib::Response& response) {
        response.set_content(IndexPage(context.store->Reports(), context.store->Uploads()),
                             "text/html; charset=utf-8");
    });
    server.Get(R"(/uploads/(\d{1,18})/archive)", [&context](const httplib::Request& request,
                                                            httplib::Response& response) {
        const auto archive = context.store->UploadArchive(std::stoll(request.matches[1]));
        if (!archive) {
            Answer(response, 404, "No such archive.");
            return;
        }
        response.set_header("Content-Disposition",
                            "attachment; filename=\"" + PlainFileName(archive->fileName) + "\"");
        // Whatever type the uploader named, a browser only saves the bytes.
        response.set_content(archive->bytes, "application/octet-stream");
    });
}

}  // namespace setup_server
