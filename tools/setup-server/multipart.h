// A strict reader of multipart/form-data bodies: a body is taken whole and well formed, or not
// at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setup_server {

struct MultipartPart {
    std::string name;
    std::string fileName;  // empty for a plain field
    bool hasFileName = false;
    std::string contentType;
    std::string_view content;  // within the body that was read
};

// The boundary named by a multipart/form-data Content-Type; empty when there is none.
std::string MultipartBoundary(const std::string& contentType);

// Reads the parts of a body; false with a reason when it is not one whole multipart body: no
// first boundary, a part without its headers' end or without a form-data name, no closing
// boundary.
bool ParseMultipart(const std::string& contentType, std::string_view body,
                    std::vector<MultipartPart>& parts, std::string& error);

}  // namespace setup_server
