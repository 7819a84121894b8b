// Reads an archive back with three independent readers: unzip -t, zipinfo -v and Python's
// zipfile (which also shows the raw local headers).
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

// One entry as Python's zipfile sees it, with the local header's flags and extra field.
struct ZipEntryFields {
    std::string name;
    unsigned flags = 0;
    unsigned method = 0;
    std::string dateTime;  // "Y-M-D h:m:s"
    unsigned long crc = 0;
    unsigned long compressedSize = 0;
    unsigned long size = 0;
    unsigned long externalAttributes = 0;
    unsigned createVersion = 0;  // the two bytes of "version made by"
    unsigned extractVersion = 0;
    std::string centralExtra;  // hexadecimal
    unsigned localFlags = 0;
    std::string localExtra;  // hexadecimal
    unsigned long localOffset = 0;
    std::string sha256;  // of the data zipfile reads (and checks against the CRC)
};

struct ZipReadBack {
    bool zipfileOk = false;     // zipfile opened it and every entry's CRC matched
    std::string zipfileOutput;  // raw, for failure messages
    std::vector<ZipEntryFields> entries;
    ProgramResult unzipTest;  // unzip -t
    ProgramResult zipinfo;    // zipinfo -v
};

inline constexpr const char* kZipfileScript = R"py(
import hashlib, struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print("testzip", bad)
    raw = open(sys.argv[1], "rb").read()
    for i in z.infolist():
        at = i.header_offset
        sig, need, flags, method, t, d, crc, cs, us, nl, el = struct.unpack("<IHHHHHIIIHH", raw[at:at + 30])
        local_extra = raw[at + 30 + nl:at + 30 + nl + el]
        dt = "%d-%d-%d %d:%d:%d" % i.date_time
        data = z.read(i.filename)
        print("\t".join(str(x) for x in [i.filename, i.flag_bits, i.compress_type, dt, i.CRC,
              i.compress_size, i.file_size, i.external_attr, (i.create_system << 8) | i.create_version,
              i.extract_version, i.extra.hex(), flags, local_extra.hex(), i.header_offset,
              hashlib.sha256(data).hexdigest()]))
)py";

inline ZipReadBack ReadBackZip(const std::string& archive) {
    ZipReadBack back;
    back.unzipTest = RunProgram("/usr/bin/unzip", {"-t", archive});
    back.zipinfo = RunProgram("/usr/bin/zipinfo", {"-v", archive});
    const ProgramResult python = RunProgram("/usr/bin/python3", {"-c", kZipfileScript, archive});
    back.zipfileOutput = python.out + python.err;
    back.zipfileOk = python.exitCode == 0 && python.out.rfind("testzip None\n", 0) == 0;
    std::istringstream lines(python.out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) {
            f.push_back(cell);
        }
        if (f.size() != 15) {
            back.zipfileOk = false;
            continue;
        }
        ZipEntryFields e;
        e.name = f[0];
        e.flags = std::stoul(f[1]);
        e.method = std::stoul(f[2]);
        e.dateTime = f[3];
        e.crc = std::stoul(f[4]);
        e.compressedSize = std::stoul(f[5]);
        e.size = std::stoul(f[6]);
        e.externalAttributes = std::stoul(f[7]);
        e.createVersion = std::stoul(f[8]);
        e.extractVersion = std::stoul(f[9]);
        e.centralExtra = f[10];
        e.localFlags = std::stoul(f[11]);
        e.localExtra = f[12];
        e.localOffset = std::stoul(f[13]);
        e.sha256 = f[14];
        back.entries.push_back(e);
    }
    return back;
}

// The SHA-256 of a file, as Python computes it.
inline std::string Sha256OfFile(const std::string& path) {
    const ProgramResult python = RunProgram(
        "/usr/bin/python3",
        {"-c",
         "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
         path});
    return python.out.substr(0, python.out.find('\n'));
}

}  // namespace testing_support
