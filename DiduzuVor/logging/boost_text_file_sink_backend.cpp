// The file backend of the library's Boost.Log logs.
#include "DiduzuVor/logging/boost_text_file_sink_backend.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/log/exceptions.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/calendar.h"

namespace Kel {

// Holds every piece of file state; the backend's public methods take its mutex before touching any
// of it, and Consume takes it itself.
class BoostTextFileSinkBackend::Implementation {
public:
    Implementation(const std::string& pattern, std::ios_base::openmode mode, std::uint64_t rotation,
                   bool flushEach, bool localTime)
        : openMode(AdjustMode(mode)),
          rotationSize(rotation),
          autoFlush(flushEach),
          localTimeFileNames(localTime) {
        // The folder is made absolute against the working directory at construction, so a later
        // change of that directory does not move the logs.
        const boost::filesystem::path full(pattern);
        storageFolder = boost::filesystem::absolute(full.parent_path());
        namePattern = full.filename().string();
    }

    // Examples: app becomes out|app; in|out becomes out|trunc, as neither append nor truncation
    // was asked for.
    static std::ios_base::openmode AdjustMode(std::ios_base::openmode mode) {
        mode &= ~std::ios_base::in;
        mode |= std::ios_base::out;
        if ((mode & (std::ios_base::app | std::ios_base::trunc)) == 0) {
            mode |= std::ios_base::trunc;
        }
        return mode;
    }

    // The pattern with its fields filled: %N (with an optional width) from the counter, %Y %y
    // %m %d %H %M %S from the clock, %% a percent sign; anything else stays as written.
    std::string NextName() {
        // Each name takes the counter's value once; scanForFiles may move the counter past files
        // already on disk.
        std::string name = NameFor(counter);
        ++counter;
        return name;
    }

    // Does not advance the counter, so Consume can ask what the next name would be without using
    // it up.
    std::string NameFor(unsigned number) const {
        const std::time_t now = std::time(nullptr);
        std::tm fields{};
        if (localTimeFileNames) {
            platform::ToLocalTime(now, fields);
        } else {
            platform::ToUtcTime(now, fields);
        }
        std::string name;
        char text[32];
        for (std::size_t i = 0; i < namePattern.size(); ++i) {
            // A '%' that ends the pattern is copied as it is.
            if (namePattern[i] != '%' || i + 1 >= namePattern.size()) {
                name += namePattern[i];
                continue;
            }
            std::size_t j = i + 1;
            int width = 0;
            while (j < namePattern.size() && namePattern[j] >= '0' && namePattern[j] <= '9') {
                // The width is capped at 20, so a padded number always fits in text.
                width = std::min(width * 10 + (namePattern[j] - '0'), 20);
                ++j;
            }
            // A pattern that ends after the width digits gives '\0', which falls through to the
            // literal case.
            const char field = j < namePattern.size() ? namePattern[j] : '\0';
            int value = -1;
            int digits = 2;
            switch (field) {
                case 'N':
                    // Example: "%3N" with number 7 gives "007"; with no width it gives "7".
                    std::snprintf(text, sizeof text, "%0*u", width, number);
                    name += text;
                    i = j;
                    continue;
                case '%':
                    name += '%';
                    i = j;
                    continue;
                case 'Y':
                    value = fields.tm_year + 1900;
                    digits = 4;
                    break;
                case 'y':
                    value = fields.tm_year % 100;
                    break;
                case 'm':
                    value = fields.tm_mon + 1;
                    break;
                case 'd':
                    value = fields.tm_mday;
                    break;
                case 'H':
                    value = fields.tm_hour;
                    break;
                case 'M':
                    value = fields.tm_min;
                    break;
                case 'S':
                    value = fields.tm_sec;
                    break;
                default:
                    break;
            }
            // An unknown field, or a width on a date or time field, copies only the '%' here; the
            // following characters are then copied in later turns of the loop, so "%5Y" and "%Q"
            // stay as written.
            if (value < 0 || width != 0) {
                name += namePattern[i];
                continue;
            }
            // The year takes four digits and every other field two: month 3 becomes "03".
            std::snprintf(text, sizeof text, "%0*d", digits, value);
            name += text;
            i = j;
        }
        return (storageFolder / name).string();
    }

    // The close handler writes before the file closes, so its text ends the file; clear resets the
    // stream's error flags for the next open, and the collector gets the name only once the file
    // is closed.
    void CloseAndCollect() {
        if (closeHandler) {
            RunHandler(closeHandler);
        }
        file.close();
        file.clear();
        if (collector) {
            collector->store_file(fileName);
        }
    }

    // A handler writes through text mode like the records do.
    void RunHandler(const Handler& handler) {
        std::ostringstream text;
        handler(text);
        WriteTextMode(file, text.str());
    }

    // Example: "a\nb\n" is written as "a\r\nb\r\n"; text without a line feed is written unchanged.
    static void WriteTextMode(std::ofstream& out, const std::string& text) {
        // Text mode as the files' readers expect it: every line feed is CR LF on disk.
        std::size_t start = 0;
        for (std::size_t lf = text.find('\n'); lf != std::string::npos;
             lf = text.find('\n', start)) {
            out.write(text.data() + start, static_cast<std::streamsize>(lf - start));
            out.write("\r\n", 2);
            start = lf + 1;
        }
        out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    }

