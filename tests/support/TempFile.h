#pragma once

#include <string>
#include <string_view>

namespace quorvel::test {

// A file with the given content in a private temporary directory, removed with it.
class TempFile {
public:
    explicit TempFile(std::string_view content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& directory() const { return dir_; }

private:
    std::string dir_;
    std::string path_;
};

// The content of a file under the fixtures directory.
std::string FileText(const std::string& path);
std::string FixtureText(const std::string& relativePath);

}  // namespace quorvel::test
