/*
** Fuzz target: the header scan and records of the tranche index
** "cmodbinf.inf" of a deal database.
**
** Input: one flag byte, then the text of the file. The file is written into
** a temporary database directory (with a one-line CUSIP table) and opened as a tranche index (bit 0: its
** records preloaded); a search over every record then runs (bit 1: over all
** records, not only those with a lockout month), and the handle is freed.
**
** A malformed file is the expected outcome (a failed opening, or records
** with empty fields); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "fuzz/fuzz_files.h"

namespace {

/* The opening also reads the CUSIP table of the directory. */
const char kCusips[] = "=END_WITH_NEWLINE\n=FORMAT\n SNAME____ LENGTH REPTYPE\n CUSIP         11 CHAR\n"
                       " DEALNAME      10 CHAR\n TRNAME         4 CHAR\n=SORT_FIELD CUSIP\n=END\n"
                       "TST1000A3  TEST1     A\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    /* Record files are opened by lower-case path names. */
    const std::string dirname = "/tmp/dbhdr_" + std::to_string(getpid());
    if (mkdir(dirname.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string path = dirname + "/cmodbinf.inf";
    const std::string cusips = dirname + "/cmocusip.inf";
    fuzzfile::write_file(cusips, kCusips);
    fuzzfile::write_file(path, text);
    QELMDB *db = qelmdb_init((void *)(dirname + "/").c_str(), flags & 1, 0);
    if (db) {
        db->qelmdb_search_all_recs = (flags & 2) ? 1 : 0;
        char msg[200];
        if (qelmdb_find_init(db, "WAL > 0 OR PAC OR NOT PAC", msg) == 0) {
            QELMDBREC rec;
            memset(&rec, 0, sizeof rec);
            for (int n = 0; n < 10000 && qelmdb_find(db, &rec); ++n) (void)strlen(rec.DEALNAME);
        }
        qelmdb_free(&db);
    }
    unlink(path.c_str());
    unlink(cusips.c_str());
    rmdir(dirname.c_str());
    return 0;
}
