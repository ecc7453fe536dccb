// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace voralin::cli::test {

// Owns one directory on disk: the constructor creates it and the destructor deletes it, so paths
// built with operator/ are good only while the object lives. Copying is disabled because two
// owners would remove the same directory.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "voralin-cli-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, so it gets a writable copy, with the
        // terminator that the iterator range leaves out.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        fPath = buf.data();
    }
    ~TTempFolder() {
        // With an error_code a failed removal is ignored; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string operator/(const std::string& name) const { return (fPath / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(fPath))
            names.push_back(e.path().filename().string());
        // Directory iteration has no specified order.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path fPath;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace voralin::cli::test
