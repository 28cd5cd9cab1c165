// A temporary directory for one test, removed with everything in it when the
// object goes. Its name is lower case (digits only after a fixed prefix),
// because the file wrappers lower-case paths.
#ifndef TESTSUPPORT_TEMPDIR_H
#define TESTSUPPORT_TEMPDIR_H

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }
    // Writes a file (relative to the directory) with the given content.
    void write(const std::string &rel, const std::string &content) const;

private:
    std::string path_;
};

} // namespace testsupport

#endif
