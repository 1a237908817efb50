#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// Base of every error the core raises; the message is what the user sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that does not read as a number or a byte.
class ConvertError : public Error {
public:
    using Error::Error;
};

}  // namespace quorvel
