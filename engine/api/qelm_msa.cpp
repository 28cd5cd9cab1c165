/*
** Zip codes, MSA codes and region ids.
**
** Two reference tables of the deal's reference-table directory map a zip
** code to its metropolitan statistical area (MSA), core-based statistical
** area (CBSA) and metropolitan division: "ZIPCODE.IDL" gives each zip its
** three numbers, "MSACODE.IDL" gives each number (MSA, CBSA and division
** numbers share one code space) its texts. Both are indexed directly by
** number (1 to 99,999) and loaded once into the calling thread's
** environment; the first record of a number wins.
**
** Loading errors are level-12 checks: below that error-checking level a bad
** record is passed over silently. A table that cannot be loaded stays
** unloaded, and the next lookup tries again.
**
** The value list of a mode-2 or mode-3 lookup is made of nine records of
** the environment, reused by every lookup: a list stays valid until the
** next such lookup in the same environment. Their texts are the deal's
** stored loan-data texts.
*/
#include "engine/api/qelm_msa.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

enum { CODE_SLOTS = 100000, MAX_CODE = 99999, MAX_ZIP_TEXT = 29, N_ZIP_RECS = 9, ZIP_REC_NAME_SIZE = 16 };

typedef struct MSA_ENTRY {
    char *msa_num;    /* the number as written; NULL: no entry */
    char *msa_desc;
    char *msa_region; /* NULL none */
    char *msa_rank;   /* NULL none */
    char *msa_area;   /* NULL none */
} MSA_ENTRY;

typedef struct ZIP_ENTRY {
    char *zip_text; /* the zip code as written; NULL: no entry */
    int32_t zip_msa; /* 0 none */
    int32_t zip_cbsa;
    int32_t zip_div;
} ZIP_ENTRY;

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

MSA_ENTRY *msa_table(CMOENV *envp) { return static_cast<MSA_ENTRY *>(envp->cmoenv_msa_tablep); }
ZIP_ENTRY *zip_table(CMOENV *envp) { return static_cast<ZIP_ENTRY *>(envp->cmoenv_zip_tablep); }

void extended(CMO *cmop, const std::string &msg) { cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg.c_str()); }

/* A copy of a non-empty text, else NULL. */
char *own(CMO *cmop, const char *text) { return text && *text ? norvasys_cpymalloc(text, sysp(cmop), nullptr) : nullptr; }

void release(CMO *cmop, char *&text)
{
    if (text) norvasys_free(text, 0, sysp(cmop), nullptr);
    text = nullptr;
}

/* The decimal value of a text; -1 for a text that is not a number or is
** far out of range. */
long decimal(const char *text)
{
    if (!text) return -1;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return -1;
    return v;
}

bool in_range(long v) { return v >= 1 && v <= MAX_CODE; }

void free_msa_entries(CMO *cmop, CMOENV *envp)
{
    MSA_ENTRY *t = msa_table(envp);
    if (!t) return;
    for (int i = 0; i < CODE_SLOTS; i++) {
        release(cmop, t[i].msa_num);
        release(cmop, t[i].msa_desc);
        release(cmop, t[i].msa_region);
        release(cmop, t[i].msa_rank);
        release(cmop, t[i].msa_area);
    }
    norvasys_free(t, (int64_t)sizeof(MSA_ENTRY) * CODE_SLOTS, sysp(cmop), nullptr);
    envp->cmoenv_msa_tablep = nullptr;
    envp->cmoenv_msa_loaded = 0;
}

void free_zip_entries(CMO *cmop, CMOENV *envp)
{
    ZIP_ENTRY *t = zip_table(envp);
    if (!t) return;
    for (int i = 0; i < CODE_SLOTS; i++) release(cmop, t[i].zip_text);
    norvasys_free(t, (int64_t)sizeof(ZIP_ENTRY) * CODE_SLOTS, sysp(cmop), nullptr);
    envp->cmoenv_zip_tablep = nullptr;
    envp->cmoenv_zip_loaded = 0;
}

/* The table's record file, or NULL after the check. */
DATAPIPE *open_table(CMO *cmop, const char *table, std::string &path)
{
    path = cm_idl_table_path(cmop, table);
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) extended(cmop, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
    return dpp;
}

