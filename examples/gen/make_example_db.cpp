// Writes the example installed deal database: a few base deal files (CDI)
// and monthly update files (CDU) in their YYMM directories, the
// version-information file "qelmsubs.inf", and the status list
// "cmostat.qa" naming every file with its size, time and signature.
//
// Every data file carries a control line with its own signature, made with
// the engine's signature routines; the status list carries one too. File
// times are set to the times the list gives, all derived from the as-of
// date, so the same date always gives the same database byte for byte.
//
//     make_example_db OUTDIR YYYYMMDD
//
// The update months are the as-of month and the one before it, so that the
// tool's default cut-off (two months back) checks them.
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sys/porttext_sig.h"

namespace {

struct Entry {
    std::string listed;  // FNAME value, e.g. file=cmo_cdu/1902/EX01.CDU
    std::string path;    // where it is written
    long size = 0;
    long utc = 0;
    unsigned long signature = 0;
};

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "make_example_db: %s: %s\n", what.c_str(), strerror(errno));
    exit(1);
}

void make_dir(const std::string &p)
{
    if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + p);
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) fail("open " + path);
    if (fwrite(text.data(), 1, text.size(), fp) != text.size()) fail("write " + path);
    if (fclose(fp) != 0) fail("close " + path);
}

std::string ctrl_line(long ctrlno, long created, unsigned long signature)
{
    FILE_CTRLNO rec;
    memset(&rec, 0, sizeof rec);
    rec.fctrl_ctrlno = ctrlno;
    rec.fctrl_seqno = 1;
    rec.fctrl_created = created;
    rec.fctrl_modified = created;
    rec.fctrl_signature = signature;
    char buf[NORVA_FILE_CTRLNO_LINE_MAX];
    format_norva_file_ctrlno_record(buf, &rec);
    return std::string(buf) + "\n";
}

// Writes body behind a control line on line 1 that carries the signature of
// every other line. The signature has a fixed width in the control line, so
// the placeholder written first keeps the file's size.
unsigned long write_signed(const std::string &path, long ctrlno, long created, const std::string &body)
{
    write_text(path, ctrl_line(ctrlno, created, 1) + body);
    FILE_CTRLNO rec;
    memset(&rec, 0, sizeof rec);
    rec.fctrl_lineno = 1;
    if (norva_create_file_signature(path.c_str(), &rec) != 0) fail("signature of " + path);
    write_text(path, ctrl_line(ctrlno, created, (unsigned long)rec.fctrl_signature) + body);
    return (unsigned long)rec.fctrl_signature;
}

void set_time(const std::string &path, long t)
{
    struct utimbuf ut;
    ut.actime = (time_t)t;
    ut.modtime = (time_t)t;
    if (utime(path.c_str(), &ut) != 0) fail("utime " + path);
}

long file_size(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail("stat " + path);
    return (long)st.st_size;
}

std::string yymm_of(int year, int month)
{
    char b[16];
    snprintf(b, sizeof b, "%02d%02d", year % 100, month);
    return b;
}

std::string cdi_text(const char *deal, long orig_bal, double coupon_a)
{
    char b[1024];
    snprintf(b, sizeof b,
             "! Example base deal file\n"
             "DEAL %s\n"
             "SETTLE 20180130\n"
             "TRANCHE A   BALANCE %ld COUPON %.2f\n"
             "TRANCHE B   BALANCE %ld COUPON %.2f\n"
             "TRANCHE R   BALANCE 0 RESIDUAL\n"
             "COLLATERAL  POOL 1 BALANCE %ld WAC 4.75 WAM 357\n"
             "END\n",
             deal, orig_bal * 4 / 5, coupon_a, orig_bal / 5, coupon_a + 0.75, orig_bal);
    return b;
}