    void Consume(const std::string& record) {
        std::lock_guard lock(mutex);
        bool reuseName = false;
        // A stream in a failed state is closed. A file that holds bytes goes to the collector; an
        // empty or unreadable one is reopened under the same name instead of taking a new counter
        // value.
        if (file.is_open() && !file.good()) {
            file.close();
            file.clear();
            boost::system::error_code error;
            const auto size = boost::filesystem::file_size(fileName, error);
            if (!error && size > 0) {
                if (collector) {
                    collector->store_file(fileName);
                }
            } else {
                reuseName = true;
            }
        } else if (file.is_open() && charactersWritten + record.size() >= rotationSize &&
                   NameFor(counter) != fileName.string()) {
            // Names made of the date and time repeat within a second. Rotating to the same name
            // would continue the file just handed to the collector, which would then count it
            // twice and could delete it while it is written; so the file grows on until the
            // name changes.
            CloseAndCollect();
        }
        if (!file.is_open()) {
            if (!reuseName) {
                fileName = NextName();
            }
            // The folder is created on every open, so a folder removed while logging comes back.
            boost::filesystem::create_directories(fileName.parent_path());
            // Binary mode adds no conversion of its own; the CR LF pairs come only from
            // WriteTextMode.
            file.open(fileName.string(), openMode | std::ios_base::binary);
            if (!file.is_open()) {
                // The record is lost; as the file stays closed, the next record tries again under
                // a new name.
                throw boost::filesystem::filesystem_error(
                    "Failed to open file for writing", fileName,
                    boost::system::errc::make_error_code(boost::system::errc::io_error));
            }
            if (openHandler) {
                RunHandler(openHandler);
            }
            // In append mode the position is the existing file's length, so rotation counts what
            // was already there; a failed tellp counts as 0.
            const auto position = file.tellp();
            charactersWritten = position < 0 ? 0 : static_cast<std::uint64_t>(position);
        }
        WriteTextMode(file, record);
        // Each record ends with CR LF. The count adds one character for it and counts the record
        // before conversion, while a reopened file is counted by its size on disk.
        WriteTextMode(file, "\n");
        charactersWritten += record.size() + 1;
        if (autoFlush) {
            file.flush();
        }
    }

    std::mutex mutex;
    std::ios_base::openmode openMode;
    boost::filesystem::path storageFolder;
    std::string namePattern;
    unsigned counter = 0;
    boost::filesystem::path fileName;
    std::ofstream file;
    std::uint64_t charactersWritten = 0;
    boost::shared_ptr<boost::log::sinks::file::collector> collector;
    Handler openHandler;
    Handler closeHandler;
    std::uint64_t rotationSize;
    bool autoFlush;
    bool finalRotation = true;
    bool localTimeFileNames;
};

BoostTextFileSinkBackend::BoostTextFileSinkBackend(const std::string& pattern,
                                                   std::ios_base::openmode mode,
                                                   std::uint64_t rotationSize, bool autoFlush,
                                                   bool localTimeFileNames)
    : impl_(std::make_unique<Implementation>(pattern, mode, rotationSize, autoFlush,
                                             localTimeFileNames)) {}

// Runs under the mutex; a failing close handler or collector is swallowed, since a destructor must
// not throw.
BoostTextFileSinkBackend::~BoostTextFileSinkBackend() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->finalRotation && impl_->file.is_open() && impl_->charactersWritten > 0) {
        try {
            impl_->CloseAndCollect();
        } catch (const std::exception&) {
            // A collector that cannot trim the folder now leaves it for the next start.
        }
    }
}

void BoostTextFileSinkBackend::consume(const boost::log::record_view& /*record*/,
                                       const string_type& formatted) {
    impl_->Consume(formatted);
}

void BoostTextFileSinkBackend::flush() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->file.is_open()) {
        impl_->file.flush();
    }
}

void BoostTextFileSinkBackend::setFileCollector(
    boost::shared_ptr<boost::log::sinks::file::collector> collector) {
    std::lock_guard lock(impl_->mutex);
    impl_->collector = std::move(collector);
}

// The counter is handed to the collector, which moves it past the highest number found, so new
// files do not reuse old names.
std::uintmax_t BoostTextFileSinkBackend::scanForFiles() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->collector) {
        BOOST_LOG_THROW_DESCR(boost::log::setup_error, "File collector is not set");
    }
    return impl_->collector->scan_for_files(boost::log::sinks::file::scan_matching,
                                            impl_->storageFolder / impl_->namePattern,
                                            &impl_->counter);
}

void BoostTextFileSinkBackend::setRotationSize(std::uint64_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->rotationSize = bytes;
}

void BoostTextFileSinkBackend::setOpenHandler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->openHandler = std::move(handler);
}

void BoostTextFileSinkBackend::setCloseHandler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->closeHandler = std::move(handler);
}

std::string BoostTextFileSinkBackend::currentFileName() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->file.is_open() ? impl_->fileName.string() : std::string();
}

}  // namespace Kel