/* The field numbers of the names; a required one missing is checked and
** gives false; an optional one missing is -1. */
bool find_fields(CMO *cmop, DATAPIPE *dpp, const std::string &path, const char *const *names, const bool *required,
                 int *fields, int n)
{
    for (int i = 0; i < n; i++) {
        fields[i] = dp_fldname_to_fldno(dpp, names[i]);
        if (fields[i] < 0 && required[i]) {
            extended(cmop, cmopars_fmt("Missing field \"%s\" in file \"%s\"", names[i], path.c_str()));
            return false;
        }
    }
    return true;
}

const char *field_text(DATAPIPE *dpp, int field) { return field < 0 ? nullptr : dp_get_strval(dpp, field); }

/* A text that is empty or begins with "!" (a comment) is no record. */
bool no_record(const char *text) { return !text || !*text || *text == '!'; }

void load_msa(CMO *cmop, CMOENV *envp)
{
    std::string path;
    DATAPIPE *dpp = open_table(cmop, "MSACODE", path);
    if (!dpp) return;
    static const char *const names[] = {"MSA_NUM", "MSA_DESCRIPTION", "MSA_REGION", "CBSA_RANK", "AREA_TYPE"};
    static const bool required[] = {true, true, true, false, false};
    int f[5];
    if (!find_fields(cmop, dpp, path, names, required, f, 5)) return;
    /* The table is the environment's from the start, so that a check that
    ** stops the run leaves nothing unowned. */
    free_msa_entries(cmop, envp);
    envp->cmoenv_msa_tablep = norvasys_sizemalloc_exact((int64_t)sizeof(MSA_ENTRY) * CODE_SLOTS, sysp(cmop), nullptr);
    MSA_ENTRY *t = msa_table(envp);
    while (dp_read_datapipe(dpp) == 0) {
        const char *num = field_text(dpp, f[0]);
        if (no_record(num)) continue;
        const long v = decimal(num);
        if (!in_range(v)) {
            extended(cmop, cmopars_fmt("Invalid MSA value \"%s\" in file \"%s\"", num, path.c_str()));
            continue;
        }
        MSA_ENTRY &e = t[v];
        if (e.msa_num) {
            extended(cmop, cmopars_fmt("Duplicate MSA value \"%s\" in file \"%s\"", num, path.c_str()));
            continue;
        }
        e.msa_num = own(cmop, num);
        e.msa_desc = own(cmop, field_text(dpp, f[1]));
        e.msa_region = own(cmop, field_text(dpp, f[2]));
        e.msa_rank = own(cmop, field_text(dpp, f[3]));
        e.msa_area = own(cmop, field_text(dpp, f[4]));
    }
    envp->cmoenv_msa_loaded = 1;
}

/* One number of a zip record: false (the number none) after checking a
** value that is neither empty, "0" nor a number of the code space. */
bool zip_number(CMO *cmop, DATAPIPE *dpp, int field, const char *what, const std::string &path, int32_t &out)
{
    out = 0;
    const char *text = field_text(dpp, field);
    if (!text || !*text) return true;
    const long v = decimal(text);
    if (v == 0 && strcmp(text, "0") == 0) return true;
    if (!in_range(v)) {
        extended(cmop, cmopars_fmt("Invalid %s value \"%s\" in file \"%s\"", what, text, path.c_str()));
        return false;
    }
    out = (int32_t)v;
    return true;
}

void load_zip(CMO *cmop, CMOENV *envp)
{
    std::string path;
    DATAPIPE *dpp = open_table(cmop, "ZIPCODE", path);
    if (!dpp) return;
    static const char *const names[] = {"ZIP_CODE", "MSA_NUM", "CBSA_NUM", "DIV_NUM"};
    static const bool required[] = {true, true, false, false};
    int f[4];
    if (!find_fields(cmop, dpp, path, names, required, f, 4)) return;
    free_zip_entries(cmop, envp);
    envp->cmoenv_zip_tablep = norvasys_sizemalloc_exact((int64_t)sizeof(ZIP_ENTRY) * CODE_SLOTS, sysp(cmop), nullptr);
    ZIP_ENTRY *t = zip_table(envp);
    while (dp_read_datapipe(dpp) == 0) {
        const char *zip = field_text(dpp, f[0]);
        if (no_record(zip)) continue;
        const long v = decimal(zip);
        if (!in_range(v)) {
            extended(cmop, cmopars_fmt("Invalid zipcode value \"%s\" in file \"%s\"", zip, path.c_str()));
            continue;
        }
        ZIP_ENTRY &e = t[v];
        if (e.zip_text) {
            extended(cmop, cmopars_fmt("Duplicate zipcode value \"%s\" in file \"%s\"", zip, path.c_str()));
            continue;
        }
        e.zip_text = own(cmop, zip);
        if (!zip_number(cmop, dpp, f[1], "MSA", path, e.zip_msa)) continue;
        if (f[2] >= 0 && !zip_number(cmop, dpp, f[2], "CBSA", path, e.zip_cbsa)) continue;
        if (f[3] >= 0) zip_number(cmop, dpp, f[3], "Div", path, e.zip_div);
    }
    envp->cmoenv_zip_loaded = 1;
}

