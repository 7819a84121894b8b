// The files tests' own corner: paths of the system the tests run on inside the test's scratch
// folder, and the bytes of a file read and written without the layer.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace files_test {

class FilesTest : public testing::Test {
protected:
    ~FilesTest() override {
        // A read-only file would stay behind on Windows, where the scratch folder's removal
        // cannot delete it.
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Dir(), ec)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        }
    }

    // The path of a name in the scratch folder, with the system's own separator.
    std::string Path(const std::string& name) const {
#ifdef _WIN32
        return scratch.Dir() + "\\" + name;
#else
        return scratch.Dir() + "/" + name;
#endif
    }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // The file's bytes, or "<missing>" when there is no such file.
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        if (!in) {
            return "<missing>";
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const {
        return std::filesystem::exists(Path(name));
    }

    testing_support::Scratch scratch;
};

}  // namespace files_test
