// The overview page, written for the maker's engineer after a field failure: newest first,
// failures marked, what each report code means, the log tail as the lines it was, the access
// key masked (in the log tail too), and each diagnostic upload beside the report of its run.
// Every stored value is escaped and shown as valid UTF-8, since installers on any PC fill them
// in.
#include "tools/setup-server/index_page.h"

#include <map>
#include <regex>

namespace setup_server {

// Copies the text one sequence at a time. The lead byte sets the sequence's length and the range
// its second byte must fall in, and each later byte must be a continuation byte (0x80 to 0xBF). A
// whole sequence is copied as it is. Otherwise only the lead byte is replaced and the scan resumes
// at the next byte. So "\xC3\xA9" is kept, but "\xE0\x80\x80" (second byte below 0xA0, an overlong
// form) becomes three replacement characters.
std::string ValidUtf8(const std::string& text) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string valid;
    valid.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Length 0 marks a byte that cannot start a sequence: a stray continuation byte, 0xC0,
        // 0xC1 or anything from 0xF5 up. Such a byte is always replaced.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // No overlong forms and no surrogates.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After 0xF0 the second byte must be 0x90 or more, which rules out overlong four-byte
            // forms; after 0xF4 it must be 0x8F or less, which keeps code points at or below
            // U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // A sequence that would run past the end of the text is not whole, so a truncated tail is
        // replaced byte by byte.
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        }
        if (whole) {
            valid.append(text, i, length);
            i += length;
        } else {
            valid += kReplacement;
            ++i;
        }
    }
    return valid;
}