bool load_zip_codes(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_zip_loaded) load_zip(cmop, envp);
    return envp->cmoenv_zip_loaded != 0;
}

bool load_msa_codes(CMO *cmop)
{
    cm_load_msa_codes(cmop);
    return cm_cmoenvp(cmop)->cmoenv_msa_loaded != 0;
}

/* The MSA code table's entry of a number, or NULL. */
const MSA_ENTRY *msa_entry(CMOENV *envp, long number)
{
    if (!in_range(number) || !msa_table(envp)) return nullptr;
    const MSA_ENTRY *e = msa_table(envp) + number;
    return e->msa_num ? e : nullptr;
}

/* The environment's nine value records, made on first use, else cleared. */
void prepare_records(CMO *cmop, CMOENV *envp)
{
    for (LOANDATA *&ldp : envp->cmoenv_zip_ldrecs) {
        if (!ldp)
            ldp = (LOANDATA *)norvasys_sizemalloc_exact((int64_t)(sizeof(LOANDATA) + ZIP_REC_NAME_SIZE), sysp(cmop),
                                                        nullptr);
        ldp->ld_name[0] = '\0';
        ldp->ld_value = 0;
        ldp->ld_isnum = 0;
        ldp->ld_text = nullptr;
        ldp->ld_next = nullptr;
    }
}

/* Appends records to the handle's list. */
class ValueList {
public:
    ValueList(QELM *qelmp, CMO *cmop, CMOENV *envp) : qelmp_(qelmp), cmop_(cmop), envp_(envp) {}
    void text(const char *name, const char *value)
    {
        if (!value) return;
        LOANDATA *ldp = next(name);
        if (ldp) ldp->ld_text = cm_store_loandata_text(cmop_, value);
    }
    void number(const char *name, const char *value)
    {
        if (!value) return;
        LOANDATA *ldp = next(name);
        if (!ldp) return;
        ldp->ld_value = strtod(value, nullptr);
        ldp->ld_isnum = 1;
    }

private:
    LOANDATA *next(const char *name)
    {
        if (used_ >= N_ZIP_RECS) return nullptr;
        LOANDATA *ldp = envp_->cmoenv_zip_ldrecs[used_++];
        snprintf(ldp->ld_name, ZIP_REC_NAME_SIZE, "%s", name);
        if (last_)
            last_->ld_next = ldp;
        else
            qelmp_->qelm_zip_ldp = ldp;
        last_ = ldp;
        return ldp;
    }
    QELM *qelmp_;
    CMO *cmop_;
    CMOENV *envp_;
    LOANDATA *last_ = nullptr;
    int used_ = 0;
};

void list_cbsa(ValueList &list, const MSA_ENTRY *cbsa, bool with_number)
{
    if (!cbsa) return;
    if (with_number) list.text("CBSA_NUM", cbsa->msa_num);
    list.text("CBSA_DESC", cbsa->msa_desc);
    list.number("CBSA_RANK", cbsa->msa_rank);
    list.text("AREA_TEST", cbsa->msa_area);
}

/* Copies a text into a buffer of the published size, cut and terminated. */
void copy_cut(char *buf, size_t cap, const char *text) { snprintf(buf, cap, "%s", text ? text : ""); }

} // namespace

void cm_load_msa_codes(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_msa_loaded) load_msa(cmop, envp);
}

