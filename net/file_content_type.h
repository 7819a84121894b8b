// The content type the classes root names for a file's extension.
#pragma once

#include <string>

// "Content Type" of the key named like the path's extension (dot included) under
// HKEY_CLASSES_ROOT, at most 127 bytes; "application/octet-stream" when the path has no
// extension or the registry names no type.
std::string FileContentType(const std::string& path);
