// Reading a file whole, for tests that compare what was written with what
// was expected.
#ifndef TESTSUPPORT_FILEIO_H
#define TESTSUPPORT_FILEIO_H

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole content of a file, byte for byte (empty when it cannot be read).
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace testsupport

#endif