int cm_conv_zipcode_to_msa(QELM *qelmp, const char *zipcode, int mode, int *msanump)
{
    *msanump = 0;
    if (!qelmp || !qelmp->qelm_cmop) return 1;
    CMO *cmop = qelmp->qelm_cmop;
    qelmp->qelm_zip_ldp = nullptr;
    if (!zipcode || !*zipcode || strlen(zipcode) > MAX_ZIP_TEXT) return 0;
    char text[MAX_ZIP_TEXT + 1];
    copy_cut(text, sizeof text, zipcode);
    if (char *dash = strchr(text, '-')) *dash = '\0';
    const long number = decimal(text);
    if (!in_range(number)) return 0;
    if (!load_zip_codes(cmop)) return 1;
    CMOENV *envp = cm_cmoenvp(cmop);
    const MSA_ENTRY *cbsa = nullptr;
    const ZIP_ENTRY *zip = nullptr;
    if (mode == 3) {
        if (!load_msa_codes(cmop)) return 1;
        cbsa = msa_entry(envp, number);
        if (!cbsa) return 0;
    } else {
        zip = zip_table(envp) + number;
        if (!zip->zip_text) return 0;
        if (mode <= 1) {
            *msanump = zip->zip_msa;
            return 0;
        }
        if (mode != 2) return 0;
        if (!load_msa_codes(cmop)) return 1;
    }
    prepare_records(cmop, envp);
    ValueList list(qelmp, cmop, envp);
    if (mode == 3) {
        list_cbsa(list, cbsa, false);
        return 0;
    }
    const MSA_ENTRY *msa = msa_entry(envp, zip->zip_msa);
    list.text("ZIP_CODE", zip->zip_text);
    if (msa) {
        list.text("MSA_NUM", msa->msa_num);
        list.text("MSA_DESC", msa->msa_desc);
        *msanump = zip->zip_msa;
    }
    list_cbsa(list, msa_entry(envp, zip->zip_cbsa), true);
    if (const MSA_ENTRY *div = msa_entry(envp, zip->zip_div)) {
        list.text("DIV_NUM", div->msa_num);
        list.text("DIV_DESC", div->msa_desc);
    }
    return 0;
}

const char *qelm_zipcode_to_msa(const char *zipcode, char *msa_num_buf, char *region_buf, int mode, QELM *qelmp)
{
    char own_num[QELM_MSA_NUM_BUFSIZE];
    char own_region[QELM_REGION_ID_BUFSIZE];
    if (!msa_num_buf) msa_num_buf = own_num;
    if (!region_buf) region_buf = own_region;
    msa_num_buf[0] = '\0';
    region_buf[0] = '\0';
    int number = 0;
    if (cm_conv_zipcode_to_msa(qelmp, zipcode, mode, &number) != 0 || number < 1) return nullptr;
    CMO *cmop = qelmp->qelm_cmop;
    if (!load_msa_codes(cmop)) return nullptr;
    const MSA_ENTRY *e = msa_entry(cm_cmoenvp(cmop), number);
    if (!e) return nullptr;
    copy_cut(msa_num_buf, QELM_MSA_NUM_BUFSIZE, e->msa_num);
    if (!e->msa_region) return nullptr;
    copy_cut(region_buf, QELM_REGION_ID_BUFSIZE, e->msa_region);
    return e->msa_desc;
}

const char *qelm_format_region_id(const char *region_id)
{
    static const char *const names[][2] = {
        {"NE_NEW", "Northeast / New England"}, {"NE_MID", "Northeast / Mid-Atlantic"},
        {"S_ATL", "South / Atlantic"},         {"S_EC", "South / Central East"},
        {"S_WC", "South / Central West"},      {"MW_E", "Midwest / Central East"},
        {"MW_W", "Midwest / Central West"},    {"W_MTN", "West / Mountain"},
        {"W_NPA", "West / Pacific North"},     {"W_SPA", "West / Pacific South"},
    };
    if (!region_id) return region_id;
    for (const auto &n : names)
        if (strcmp(region_id, n[0]) == 0) return n[1];
    return region_id;
}

void cm_free_env_msa_tables(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    free_msa_entries(cmop, envp);
    free_zip_entries(cmop, envp);
    for (LOANDATA *&ldp : envp->cmoenv_zip_ldrecs) {
        if (ldp) norvasys_free(ldp, (int64_t)(sizeof(LOANDATA) + ZIP_REC_NAME_SIZE), sysp(cmop), nullptr);
        ldp = nullptr;
    }
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_MSA_TABLES, cm_free_env_msa_tables); /* released with its environment (cmo_free_cmoenvp) */