std::string cdu_text(const char *deal, const std::string &yymm, double factor)
{
    char b[512];
    snprintf(b, sizeof b,
             "! Example monthly update file\n"
             "UPDATE %s %s\n"
             "FACTOR A %.7f\n"
             "FACTOR B 1.0000000\n"
             "END\n",
             deal, yymm.c_str(), factor);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || strlen(argv[2]) != 8) {
        fprintf(stderr, "usage: make_example_db OUTDIR YYYYMMDD\n");
        return 2;
    }
    const std::string out = argv[1];
    const long asof = atol(argv[2]);
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = (int)(asof / 10000) - 1900;
    tmv.tm_mon = (int)(asof / 100 % 100) - 1;
    tmv.tm_mday = (int)(asof % 100);
    const long base = (long)timegm(&tmv); // as-of date, 00:00 UTC
    const int y0 = tmv.tm_year + 1900, m0 = tmv.tm_mon + 1;
    const int y1 = m0 == 1 ? y0 - 1 : y0, m1 = m0 == 1 ? 12 : m0 - 1;
    const std::string cur = yymm_of(y0, m0), prev = yymm_of(y1, m1);
    const long day = 86400;

    const std::string cdi = out + "/cmo_cdi", cdu = out + "/cmo_cdu";
    make_dir(out);
    make_dir(cdi);
    make_dir(cdu);
    make_dir(cdu + "/" + prev);
    make_dir(cdu + "/" + cur);

    std::vector<Entry> entries;
    auto add = [&](const std::string &listed_rel, const std::string &disk_rel, long ctrlno, long t,
                   const std::string &body) {
        Entry e;
        e.listed = "file=" + listed_rel;
        e.path = out + "/" + disk_rel;
        e.signature = write_signed(e.path, ctrlno, t, body);
        e.size = file_size(e.path);
        e.utc = t;
        set_time(e.path, t);
        entries.push_back(e);
    };
    // Listed names are upper case as distributed; installed names are lower
    // case, as the engine's file access looks them up.
    add("cmo_cdi/EX01.CDI", "cmo_cdi/ex01.cdi", 101, base - 40 * day, cdi_text("EX01", 250000000, 3.50));
    add("cmo_cdi/EX02.CDI", "cmo_cdi/ex02.cdi", 102, base - 35 * day, cdi_text("EX02", 80000000, 4.10));
    add("cmo_cdu/" + prev + "/EX01.CDU", "cmo_cdu/" + prev + "/ex01.cdu", 201, base - 20 * day,
        cdu_text("EX01", prev, 0.9876543));
    add("cmo_cdu/" + cur + "/EX01.CDU", "cmo_cdu/" + cur + "/ex01.cdu", 202, base - 2 * day,
        cdu_text("EX01", cur, 0.9751234));
    add("cmo_cdu/" + cur + "/EX02.CDU", "cmo_cdu/" + cur + "/ex02.cdu", 203, base - 2 * day + 3600,
        cdu_text("EX02", cur, 0.9912000));

    // The version-information file: a title, the latest version with its
    // date, the oldest supported version.
    char verinfo[256];
    snprintf(verinfo, sizeof verinfo, "Library versions of this distribution\n3.4e - released %ld\n3.4a supported\n",
             asof);
    write_text(cdu + "/qelmsubs.inf", verinfo);
    set_time(cdu + "/qelmsubs.inf", base - 2 * day);

    // The status list: a record file with its format inside, one record per
    // file, a removal of a file that was withdrawn, and the end record.
    std::string body =
        "! CMOSTAT.QA: files of the example deal database\n"
        "=N_DATA_FIELDS     4\n"
        "=MAX_RECORD_LENGTH 400\n"
        "=END_WITH_NEWLINE\n"
        "=SOFT_FLDPOS\n"
        "=FORMAT\n"
        " SNAME_______ SPOSMARK EPOSMARK REPTYPE_ LENGTH\n"
        " FNAME        \"\"       \"|\"      CHAR     200\n"
        " SIZE         \"|\"      \"|\"      CHAR     40\n"
        " UTC          \"|\"      \"|\"      CHAR     40\n"
        " SIGNATURE    \"|\"      \"|\"      CHAR     40\n"
        "=END\n";
    for (const Entry &e : entries) {
        char rec[400];
        snprintf(rec, sizeof rec, "%s|size=%ld|utc=%ld|signature=%lu\n", e.listed.c_str(), e.size, e.utc, e.signature);
        body += rec;
    }
    body += "remove=cmo_cdi/EX00.CDI|size=0|utc=0|signature=\n";
    body += "file=END|size=0|utc=0|signature=\n";
    const std::string qa = cdu + "/cmostat.qa";
    write_signed(qa, 1, base - day, body);
    set_time(qa, base - day);
    return 0;
}
