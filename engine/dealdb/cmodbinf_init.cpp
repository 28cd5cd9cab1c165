/*
** The deal database: opening and freeing a handle, the header scan of the
** tranche index, and the fill of index and history records.
*/
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"

// Holds the database date as YYYYMMDD. It is shared by the whole process: opening an index file
// whose second header line has a date overwrites it, and LOCKOUT and MATURES are measured from it.
int64_t cmodbinf_curdate = 0;

// qelmdb_fill_qelmdbrecp addresses these fields by position, f[0] to f[22], so the order here and
// the indexes there must change together.
const char *const cmodbinf_fld_names[] = {
    "DEALNAME", "TRNAME",   "TRCUSIP",  "TRTYPE",  "INDEXDEP", "COLTYPE",  "NETRATE",  "WAC",
    "WAM",      "WALA",     "RPSA",     "PWAL",    "PLOCKMM",  "PLOCKYY",  "PMATURMM", "PMATURYY",
    "RWAL",     "RLOCKMM",  "RLOCKYY",  "RMATURMM", "RMATURYY", "COLLARLO", "COLLARHI", nullptr};

// The order matters twice: the fill reads by position, and the lowest position assigned in a
// formula becomes the seek key. "DATAVAL[1]" marks the first of a run of value fields.
const char *const datahist_fld_names[] = {"DEALNAME",     "ITEMNAME",  "TRGRPNAME", "LATESTDATE",
                                          "EARLIESTDATE", "DATAVAL_N", "DATAVAL[1]", nullptr};

const char *const datahist_perfdata_fld_names[] = {"DEALNAME",   "DEAL_NAME",    "ITEMNAME",  "ITEM_NAME",
                                                   "ENTITY_NAME", "ENTITY_TYPE", "LATESTDATE", "EARLIESTDATE",
                                                   "DATAVAL_N",  "DATAVAL",      nullptr};

