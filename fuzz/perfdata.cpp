/*
** Fuzz target: the loader of performance-data files.
**
** Input: one flag byte, then the text of one performance-data file. A
** temporary database directory gets PD_FILE.INF (the types DEALSTAT,
** STANDARD_VARS and TRANCHE), PD_FIELD.INF (format lines for files without
** their own format) and the file, under the type the low two bits choose
** (3: the TRANCHE type in the all-deals directory). A search over every
** loaded record of deal FZ then runs, each record's values are read, and
** the handle is freed.
**
** A malformed file is the expected outcome (messages, records with missing
** values, or none); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "fuzz/fuzz_files.h"

namespace {

const char kPdFile[] = "=END_WITH_NEWLINE\n=ENV N_FILE_TYPES 3\n=FORMAT\n SNAME__________ LENGTH REPTYPE\n"
                       " FILE_TYPE           13 CHAR\n FILE_TYPE_ALIAS      4 CHAR\n=END\n"
                       "DEALSTAT     DS\nSTANDARD_VARSSV\nTRANCHE      TR\n";

const char kPdField[] = "=END_WITH_NEWLINE\n=ENV N_FORMAT_LINES 2\n=FORMAT\n SNAME_________ LENGTH REPTYPE\n"
                        " PD_FORMAT_LINE     40 CHAR\n=END\n"
                        "=END_WITH_NEWLINE\n=ENV ENTITY_NAME_FIELD \"GROUPNO\"\n=FORMAT\n"
                        " SNAME____ LENGTH REPTYPE\n DEALNAME       6 CHAR\n CDU_YYMM       5 CHAR\n"
                        " FIELD          6 CHAR\n GROUPNO        3 CHAR\n NUMBER         8 FLOAT\n"
                        " PERCENT        8 FLOAT\n BALANCE       10 FLOAT\n=END\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    static const char *const kTypes[] = {"DEALSTAT", "STANDARD_VARS", "TRANCHE", "TRANCHE"};
    const char *type = kTypes[flags & 3];
    const bool all_deals = (flags & 3) == 3;

    /* Record files are opened by lower-case path names. */
    const std::string dir = "/tmp/perfdata_" + std::to_string(getpid());
    const std::string sub = dir + (all_deals ? "/data/0000/all_deals_path" : "/data/0000/fz");
    for (const std::string &d : {dir, dir + "/data", dir + "/data/0000", sub})
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string file = sub + "/fz.pd_" + type + ".dat";
    fuzzfile::write_file(dir + "/pd_file.inf", kPdFile);
    fuzzfile::write_file(dir + "/pd_field.inf", kPdField);
    std::string lower = file;
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    fuzzfile::write_file(lower, text);

    QELMDBINIT init;
    memset(&init, 0, sizeof init);
    init.qelmdbinit_mode = QELMDB_INIT_PERFDATA;
    init.qelmdbinit_path = const_cast<char *>(dir.c_str());
    init.qelmdbinit_pd_all_deals = all_deals ? 1 : 0;
    QELMDB *db = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
    free(init.qelmdbinit_errmsg);
    if (db) {
        char msg[200];
        const char *criteria = (flags & 4) ? "DEALNAME_SCOPE(\"FZ\",\"FZ\") AND DATAVAL_N > 0"
                                           : "(DEALNAME := \"FZ\") AND ENTITY_TYPE_SCOPE(\"*\")";
        if (qelmdb_find_init(db, criteria, msg) == 0) {
            QELMDBREC rec;
            memset(&rec, 0, sizeof rec);
            for (int n = 0; n < 100000 && qelmdb_find(db, &rec); ++n) {
                if (rec.datahist_datatype == 4)
                    for (int i = 0; i < rec.DATAVAL_N; ++i)
                        if (const char *t = ((char *const *)rec.datahist_vals)[i]) (void)strlen(t);
            }
            qelmdbrec_datahist_clean(&rec);
        }
        qelmdb_free(&db);
    }
    unlink(lower.c_str());
    unlink((dir + "/pd_file.inf").c_str());
    unlink((dir + "/pd_field.inf").c_str());
    rmdir(sub.c_str());
    rmdir((dir + "/data/0000").c_str());
    rmdir((dir + "/data").c_str());
    rmdir(dir.c_str());
    return 0;
}
