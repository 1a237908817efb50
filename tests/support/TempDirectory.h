#pragma once

#include <string>
#include <string_view>

// A private directory (mode 0700) for one test, removed with everything in it
// at the end of its scope. Raises when none can be made.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // The path of a name inside it.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file of that name with these bytes; returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const;

private:
    std::string path_;
};
