// What a download offers its companion copy: the local file it writes.
#pragma once

#include <string>

class IDownloadFile {
public:
    virtual ~IDownloadFile() = default;
    // Full path of the local file the download writes; fixed when the download is loaded.
    virtual std::string SourcePath() = 0;
};
