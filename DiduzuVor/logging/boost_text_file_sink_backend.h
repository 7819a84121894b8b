// The file backend of the library's Boost.Log logs: numbered or dated file names, rotation by
// size, CR LF line ends and a file collector that keeps the folder within limits.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/frontend_requirements.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <ostream>
#include <string>

namespace Kel {

class BoostTextFileSinkBackend : public boost::log::sinks::basic_formatted_sink_backend<
                                     char, boost::log::sinks::synchronized_feeding> {
public:
    using Handler = std::function<void(std::ostream&)>;

    // pattern: folder and file name; the name may hold the date and time fields of strftime and
    // %N (or %5N...) for a counter. Input is removed from the mode, output is added, and
    // truncation too when the mode asks for neither append nor truncation.
    BoostTextFileSinkBackend(const std::string& pattern, std::ios_base::openmode mode,
                             std::uint64_t rotationSize, bool autoFlush, bool localTimeFileNames);
    // A file with something written is rotated one last time.
    ~BoostTextFileSinkBackend();

    // One formatted record, on the sink's feeding thread.
    void consume(const boost::log::record_view& record, const string_type& formatted);
    void flush();

    void setFileCollector(boost::shared_ptr<boost::log::sinks::file::collector> collector);
    // Finds the files of the pattern already in the folder, so the collector counts them and the
    // counter moves past them; the number found. Throws without a collector.
    std::uintmax_t scanForFiles();
    void setRotationSize(std::uint64_t bytes);
    void setOpenHandler(Handler handler);
    void setCloseHandler(Handler handler);
    // The file being written; empty when none is open.
    std::string currentFileName() const;

    class Implementation;

private:
    std::unique_ptr<Implementation> impl_;
};

}  // namespace Kel
