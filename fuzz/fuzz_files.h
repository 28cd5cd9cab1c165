/*
** Scratch files for the fuzz targets that drive readers through the file
** system: each input is written to a file under the target's own folder
** before the reader opens it.
*/
#ifndef FUZZ_FUZZ_FILES_H
#define FUZZ_FUZZ_FILES_H

#include <cstdio>
#include <string>

namespace fuzzfile {

/* Writes text to path whole; a file that cannot be made is left absent
** and the reader under test meets its missing-file path. */
inline void write_file(const std::string &path, const std::string &text)
{
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
}

} // namespace fuzzfile

#endif
