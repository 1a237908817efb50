#pragma once

#include <string>

namespace quorvel {

// A shared library loaded at run time; closed when the object goes.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file (a bare name goes through the system's search). On failure
    // the library stays closed and ErrorText() says why.
    bool Open(const std::string& fileName);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // The address of an exported symbol, nullptr when the library lacks it.
    void* Symbol(const char* name) const;
    // The loader's reason for the last failed Open.
    const std::string& ErrorText() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace quorvel
