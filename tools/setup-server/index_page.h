// The setup web service's overview page: the reports and uploads it keeps.
#pragma once

#include <string>
#include <vector>

#include "tools/setup-server/report_store.h"

namespace setup_server {

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// Escaped for HTML text and attribute values, as valid UTF-8.
std::string HtmlEscape(const std::string& text);

std::string IndexPage(const std::vector<StoredReport>& reports,
                      const std::vector<StoredUpload>& uploads);

}  // namespace setup_server
