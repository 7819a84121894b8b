// The overview page: every stored value is escaped, since installers on any PC fill them in.
#include "tools/setup-server/index_page.h"

namespace setup_server {

std::string HtmlEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string Cell(const std::string& text) {
    return "<td>" + HtmlEscape(text) + "</td>";
}

std::string FieldOrEmpty(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

}  // namespace

std::string IndexPage(const std::vector<StoredReport>& reports,
                      const std::vector<StoredUpload>& uploads) {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Setup service</title>"
        "</head><body>\n<h1>Completion reports</h1>\n<table border=\"1\"><tr><th>id</th>"
        "<th>received</th><th>suffix</th>";
    for (const char* name : kReportFields) {
        page += "<th>" + std::string(name) + "</th>";
    }
    page += "</tr>\n";
    for (const StoredReport& report : reports) {
        page +=
            "<tr>" + Cell(std::to_string(report.id)) + Cell(report.received) + Cell(report.suffix);
        for (const char* name : kReportFields) {
            page += Cell(FieldOrEmpty(report.fields, name));
        }
        page += "</tr>\n";
    }
    page +=
        "</table>\n<h1>Diagnostic uploads</h1>\n<table border=\"1\"><tr><th>id</th>"
        "<th>received</th><th>suffix</th><th>setupVersion</th><th>computerName</th>"
        "<th>archive</th></tr>\n";
    for (const StoredUpload& upload : uploads) {
        page += "<tr>" + Cell(std::to_string(upload.id)) + Cell(upload.received) +
                Cell(upload.suffix) + Cell(FieldOrEmpty(upload.fields, "setupVersion")) +
                Cell(FieldOrEmpty(upload.fields, "computerName"));
        if (upload.archiveSize >= 0) {
            page += "<td><a href=\"/uploads/" + std::to_string(upload.id) + "/archive\">" +
                    HtmlEscape(upload.fileName) + "</a> (" + std::to_string(upload.archiveSize) +
                    " bytes)</td>";
        } else {
            page += "<td>none</td>";
        }
        page += "</tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

}  // namespace setup_server
