/*
 * Creates a uniquely named directory when the object is constructed, lets tests write files below
 * it, and deletes the whole tree on destruction.
 */
#include "support/tempdir.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    const char *base = getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    for (char c : root)
        if (c >= 'A' && c <= 'Z') root = "/tmp"; // the whole path must survive lower-casing
    for (int attempt = 0; attempt < 1000; attempt++) {
        // The process id separates test processes and the counter separates objects within one:
        // process 4321 starts with norvatest_4321_0, then norvatest_4321_1.
        std::string p = root + "/norvatest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        if (mkdir(p.c_str(), 0700) == 0) {
            path_ = p;
            return;
        }
        // Only a name already taken is worth another number; other errors would repeat, so they go
        // straight to the throw.
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create a temporary directory under " + root);
}

TempDir::~TempDir()
{
    // With an error code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string &rel, const std::string &content) const
{
    std::string p = *this / rel;
    FILE *fp = fopen(p.c_str(), "wb");
    if (!fp) throw std::runtime_error("cannot write " + p);
    fwrite(content.data(), 1, content.size(), fp);
    fclose(fp);
}

} // namespace testsupport