namespace {

/* The built-in format of "cmodbinf.inf". It declares 25 data fields while
** 23 follow; the count is kept as the index files have always said it. */
const char *const kCmodbinfFormat[] = {
    "=MAX_RECORD_LENGTH 140",
    "=N_DATA_FIELDS 25",
    "=END_WITH_NEWLINE",
    "=SOFT_FLDPOS",
    "=FORMAT",
    "SNAME____ SPOSMARK EPOSMARK REPTYPE___",
    "DEALNAME  \"\"       \" \"      CHAR",
    "TRNAME    \" \"      \" \"      CHAR",
    "TRCUSIP   \" \"      \" \"      CHAR",
    "TRTYPE    \" \"      \" \"      CHAR",
    "INDEXDEP  \" \"      \" \"      CHAR",
    "COLTYPE   \" \"      \" \"      CHAR",
    "NETRATE   \" \"      \" \"      FLOAT",
    "WAC       \" \"      \" \"      FLOAT",
    "WAM       \" \"      \" \"      INT",
    "WALA      \" \"      \" \"      INT",
    "RPSA      \" \"      \" \"      FLOAT",
    "PWAL      \" \"      \" \"      FLOAT",
    "PLOCKMM   \" \"      \"/\"      INT",
    "PLOCKYY   \"/\"      \"-\"      INT",
    "PMATURMM  \"-\"      \"/\"      INT",
    "PMATURYY  \"/\"      \" \"      INT",
    "RWAL      \" \"      \" \"      FLOAT",
    "RLOCKMM   \" \"      \"/\"      INT",
    "RLOCKYY   \"/\"      \"-\"      INT",
    "RMATURMM  \"-\"      \"/\"      INT",
    "RMATURYY  \"/\"      \" \"      INT",
    "COLLARLO  \" \"      \" \"      FLOAT",
    "COLLARHI  \" \"      \" \"      FLOAT",
    "=END",
    nullptr};

/* INDEXDEP and COLTYPE words of their own. */
const char *const indexdep_list[] = {".", "MULT", nullptr};
// coltype_number tests the position in this list: the first word becomes 8 and the second 7.
const char *const coltype_list[] = {"FHLMG", "GNMA2", nullptr};

/* History file names of modes 6 to 9. */
const char *const datahist_file_names[] = {"", "abshist.inf", "cmbshist.inf", "wlhist.inf"};

// Describes how one opening mode is set up. Only the first n_tbls entries of tbls are meaningful;
// the rest are zero, which is itself a table number in use.
struct ModeRow {
    int kind;
    int cusip_kind; /* 0 CMOCUSIP.INF, 1 CMOMUSIP.INF, 2 none */
    int cusips_only;
    const char *fname;
    int n_tbls;
    int tbls[7];
};

// The row number is the mode, so the order is fixed. Rows with cusips_only set need no file name
// because opening returns before a data file is looked for, and the names of the history rows are
// replaced from datahist_file_names.
const ModeRow kModes[10] = {
    {CMODB_KIND_INDEX, 0, 0, "cmodbinf.inf", 5, {0, 5, 1, 9, 6}},
    {CMODB_KIND_INDEX, 0, 1, "", 5, {0, 5, 1, 9, 6}},
    {CMODB_KIND_INDEX, 1, 0, "cmodbinf.inf", 5, {0, 5, 1, 9, 6}},
    {CMODB_KIND_INDEX, 1, 1, "", 5, {0, 5, 1, 9, 6}},
    {CMODB_KIND_CMODBID, 2, 1, "", 7, {0, 5, 1, 9, 6, 7, 8}},
    {CMODB_KIND_UMBS, 2, 1, "", 1, {10}},
    {CMODB_KIND_HIST, 2, 0, "", 0, {0}},
    {CMODB_KIND_HIST, 2, 0, "abshist.inf", 0, {0}},
    {CMODB_KIND_HIST, 2, 0, "cmbshist.inf", 0, {0}},
    {CMODB_KIND_HIST, 2, 0, "wlhist.inf", 0, {0}},
};

// Returns the position of an exact, case-sensitive match or -1. The list must end in a null, and
// callers bring the text to upper case first.
int list_pos(const char *const *list, const char *text)
{
    for (int i = 0; list[i]; ++i)
        if (strcmp(list[i], text) == 0) return i;
    return -1;
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF. A null text gives an empty string.
std::string upper(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

/* A private deal record that only carries the host's alternate-file hook. */
CMO *make_hook_deal(QELM_HOOK_FCN fcn, void *userp)
{
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) cmodbinf_errdie(NORVA_OUT_OF_MEMORY_MSG);
    // The deal stands alone, so it is its own matriarch. It belongs to the handle, and qelmdb_free
    // releases it through cmo_ifini.
    cmop->cmo_where_is_matriarch = cmop;
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 1);
    ++cmop->cmo_cmoenvp->cmoenv_refcount;
    if (!cmop->cmo_alterusep)
        cmop->cmo_alterusep = (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact((int64_t)sizeof(QELMMISC_ALTERUSE),
                                                                             &cmop->cmo_sys, cmodbinf_errdie);
    cmop->cmo_alterusep->altu_altfile_fcn = fcn;
    cmop->cmo_alterusep->altu_altfile_userp = userp;
    return cmop;
}

/* Reads one whole line (without its line end) from the file; false at the
** end of the file when nothing was read. */
bool read_line(FILE *fp, std::string &line)
{
    line.clear();
    int c;
    // This flag tells a blank line, which returns true with empty text, from the end of the file.
    // A last line without a newline is still delivered.
    bool any = false;
    while ((c = fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back((char)c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

/* Reads the decimal number at p (leading blanks skipped); false when none. */
bool read_number(const char *p, long long *valp)
{
    while (*p == ' ' || *p == '\t') ++p;
    // A sign is not accepted, and on failure the caller's value stays untouched, so the defaults
    // set before the call remain.
    if (!isdigit((unsigned char)*p)) return false;
    *valp = strtoll(p, nullptr, 10);
    return true;
}

/* The header scan of "cmodbinf.inf": 0 own format header, 1 built-in format
** with the records starting at *startp, -1 when the file cannot be opened
** or holds header lines only. Whole lines are read, however long. */
int scan_cmodbinf_header(QELMDB *qelmdbp, const char *path, int64_t *startp)
{
    // Binary mode keeps ftell a plain byte offset, which the pipe later takes as its data start.
    FILE *fp = locase_fopen(path, "rb");
    if (!fp) return -1;
    std::string line;
    int lineno = 0;
    // Stays -1 when the file ends before a line that does not begin with "!", so an empty file
    // fails like one that cannot be opened.
    int result = -1;
    while (read_line(fp, line)) {
        ++lineno;
        const char first = line.empty() ? '\0' : line[0];
        // A "=" line means that the file describes its own format, and the caller then opens it
        // with the format taken from the data.
        if (first == '=') {
            result = 0;
            break;
        }
        if (first != '!') {
            result = 1;
            *startp = (int64_t)ftell(fp);
            break;
        }
        // Only the second line is searched for the date and version. The date must directly follow
        // the "!" apart from blanks, and the version is the number after the word VERSION in any
        // letter case; the offset 7 is the length of that word.
        if (lineno == 2) {
            const std::string up = upper(line.c_str());
            long long date = 0;
            if (read_number(up.c_str() + 1, &date)) {
                qelmdbp->qelmdb_inf_date = date;
                cmodbinf_curdate = date;
            }
            const size_t v = up.find("VERSION");
            long long version = 0;
            if (v != std::string::npos && read_number(up.c_str() + v + 7, &version))
                qelmdbp->qelmdb_inf_version = (int)version;
        }
    }
    fclose(fp);
    return result;
}

// Swallows the data pipe's messages; qelmdb_init reports a failed open by returning null instead.
void quiet_msg(void *, const char *) {}

/* Index number of an INDEXDEP text. */
int indexdep_number(const char *text)
{
    const std::string up = upper(text);
    int n = list_pos(indexdep_list, up.c_str());
    if (n == 0) n = -1;
    else if (n == 1) n = -2;
    // "MULT" has become -2 by now and skips both lookups. A word present in both lists gets its
    // index2_list position, because that list is tried first.
    if (n == -1) n = list_pos(index2_list, up.c_str());
    if (n == -1) n = list_pos(index_list, up.c_str());
    return n;
}

/* Agency number of a COLTYPE text. */
int coltype_number(const char *text)
{
    const std::string up = upper(text);
    const int n = list_pos(coltype_list, up.c_str());
    // These two words are settled before the general agency list is consulted; an unknown word
    // ends as -1.
    if (n == 0) return 8;
    if (n == 1) return 7;
    return list_pos(qelmagency_name_mbs, up.c_str());
}

// Text longer than the field is cut to size - 1 characters and still terminated; a null source
// leaves an empty string.
void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

// Brings a numeric field to double, with DP_NA_DBL for no value. A field number outside the pipe
// and a text or character field count as no value too, so callers may pass the -1 of an absent
// field.
double fld_double(DATAPIPE *dpp, int fldno)
{
    if (fldno < 0 || fldno >= dpp->datapipe_n_fields) return DP_NA_DBL;
    const DP_DATAVAL &v = dpp->datapipe_datavals[fldno];
    switch (v.dpval_type) {
    // The integer mark for a missing value has to be translated, or it would pass for an ordinary
    // number.
    case DPVAL_INT: return v.dpval_value.dpval_int == DP_NA_INT ? DP_NA_DBL : (double)v.dpval_value.dpval_int;
    case DPVAL_LONG: return (double)v.dpval_value.dpval_long;
    case DPVAL_DBL: return v.dpval_value.dpval_dbl;
    default: return DP_NA_DBL;
    }
}

double dbl_or_zero(DATAPIPE *dpp, int fldno)
{
    const double d = fld_double(dpp, fldno);
    return d == DP_NA_DBL ? 0.0 : d;
}

// Returns na when the field has no value; otherwise the fraction is cut off, so 7.9 becomes 7.
int int_or(DATAPIPE *dpp, int fldno, int na)
{
    const double d = fld_double(dpp, fldno);
    return d == DP_NA_DBL ? na : (int)d;
}

// A long field is returned directly rather than through double, which could not hold every 64-bit
// value exactly. Other numeric types go through fld_double, and a missing value becomes 0.
int64_t fld_long(DATAPIPE *dpp, int fldno)
{
    if (fldno < 0 || fldno >= dpp->datapipe_n_fields) return 0;
    const DP_DATAVAL &v = dpp->datapipe_datavals[fldno];
    if (v.dpval_type == DPVAL_LONG) return v.dpval_value.dpval_long;
    const double d = fld_double(dpp, fldno);
    return d == DP_NA_DBL ? 0 : (int64_t)d;
}

/* YY * 100 + MM, or 0 when the month is not 1 to 12 or the year not 0 to
** 9999 (a year or month out of range is no month at all). */
int yymm(DATAPIPE *dpp, int mm_fld, int yy_fld)
{
    const int mm = int_or(dpp, mm_fld, 0);
    // The two defaults lie outside the accepted ranges, so a missing month or year alone is enough
    // to give 0. Month 7 and year 25 give 2507; year 0 is valid, and with month 3 gives 3.
    const int yy = int_or(dpp, yy_fld, -1);
    return (mm >= 1 && mm <= 12 && yy >= 0 && yy <= 9999) ? yy * 100 + mm : 0;
}

// Frees the record and the arrays it owns, but not the record after it; the caller must save next
// beforehand.
void free_rec(QELMDBREC *recp)
{
    if (!recp) return;
    cmodb_free(recp->DATAVAL);
    cmodb_free(recp->datahist_dates);
    cmodb_free(recp->datahist_vals);
    cmodb_free(recp->datahist_nalloc);
    cmodb_free(recp);
}

} // namespace

/* ---- Shared helpers ---- */

void *cmodb_zalloc(int64_t size) { return norvasys_sizemalloc_exact(size, nullptr, cmodbinf_errdie); }

// A null text stays null, so optional strings need no test by the caller. The copy is released
// with cmodb_free.
char *cmodb_strdup(const char *text)
{
    if (!text) return nullptr;
    char *p = norvasys_cpymalloc(text, nullptr, cmodbinf_errdie);
    if (!p) cmodbinf_errdie(NORVA_OUT_OF_MEMORY_MSG);
    return p;
}

void cmodb_free(void *p)
{
    if (p) norvasys_free(p, 0, nullptr, nullptr);
}

// Clears the caller's pointer as well, so a second call on the same field does nothing.
void cmodb_free_text(char **textpp)
{
    if (!textpp) return;
    cmodb_free(*textpp);
    *textpp = nullptr;
}

// Recognises a live handle by its magic number and its private state. qelmdb_init sets both before
// its first failure exit, and qelmdb_free clears the magic before it releases the memory.
bool cmodb_valid(const QELMDB *qelmdbp)
{
    return qelmdbp && qelmdbp->qelmdb_magic == QELMDB_MAGIC && qelmdbp->qelmdb_infop;
}

// Callers use the handle straight after the check that leads here, so this function is expected
// not to return.
void cmodb_fatal(const char *msg)
{
    cm_errdie(nullptr, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void cmodb_set_errmsg(QELMDB *qelmdbp, const char *msg)
{
    // The old text is freed before the new one is copied, so msg must not point to the handle's
    // own current message. A null msg just clears it.
    cmodb_free_text(&qelmdbp->qelmdb_errmsg);
    if (msg) qelmdbp->qelmdb_errmsg = cmodb_strdup(msg);
}

// Joins directory and name and, when a hook deal exists, lets the host's alternate-file function
// map the result. An empty string means that no file was found, which qelmdb_init treats as a
// failed open.
std::string cmodb_path(CMODBINF *infop, const char *name)
{
    std::string path = std::string(infop->cmodbinf_dir ? infop->cmodbinf_dir : "") + name;
    if (!infop->cmodbinf_cmop) return path;
    // The mapping call takes a writable buffer, so it gets a copy of the path.
    std::string buf = path;
    const char *mapped = cmo_maybe_altfile(infop->cmodbinf_cmop, buf.data(), 0, "r");
    return mapped ? std::string(mapped) : std::string();
}

// Returns the text of a field, or null for a missing or numeric one. chrbuf needs two bytes and
// serves single-character fields; the result may point into it or into the pipe's current record,
// so it has to be copied before the next call or read.
const char *cmodb_fld_text(DATAPIPE *dpp, int fldno, char *chrbuf)
{
    if (!dpp || fldno < 0 || fldno >= dpp->datapipe_n_fields) return nullptr;
    const DP_DATAVAL &v = dpp->datapipe_datavals[fldno];
    if (v.dpval_type == DPVAL_STR) return v.dpval_value.dpval_str;
    if (v.dpval_type == DPVAL_CHR) {
        if (v.dpval_value.dpval_chr == DP_NA_CHR) return nullptr;
        chrbuf[0] = v.dpval_value.dpval_chr;
        chrbuf[1] = '\0';
        return chrbuf;
    }
    return nullptr;
}

/* ---- Opening ---- */

QELMDB *qelmdb_init(void *first, int load_all, int mode)
{
    QELMDB *qelmdbp = (QELMDB *)cmodb_zalloc((int64_t)sizeof(QELMDB));
    CMODBINF *infop = (CMODBINF *)cmodb_zalloc((int64_t)sizeof(CMODBINF));
    // The magic number and the private state are set first because each failure exit below calls
    // qelmdb_free, which treats a handle without them as a fatal error.
    qelmdbp->qelmdb_magic = QELMDB_MAGIC;
    qelmdbp->qelmdb_infop = infop;
    infop->cmodbinf_qelmdbp = qelmdbp;
    infop->cmodbinf_fname = "cmodbinf.inf";
    infop->cmodbinf_kind = CMODB_KIND_INDEX;
    infop->cmodbinf_fldnames = cmodbinf_fld_names;
    // Zero is a valid field number, so "no seek key" needs -1 and cannot be left to the zeroed
    // allocation.
    infop->cmodbinf_key_fld = -1;

    const char *path = (const char *)first;
    QELMDBINIT *initp = nullptr;
    if (mode == QELMDB_INIT_PARMS) {
        initp = (QELMDBINIT *)first;
        if (!initp) {
            qelmdb_free(&qelmdbp);
            return nullptr;
        }
        // With a parameter block, first is not a path: the real mode and path come from the block
        // and replace the arguments. A hook deal is made only when the block names a callback.
        mode = initp->qelmdbinit_mode;
        path = initp->qelmdbinit_path;
        if (initp->qelmdbinit_altfile_fcn)
            infop->cmodbinf_cmop = make_hook_deal(initp->qelmdbinit_altfile_fcn, initp->qelmdbinit_altfile_userp);
    } else if (mode == QELMDB_INIT_PERFDATA) {
        // Performance data can only be opened through a parameter block, because cmodb_pd_init is
        // handed that block.
        qelmdb_free(&qelmdbp);
        return nullptr;
    }
    // Keeps the mode within the table: the modes that get past here and the performance branch are
    // used as an index into kModes.
    if (mode < 0 || mode > QELMDB_INIT_PERFDATA || mode == 10) {
        qelmdb_free(&qelmdbp);
        return nullptr;
    }
    if (mode == QELMDB_INIT_PERFDATA) {
        // The kind is set before cmodb_pd_init runs, so if that fails qelmdb_free also calls
        // cmodb_pd_free for what was set up.
        infop->cmodbinf_kind = CMODB_KIND_PERF;
        infop->cmodbinf_cusip_kind = 2;
        infop->cmodbinf_fldnames = datahist_perfdata_fld_names;
        infop->cmodbinf_fname = "";
        std::string dir = path ? path : "";
        if (!dir.empty() && dir.back() != '/' && dir.back() != ':') dir += '/';
        infop->cmodbinf_dir = cmodb_strdup(dir.c_str());
        // This kind works with a hook deal in every case, so one without a callback is made when
        // the host gave none.
        if (!infop->cmodbinf_cmop) infop->cmodbinf_cmop = make_hook_deal(nullptr, nullptr);
        if (cmodb_pd_init(infop, initp)) {
            qelmdb_free(&qelmdbp);
            return nullptr;
        }
        int n = 0;
        while (datahist_perfdata_fld_names[n]) ++n;
        infop->cmodbinf_n_flds = n;
        return qelmdbp;
    }
    const ModeRow &row = kModes[mode];
    infop->cmodbinf_kind = row.kind;
    infop->cmodbinf_cusip_kind = row.cusip_kind;
    qelmdbp->qelmdb_cusips_only = row.cusips_only;
    infop->cmodbinf_fname = row.fname;
    if (mode >= QELMDB_INIT_DATAHIST) {
        infop->cmodbinf_fldnames = datahist_fld_names;
        // The first history mode has an empty name here, so its path is the complete file path;
        // the other three look for a fixed name in the given directory.
        infop->cmodbinf_fname = datahist_file_names[mode - QELMDB_INIT_DATAHIST];
    }

    /* The directory: a trailing "/" unless it ends in "/" or ":"; mode 6
    ** keeps the file path as given. */
    std::string dir = path ? path : "";
    // "data" becomes "data/", while "data/" and "C:" stay as they are. An empty path stays empty,
    // so the file name is used without a directory.
    if (!dir.empty() && mode != QELMDB_INIT_DATAHIST && dir.back() != '/' && dir.back() != ':') dir += '/';
    infop->cmodbinf_dir = cmodb_strdup(dir.c_str());

    // The CUSIP file is loaded ahead of the early return below, because a handle opened for CUSIPs
    // only consists of that data and the alternate-id tables.
    if (row.cusip_kind != 2 && cmodb_init_cusip_inf(qelmdbp, infop, row.cusip_kind)) {
        qelmdb_free(&qelmdbp);
        return nullptr;
    }
    if (mode <= QELMDB_INIT_UMBSPOOL) qelmdb_setup_altid_tbls(qelmdbp, row.n_tbls, row.tbls, nullptr);
    // Such a handle has neither a data pipe nor field numbers, and qelmdb_find_init refuses it.
    if (qelmdbp->qelmdb_cusips_only) return qelmdbp;

    const std::string file = cmodb_path(infop, infop->cmodbinf_fname);
    if (file.empty()) {
        qelmdb_free(&qelmdbp);
        return nullptr;
    }
    qelmdbp->qelmdb_inf_fname = cmodb_strdup(file.c_str());

    DATAPIPE *dpp = nullptr;
    if (infop->cmodbinf_kind == CMODB_KIND_INDEX) {
        int64_t start = 0;
        const int form = scan_cmodbinf_header(qelmdbp, file.c_str(), &start);
        if (form < 0) {
            qelmdb_free(&qelmdbp);
            return nullptr;
        }
        if (form == 0) {
            dpp = dp_open_datapipe(file.c_str(), DP_DATA_READ, file.c_str(), DP_FMT_IN_DATA, quiet_msg, nullptr);
        } else {
            dpp = dp_open_datapipe(file.c_str(), DP_DATA_READ, kCmodbinfFormat, DP_FMT_MEMORY, quiet_msg, nullptr);
            if (dpp) {
                // The built-in format knows nothing of the header lines in the file, so the start
                // found by the scan is set by hand, and the seek then makes the pipe take up that
                // position.
                dpp->datapipe_data_start = start;
                dp_seek_datapipe(dpp, 0, 0);
            }
        }
    } else {
        // History files are read from the pipe even if the caller asked to load everything, so the
        // record list holds index records only.
        load_all = 0;
        dpp = dp_open_datapipe(file.c_str(), DP_DATA_READ, file.c_str(), DP_FMT_IN_DATA, quiet_msg, nullptr);
    }
    if (!dpp) {
        qelmdb_free(&qelmdbp);
        return nullptr;
    }
    infop->cmodbinf_dpp = dpp;
    int n = 0;
    while (infop->cmodbinf_fldnames[n]) ++n;
    infop->cmodbinf_n_flds = n;
    // Two spare entries follow the named fields, and both are set to -1, the number the field
    // readers treat as absent.
    infop->cmodbinf_fldnos = (int *)cmodb_zalloc((int64_t)sizeof(int) * (n + 2));
    for (int i = 0; i < n + 2; ++i)
        infop->cmodbinf_fldnos[i] = i < n ? dp_fldname_to_fldno(dpp, infop->cmodbinf_fldnames[i]) : -1;

    if (load_all) {
        // tailp points to the link to be filled next, first the list head and then the last
        // record's next, so the list keeps the file order without a special case for the first
        // record.
        QELMDBREC **tailp = &qelmdbp->qelmdb_recs;
        while (dp_read_datapipe(dpp) == DP_READ_OK) {
            QELMDBREC *recp = (QELMDBREC *)cmodb_zalloc((int64_t)sizeof(QELMDBREC));
            qelmdb_fill_qelmdbrecp(qelmdbp, dpp, recp);
            *tailp = recp;
            tailp = &recp->next;
        }
        // From here on searches run over the list. If the file held no records, the handle has
        // neither list nor pipe and qelmdb_find returns 0.
        dp_close_datapipe(&infop->cmodbinf_dpp);
    }
    return qelmdbp;
}

// Releases the handle with all it owns and clears the caller's pointer. A null pointer is
// accepted, but a pointer to something that is not a live handle is fatal.
void qelmdb_free(QELMDB **qelmdbpp)
{
    if (!qelmdbpp || !*qelmdbpp) return;
    QELMDB *qelmdbp = *qelmdbpp;
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_FREE:  bad QELMDB pointer");
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    while (QELMDBREC *recp = qelmdbp->qelmdb_recs) {
        // The head moves on before the record is freed, because its next pointer is gone
        // afterwards.
        qelmdbp->qelmdb_recs = recp->next;
        free_rec(recp);
    }
    cmodb_free_text(&qelmdbp->qelmdb_cusip_fname);
    cmodb_free_text(&qelmdbp->qelmdb_inf_fname);
    cmodb_free_text(&qelmdbp->qelmdb_errmsg);
    if (qelmdbp->qelmdb_criteria) free_expr_unlink(qelmdbp->qelmdb_criteria);
    qelmdbp->qelmdb_criteria = nullptr;
    cmodb_free_text(&infop->cmodbinf_dir);
    cmodb_drop_altid_list(infop);
    cmodb_free_csptbls(infop);
    // The pipe is already closed when all records were loaded at opening.
    if (infop->cmodbinf_dpp) dp_close_datapipe(&infop->cmodbinf_dpp);
    cmodb_free(infop->cmodbinf_fldnos);
    if (infop->cmodbinf_cmop) cmo_ifini(&infop->cmodbinf_cmop);
    // The kind is read from infop, so this step has to come before infop itself is freed.
    if (infop->cmodbinf_kind == CMODB_KIND_PERF) cmodb_pd_free(infop);
    cmodb_free(infop);
    // Clearing the magic number first makes sure that the freed block no longer carries the mark
    // of a live handle.
    qelmdbp->qelmdb_magic = 0;
    cmodb_free(qelmdbp);
    *qelmdbpp = nullptr;
}

// Makes room for new_n values in the record's history array and returns 1, or returns 0 for a null
// record or an unknown value type. The type must stay the same across calls on one record, since
// growing neither converts old values nor changes datahist_datatype.
int cmodb_pd_alloc_qelmdbrec_mem(QELMDBREC *recp, int valtype, int old_n, int new_n)
{
    if (!recp) return 0;
    int64_t width;
    int datatype;
    switch (valtype) {
    case DPVAL_CHR: width = 1, datatype = 1; break;
    case DPVAL_INT: width = 8, datatype = 2; break;
    case DPVAL_LONG: width = 8, datatype = 5; break;
    case DPVAL_DBL: width = 8, datatype = 3; break;
    case DPVAL_STR: width = 8, datatype = 4; break;
    default: recp->datahist_datatype = 0; return 0;
    }
    if (!recp->datahist_vals) {
        // Character data gets one zeroed byte more, so that it ends as a string. At least one
        // element is allocated even for a count of zero, which keeps the pointer non-null as the
        // sign that the array exists.
        const int64_t count = valtype == DPVAL_CHR ? (int64_t)new_n + 1 : (int64_t)new_n;
        recp->datahist_vals = cmodb_zalloc(width * (count > 0 ? count : 1));
        recp->datahist_datatype = datatype;
        return 1;
    }
    // The array only grows; a smaller new_n leaves it alone. Going from 4 to 10 doubles
    // reallocates 32 bytes to 80 and zeroes the last 48.
    if (new_n > old_n) {
        void *p = norvasys_realloc(recp->datahist_vals, width * old_n, width * new_n, nullptr, cmodbinf_errdie);
        if (!p) cmodbinf_errdie(NORVA_OUT_OF_MEMORY_MSG);
        memset((char *)p + width * old_n, 0, (size_t)(width * (new_n - old_n)));
        recp->datahist_vals = p;
    }
    return 1;
}

// Copies the pipe's current record into recp. Only an invalid handle gives 1; a missing pipe,
// record or field table returns 0 with nothing filled, so 0 alone does not prove that the record
// was written.
int qelmdb_fill_qelmdbrecp(QELMDB *qelmdbp, DATAPIPE *dpp, QELMDBREC *recp)
{
    if (!cmodb_valid(qelmdbp)) return 1;
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    const int *f = infop->cmodbinf_fldnos;
    if (!dpp || !recp || !f) return 0;
    // One buffer serves all the text fields, which works because each text is copied or translated
    // before the next one is fetched.
    char cb[2];
    if (infop->cmodbinf_kind == CMODB_KIND_INDEX) {
        QELMDBREC_TRANCHE &t = recp->qelmdbrec_u.qelmdbrec_tr;
        copy_text(recp->DEALNAME, sizeof recp->DEALNAME, cmodb_fld_text(dpp, f[0], cb));
        copy_text(t.TRNAME, sizeof t.TRNAME, cmodb_fld_text(dpp, f[1], cb));
        copy_text(t.TRCUSIP, sizeof t.TRCUSIP, cmodb_fld_text(dpp, f[2], cb));
        // A leading "." stands for no CUSIP, and an empty field keeps it from matching a CUSIP in
        // the bond test of qelmdb_find_rec_selected.
        if (t.TRCUSIP[0] == '.') t.TRCUSIP[0] = '\0';
        copy_text(t.TRTYPE, sizeof t.TRTYPE, cmodb_fld_text(dpp, f[3], cb));
        const char *idx = cmodb_fld_text(dpp, f[4], cb);
        t.INDEXDEP = idx ? indexdep_number(idx) : -1;
        const char *col = cmodb_fld_text(dpp, f[5], cb);
        t.COLTYPE = col ? coltype_number(col) : -1;
        t.NETRATE = dbl_or_zero(dpp, f[6]);
        t.WAC = dbl_or_zero(dpp, f[7]);
        t.WAM = int_or(dpp, f[8], 0);
        t.WALA = int_or(dpp, f[9], 0);
        t.RPSA = dbl_or_zero(dpp, f[10]);
        t.PWAL = dbl_or_zero(dpp, f[11]);
        // Month and year come from separate fields and are joined to YYMM; a 0 here is what makes
        // a normal index search pass over the record.
        t.PLOCK = yymm(dpp, f[12], f[13]);
        t.PMATUR = yymm(dpp, f[14], f[15]);
        t.RWAL = dbl_or_zero(dpp, f[16]);
        t.RLOCK = yymm(dpp, f[17], f[18]);
        t.RMATUR = yymm(dpp, f[19], f[20]);
        t.COLLARLO = dbl_or_zero(dpp, f[21]);
        t.COLLARHI = dbl_or_zero(dpp, f[22]);
        return 0;
    }
    // Performance records are not filled here; they return unchanged.
    if (infop->cmodbinf_kind != CMODB_KIND_HIST) return 0;
    copy_text(recp->DEALNAME, sizeof recp->DEALNAME, cmodb_fld_text(dpp, f[0], cb));
    copy_text(recp->qelmdbrec_u.ITEMNAME, sizeof recp->qelmdbrec_u.ITEMNAME, cmodb_fld_text(dpp, f[1], cb));
    copy_text(recp->TRGRPNAME, sizeof recp->TRGRPNAME, cmodb_fld_text(dpp, f[2], cb));
    recp->LATESTDATE = fld_long(dpp, f[3]);
    recp->EARLIESTDATE = fld_long(dpp, f[4]);
    recp->DATAVAL_N = int_or(dpp, f[5], 0);
    if (recp->DATAVAL_N < 0) recp->DATAVAL_N = 0;
    // Records are reused from one read to the next, so the previous array is released first. That
    // requires DATAVAL to be null or owned when the record comes in.
    cmodb_free(recp->DATAVAL);
    // The two extra zeroed elements mean that even a record without values gets an array.
    recp->DATAVAL = (double *)cmodb_zalloc((int64_t)sizeof(double) * (recp->DATAVAL_N + 2));
    for (int i = 0; i < recp->DATAVAL_N; ++i) {
        // The values lie in consecutive fields from f[6] on. If f[6] is 6, the pipe has 8 fields
        // and DATAVAL_N is 3, then fields 6 and 7 are read and the third value, beyond the last
        // field, becomes -1, as any missing value does.
        const double d = f[6] < 0 ? DP_NA_DBL : fld_double(dpp, f[6] + i);
        recp->DATAVAL[i] = d == DP_NA_DBL ? -1.0 : d;
    }
    return 0;
}