std::string HtmlEscape(const std::string& raw) {
    // The page says it is UTF-8; bytes that are not become replacement characters rather than
    // reaching the browser as they came.
    const std::string text = ValidUtf8(raw);
    std::string escaped;
    escaped.reserve(text.size());
    // Every byte of a multi-byte sequence is 0x80 or above, so only ASCII characters can hit the
    // cases below and valid sequences pass through unchanged. Escaping both quote characters makes
    // the result usable inside attribute values, as the code cell's title needs.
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

// What the report codes ("reco") mean: the installer's failure codes in hexadecimal.
constexpr struct {
    // Codes are matched exactly, case included, by CodeMeaning, and the same table is printed as
    // the page's legend.
    const char* code;
    const char* meaning;
} kReportCodes[] = {
    {"S0", "no failure"},
    {"S1", "an action failed (invalid action, unknown action type, or no code of its own)"},
    {"S3", "this Windows version is not supported by the setup configuration"},
    {"S4", "the setup configuration could not be read or loaded"},
    {"S5", "a download failed (setup configuration, file or terminal configuration)"},
    {"S6", "the pinpad was not detected"},
    {"S7", "no terminal configuration on the server for this serial number"},
    {"S8", "the USB-to-serial driver's installation program did not start"},
    {"S9", "backing up or copying a file, or creating a shortcut, failed"},
    {"SA", "installing, starting, stopping or removing a service failed"},
    {"SB", "registering a COM library failed"},
};

// The classes "failed" and "ok" give each report row a red or green left border. A "tail" row sits
// under its report with no top padding, so the two read as one entry.
constexpr const char* kStyle = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 16px 24px; color: #1d1d1f; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 24px 0 6px; }
p.summary { margin: 0 0 12px; color: #444; }
table { border-collapse: collapse; }
th, td { text-align: left; vertical-align: top; padding: 4px 10px; border-bottom: 1px solid #ddd; }
th { background: #f2f2f4; font-weight: 600; white-space: nowrap; }
td.nowrap { white-space: nowrap; }
td.code { min-width: 150px; max-width: 230px; }
td.code span.meaning { font-size: 12px; color: #555; }
tr.failed > td:first-child { border-left: 4px solid #c62828; }
tr.ok > td:first-child { border-left: 4px solid #2e7d32; }
span.failed { color: #fff; background: #c62828; padding: 1px 6px; border-radius: 3px; font-weight: 600; }
span.ok { color: #fff; background: #2e7d32; padding: 1px 6px; border-radius: 3px; }
tr.tail td { border-bottom: 1px solid #bbb; padding-top: 0; }
pre { margin: 2px 0 6px; padding: 6px 8px; background: #fbf3f3; border: 1px solid #ecd2d2;
      font: 12px/1.35 ui-monospace, monospace; white-space: pre-wrap; max-width: 1300px; }
code { font: 13px ui-monospace, monospace; }
dl.legend { display: grid; grid-template-columns: max-content auto; gap: 2px 12px; margin: 0; }
dl.legend dt { font: 13px ui-monospace, monospace; font-weight: 600; }
dl.legend dd { margin: 0; }
ul.entries { margin: 0; padding-left: 18px; }
.muted { color: #777; }
)css";

// A missing field reads as empty, so callers cannot tell an absent field from one sent empty.
std::string FieldOrEmpty(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

// An access key shows only its last two characters: enough to tell two keys apart.
std::string MaskedKey(const std::string& key) {
    if (key.empty()) {
        return {};
    }
    // "ABCDEF12" gives "****12". A key of four or fewer characters shows only "****", and an empty
    // key gives an empty cell.
    return key.size() <= 4 ? std::string("****") : "****" + key.substr(key.size() - 2);
}

// Linear scan of the table; any other code, including an empty one, gives "unknown code".
std::string CodeMeaning(const std::string& code) {
    for (const auto& known : kReportCodes) {
        if (code == known.code) {
            return known.meaning;
        }
    }
    return "unknown code";
}

// A log tail with every access key masked: the report's own key wherever it appears, and any
// key the installer wrote into a URL ("&key=...") or as a terminal's "Access Code: ...".
std::string MaskKeysIn(const std::string& text, const std::string& accessKey) {
    std::string masked = text;
    // The report's own key is replaced literally, and only when it has at least four characters,
    // so a very short key does not mask ordinary text that happens to contain it. Each search
    // resumes past the inserted replacement, so replaced text is never scanned again.
    if (accessKey.size() >= 4) {
        const std::string replacement = MaskedKey(accessKey);
        for (std::size_t at = masked.find(accessKey); at != std::string::npos;
             at = masked.find(accessKey, at + replacement.size())) {
            masked.replace(at, accessKey.size(), replacement);
        }
    }
    // Group 1 is the prefix ("?key=", "&key=" or "access code:" with any spaces or tabs, in any
    // case) and is kept as written. Group 2 is the key, running up to the next "&", quote or
    // whitespace. For example, "?serial=9&key=ABCDEF12&x=1" becomes "?serial=9&key=****12&x=1".
    static const std::regex kKeys(R"(((?:[?&]key=|access code:[ \t]*))([^&'"\s]+))",
                                  std::regex::icase);
    std::string result;
    // last marks how much of masked has been copied to result, so the text between matches and
    // after the last one is copied unchanged.
    auto last = masked.cbegin();
    for (auto it = std::sregex_iterator(masked.begin(), masked.end(), kKeys);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        result.append(last, match[2].first);
        const std::string key = match[2];
        // A value that already starts with "****", such as one the first pass replaced, is kept
        // rather than masked again.
        result += key.starts_with("****") ? key : MaskedKey(key);
        last = match[2].second;
    }
    result.append(last, masked.cend());
    return result;
}

// The log lines as they were written, without the blank lines a CR LF pair leaves.
std::string LogTail(const std::string& text) {
    std::string lines;
    // "a\r\nb\rc" becomes "a\nb\nc": a CR LF pair yields one line end, and a lone CR still ends
    // its line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            lines += text[i];
        }
    }
    return lines;
}

// "2026-12-12T21:26:34Z" as "2026-12-12 21:26:34": the column says it is UTC.
std::string Readable(std::string received) {
    // Only the exact 20-character form is rewritten; any other text, including an empty one, is
    // returned unchanged.
    if (received.size() == 20 && received[10] == 'T' && received.back() == 'Z') {
        received[10] = ' ';
        received.pop_back();
    }
    return received;
}

// The text is escaped but the class is inserted as given, so only literal class names may be
// passed.
std::string Cell(const std::string& text, const char* cssClass = nullptr) {
    return std::string(cssClass != nullptr ? "<td class=\"" + std::string(cssClass) + "\">"
                                           : "<td>") +
           HtmlEscape(text) + "</td>";
}

// The id is a number, so only the file name needs escaping.
std::string ArchiveLink(const StoredUpload& upload) {
    return "<a href=\"/uploads/" + std::to_string(upload.id) + "/archive\">" +
           HtmlEscape(upload.fileName) + "</a>";
}

std::string ReportRows(const StoredReport& report, const std::vector<StoredUpload>& uploads) {
    const std::map<std::string, std::string>& f = report.fields;
    // Any value other than exactly "1", including a missing field, counts as a failure; IndexPage
    // counts failures by the same rule.
    const bool failed = FieldOrEmpty(f, "success") != "1";
    const std::string code = FieldOrEmpty(f, "reco");
    // Name, version and suffix are joined. For example, "Pinpad", "2.1" and suffix "_Acme" give
    // "Pinpad 2.1 (_Acme)", and an empty part is left out with its separator.
    std::string product = FieldOrEmpty(f, "productName");
    if (!FieldOrEmpty(f, "productVersion").empty()) {
        product += " " + FieldOrEmpty(f, "productVersion");
    }
    if (!report.suffix.empty()) {
        product += " (" + report.suffix + ")";
    }
    // The id attribute is the target of the "#report-N" links that UploadRow writes.
    std::string row = "<tr id=\"report-" + std::to_string(report.id) + "\" class=\"" +
                      (failed ? "failed" : "ok") + "\">";
    row += Cell(FieldOrEmpty(f, "computerName"), "nowrap") + Cell(product, "nowrap") +
           Cell(FieldOrEmpty(f, "serialNo"), "nowrap");
    row += std::string("<td class=\"nowrap\">") +
           (failed ? "<span class=\"failed\">FAILED</span>" : "<span class=\"ok\">OK</span>") +
           "</td>";
    // The meaning is always in the cell's title. It is shown beside the code only when the code is
    // not "S0", so success rows stay short.
    row += "<td class=\"code\" title=\"" + HtmlEscape(CodeMeaning(code)) + "\"><code>" +
           HtmlEscape(code) + "</code> <span class=\"meaning\">" +
           HtmlEscape(code == "S0" ? "" : CodeMeaning(code)) + "</span></td>";
    row += Cell(FieldOrEmpty(f, "action")) + Cell(Readable(report.received), "nowrap");
    std::string diagnostics;
    // Scans every upload for each report. Only uploads linked to this report that have an archive
    // (archiveSize not negative) are listed, each with a link to its row in the uploads table.
    for (const StoredUpload& upload : uploads) {
        if (upload.report == report.id && upload.archiveSize >= 0) {
            diagnostics += (diagnostics.empty() ? "" : "<br>") + ArchiveLink(upload) +
                           " <a class=\"muted\" href=\"#upload-" + std::to_string(upload.id) +
                           "\">(upload " + std::to_string(upload.id) + ")</a>";
        }
    }
    // "&ndash;" is markup written raw, not through HtmlEscape, so it renders as a dash in an empty
    // cell.
    row += "<td class=\"nowrap\">" + (diagnostics.empty() ? std::string("&ndash;") : diagnostics) +
           "</td>";
    // Together with the cells above, this makes eleven cells in the order of IndexPage's header
    // row.
    row += Cell(FieldOrEmpty(f, "setupVersion")) +
           Cell(MaskedKey(FieldOrEmpty(f, "accessKey")), "nowrap") +
           Cell("#" + std::to_string(report.id));
    row += "</tr>\n";
    // The tail row appears only when lastError is non-empty and spans all eleven columns. Keys are
    // masked on the raw text before LogTail and HtmlEscape. Escaping first would turn "&key=" into
    // "&amp;key=", which the key pattern no longer matches.
    const std::string tail = FieldOrEmpty(f, "lastError");
    if (!tail.empty()) {
        row += "<tr class=\"tail " + std::string(failed ? "failed" : "ok") +
               "\"><td colspan=\"11\"><pre>" +
               HtmlEscape(LogTail(MaskKeysIn(tail, FieldOrEmpty(f, "accessKey")))) +
               "</pre></td></tr>\n";
    }
    return row;
}

// The id is the target of the "#upload-N" links in ReportRows.
std::string UploadRow(const StoredUpload& upload) {
    std::string row = "<tr id=\"upload-" + std::to_string(upload.id) + "\">";
    row += Cell(FieldOrEmpty(upload.fields, "computerName"), "nowrap") +
           Cell(Readable(upload.received), "nowrap");
    // A report of 0 means the upload is tied to no report.
    row += upload.report != 0 ? "<td><a href=\"#report-" + std::to_string(upload.report) +
                                    "\">report #" + std::to_string(upload.report) + "</a></td>"
                              : std::string("<td class=\"muted\">none</td>");
    // A negative archiveSize marks an upload without an archive; its archive cell reads "none" and
    // its entries cell stays empty.
    if (upload.archiveSize >= 0) {
        row += "<td class=\"nowrap\">" + ArchiveLink(upload) + " (" +
               std::to_string(upload.archiveSize) + " bytes)</td><td>";
        if (!upload.entries.empty()) {
            row += "<ul class=\"entries\">";
            for (const ZipEntry& entry : upload.entries) {
                // Method 8 (deflate) adds the compressed size, method 0 adds "stored", and any
                // other method adds nothing.
                row += "<li><code>" + HtmlEscape(entry.name) + "</code> " +
                       std::to_string(entry.size) + " bytes" +
                       (entry.method == 8 ? ", deflated to " + std::to_string(entry.compressedSize)
                                          : std::string(entry.method == 0 ? ", stored" : "")) +
                       "</li>";
            }
            row += "</ul>";
        }
        // The error follows any entries that were listed, so a partly readable archive shows both.
        if (!upload.entriesError.empty()) {
            row += "<span class=\"failed\">not a readable archive</span> " +
                   HtmlEscape(upload.entriesError);
        }
        row += "</td>";
    } else {
        row += "<td class=\"muted\">none</td><td></td>";
    }
    row += Cell(FieldOrEmpty(upload.fields, "setupVersion")) + Cell(upload.suffix) +
           Cell("#" + std::to_string(upload.id)) + "</tr>\n";
    return row;
}

}  // namespace

// Reports and uploads are written in the order given; nothing here sorts them. Failures are
// counted first, because the summary line comes before the tables.
std::string IndexPage(const std::vector<StoredReport>& reports,
                      const std::vector<StoredUpload>& uploads) {
    std::size_t failures = 0;
    for (const StoredReport& report : reports) {
        failures += FieldOrEmpty(report.fields, "success") != "1" ? 1 : 0;
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Setup service</title><style>" +
        std::string(kStyle) +
        "</style></head><body>\n<h1>Setup service</h1>\n<p class=\"summary\">" +
        std::to_string(reports.size()) + " completion report(s), " + std::to_string(failures) +
        " failed; " + std::to_string(uploads.size()) +
        " diagnostic upload(s). Newest first.</p>\n"
        "<h2>Completion reports</h2>\n<table><tr><th>PC</th><th>Product</th>"
        "<th>Serial number</th><th>Result</th><th>Report code</th><th>Action</th>"
        "<th>Received (UTC)</th><th>Diagnostics</th><th>Setup</th><th>Key</th>"
        "<th>Report</th></tr>\n";
    for (const StoredReport& report : reports) {
        page += ReportRows(report, uploads);
    }
    page += "</table>\n<h2>Report codes</h2>\n<dl class=\"legend\">";
    for (const auto& known : kReportCodes) {
        // The legend comes from the constant table and is written unescaped.
        page += "<dt>" + std::string(known.code) + "</dt><dd>" + known.meaning + "</dd>";
    }
    page +=
        "</dl>\n<p class=\"muted\">A failed run's last log lines are shown under its report; "
        "the diagnostic archive holds the whole log (Marnock.txt) and the PC's system report "
        "(MKSysInfo.txt).</p>\n"
        "<h2>Diagnostic uploads</h2>\n<table><tr><th>PC</th><th>Received (UTC)</th>"
        "<th>Run</th><th>Archive</th><th>Entries</th><th>Setup</th><th>Suffix</th>"
        "<th>Upload</th></tr>\n";
    for (const StoredUpload& upload : uploads) {
        page += UploadRow(upload);
    }
    page += "</table>\n</body></html>\n";
    return page;
}

}  // namespace setup_server
