// The shared library's file object over the layer's files, with its error hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/file.h"

// Mode flags of Open.
enum CsdFileMode : unsigned {
    kCsdFileRead = 2,
    kCsdFileWrite = 4,
    kCsdFileWriteThrough = 8,
    kCsdFileOverlapped = 32,
};

// Creation of Open.
enum CsdFileCreation : unsigned {
    kCsdOpenAlways = 1,
    kCsdOpenExisting = 2,
    kCsdCreateAlways = 3,
    kCsdCreateNew = 4,
};

// Sharing of Open.
enum CsdFileShare : unsigned { kCsdShareRead = 1, kCsdShareWrite = 2 };

class CsdIFileIo {
public:
    virtual ~CsdIFileIo() = default;
    virtual bool Open(const std::string& path, unsigned mode, unsigned creation,
                      unsigned sharing) = 0;
    virtual bool Close() = 0;
    virtual bool SetEnd() = 0;
    virtual bool Read(void* buffer, std::size_t count, std::size_t* bytesRead) = 0;
    virtual bool ReadAll(std::string& text) = 0;
    virtual bool Write(const std::string& text) = 0;
    virtual bool Append(const std::string& text) = 0;
    virtual bool GetSize(std::uint32_t& size) = 0;
    virtual int LastError() = 0;
    virtual bool Flush() = 0;
};

// Not thread-safe: its users guard it.
class CsdBaseFileIo : public CsdIFileIo {
public:
    CsdBaseFileIo() = default;
    CsdBaseFileIo(const CsdBaseFileIo&) = delete;
    CsdBaseFileIo& operator=(const CsdBaseFileIo&) = delete;
    ~CsdBaseFileIo() override;

    bool Open(const std::string& path, unsigned mode, unsigned creation, unsigned sharing) override;
    bool Close() override;
    bool SetEnd() override;
    bool Read(void* buffer, std::size_t count, std::size_t* bytesRead) override;
    bool ReadAll(std::string& text) override;
    bool Write(const std::string& text) override;
    bool Append(const std::string& text) override;
    bool GetSize(std::uint32_t& size) override;
    int LastError() override { return static_cast<int>(lastError_); }
    bool Flush() override;

    // Where failures are told; the library's own file objects keep quiet.
    virtual void ReportError(const std::string& message, std::uint32_t code);
    virtual void ReportWarning(const std::string& message);

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return path_; }

private:
    void StoreLastError();

    platform::File file_;
    std::string path_;
    std::uint32_t lastError_ = 0;
    bool writeThrough_ = false;
};

class CsdFileIo : public CsdBaseFileIo {
public:
    void ReportError(const std::string& message, std::uint32_t code) override;
    void ReportWarning(const std::string& message) override;
};

// Both separators divide a path, as they do on Windows. A host path is handed to the layer with
// forward slashes only, since the host takes a backslash for part of a name.
std::string CsdNativePath(const std::string& path);
