// Hiding secrets that travel in web addresses before a line is written anywhere.
#pragma once

#include <string>
#include <string_view>

namespace Kel {

// The text with the value of every query parameter whose name ends in "key" (any case: "key",
// "accessKey") replaced by "****"; the rest of the line stays as it is.
std::string MaskUrlSecrets(std::string_view text);

}  // namespace Kel
