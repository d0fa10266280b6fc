#pragma once

// The remote interface's token: 32 random bytes as 64 hexadecimal digits,
// kept in a file only its owner may read. Made at the first start of the
// interface; read again at every later one. Never logged.

#include <string>

namespace remote {

struct TokenFile
{
    std::string token; // empty when none could be had
    std::string error; // why, for the operator
    bool created = false; // written by this call
};

// Reads the token at path, or makes one and writes it there with mode 0600.
// A file that is not a regular file, that others may read or write, or that
// holds no token of the right form is refused with its reason, and never
// overwritten.
TokenFile loadOrCreateToken(const std::string &path);

// Equal texts, in a time that does not depend on where they differ.
bool sameToken(const std::string &a, const std::string &b);

} // namespace remote
