/*
** The deal's forbearance treatments (code 184) and the house-price index
** file a host names (code 180).
**
** Code 180 reads a record file "<update-file directory><base name>.HPI":
** its ENV values FREQ (values a year, 1 to 12), FIRST_DATE and LAST_DATE
** (YYYYMMDD), the descriptive texts REGION_TYPE, DATA_SOURCE, COUNTRY and
** ASSET_CLASSES, and per record a region id (HPI_REGION) with its index
** values as one "|"-separated text (HPI_INDEX). The deal remembers the
** last file and the last region read, so that a series of requests on one
** file and one region reads the file once. The values are kept as numbers
** in the deal's record (not as texts into the record file, which the
** table cache may release).
**
** Errors the host must see as the deal's raise through the deal's error
** path; the request then fails with the message.
*/
#include "engine/addlinfo/cmoaddlinfo_hpi.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/runtime/cmoerr.h"
#include "recfile/datapipe.h"
#include "sys/compdate.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"
#include "engine/runtime/cmorelease_hooks.h"

/* The deal's HPI record (one per deal). */
struct CMO_HPI {
    char *hpi_basename; /* lower-case copy of the host's base name */
    char *hpi_path;     /* the record file's path (the cache's key) */
    int hpi_n;          /* values per region */
    int hpi_step;       /* months between two values */
    int hpi_freq;
    int64_t hpi_first_date;
    int64_t hpi_last_date;
    int hpi_region_fld;
    int hpi_index_fld;
    double *hpi_values;          /* n values of the loaded region */
    unsigned char *hpi_missing;  /* n marks: 1 where the value is missing */
    char hpi_region[32];         /* the loaded region's id */
    int hpi_has_region;          /* hpi_region holds a loaded region */
};

namespace {

enum : int { IN_INT = 1, IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16 };

constexpr int kMaxBaseName = 4096;
constexpr const char *kWho = "QELMADDLINFO_GET_HPI_INFO";

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

[[noreturn]] void raise(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    throw std::logic_error("cm_errdie returned"); /* not reached: the fatal level always unwinds */
}

void free_record(CMO *cmop, CMO_HPI *h)
{
    if (!h) return;
    NORVASYS *sysp = sys_of(cmop);
    if (h->hpi_basename) norvasys_free(h->hpi_basename, (int64_t)strlen(h->hpi_basename) + 1, sysp, nullptr);
    if (h->hpi_path) norvasys_free(h->hpi_path, (int64_t)strlen(h->hpi_path) + 1, sysp, nullptr);
    if (h->hpi_values) norvasys_free(h->hpi_values, (int64_t)sizeof(double) * h->hpi_n, sysp, nullptr);
    if (h->hpi_missing) norvasys_free(h->hpi_missing, (int64_t)h->hpi_n, sysp, nullptr);
    norvasys_free(h, (int64_t)sizeof *h, sysp, nullptr);
}

/* A decimal integer as the file's ENV texts give it: leading blanks and a
** sign, then digits up to the first other character; no digits reads 0. */
long decimal_of(const char *text)
{
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long v = 0;
    for (; isdigit((unsigned char)*p); p++) {
        if (v > 100000000000L) break; /* far beyond any valid figure: stop before overflow */
        v = v * 10 + (*p - '0');
    }
    return neg ? -v : v;
}

/* The text of an ENV value as the file gives it, NULL when the file has
** none of that name (found) or the value has no text. */
const char *env_text(DATAPIPE *dpp, const char *name, bool *found)
{
    const DATAENV *e = dp_envp_from_envname(dpp, name);
    if (found) *found = e != nullptr;
    return e ? e->dataenv_text : nullptr;
}

/* An integer ENV value: from its text, else (a value set without text)
** its number; false when the file has none. */
bool env_integer(DATAPIPE *dpp, const char *name, long *valp)
{
    DATAENV *e = dp_envp_from_envname(dpp, name);
    if (!e) return false;
    if (e->dataenv_text) {
        *valp = decimal_of(e->dataenv_text);
    } else {
        const double d = dp_dataval_to_dblval(dpp, &e->dataenv_val, nullptr);
        *valp = d > -1e12 && d < 1e12 ? (long)d : 0;
    }
    return true;
}

std::string lower(const char *text)
{
    std::string s(text);
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

/* The record file of the deal's open HPI file, rewound. */
DATAPIPE *open_file(CMO *cmop, const char *path)
{
    DATAPIPE *dpp = setup_idl_dpp(cmop, path);
    if (!dpp) raise(cmop, std::string(kWho) + ": missing or bad HPI file: \"" + path + "\"");
    return dpp;
}

/* Opens the file of the base name as the deal's new HPI record. The old
** record is freed first; the new one is the deal's only when every check
** passed, so that a failure leaves the deal without a file. */
DATAPIPE *open_hpi(CMO *cmop, const char *base)
{
    cmo_free_hpi(cmop);
    NORVASYS *sysp = sys_of(cmop);
    char *dir = norvasys_cpymalloc(cmop->cmo_cdu_dir ? cmop->cmo_cdu_dir : "", sysp, nullptr);
    char *made = nullptr;
    cm_run_trapped(cmop, [&] { made = norvasys_make_filename(&dir, base, "HPI", nullptr, 0, 0, sysp); },
                   [&] { norvasys_free(dir, (int64_t)strlen(dir) + 1, sysp, nullptr); });
    norvasys_free(dir, (int64_t)strlen(dir) + 1, sysp, nullptr);
    const std::string path = made ? made : "";
    if (made) norvasys_free(made, (int64_t)strlen(made) + 1, sysp, nullptr);

    DATAPIPE *dpp = open_file(cmop, path.c_str());
    long freq = 0, first = 0, last = 0;
    bool have = env_integer(dpp, "FREQ", &freq);
    have = env_integer(dpp, "FIRST_DATE", &first) && have;
    have = env_integer(dpp, "LAST_DATE", &last) && have;
    const int step = freq >= 1 && freq <= 12 ? 12 / (int)freq : 0;
    const int months = have && step ? modiff_yyyymmdd(last, first) : -1;
    if (!have || !step || last < first || months < 0 || months % step != 0)
        raise(cmop, std::string(kWho) + ": \"" + path + "\" has some invalid ENV values");
    const int n = months / step + 1;
    int flds[2];
    const char *names[2] = {"HPI_REGION", "HPI_INDEX"};
    for (int i = 0; i < 2; i++) {
        flds[i] = dp_fldname_to_fldno(dpp, names[i]);
        if (flds[i] < 0)
            raise(cmop, std::string(kWho) + ": Missing field \"" + names[i] + "\" in file \"" +
                            (dpp->datapipe_data_name ? dpp->datapipe_data_name : path.c_str()) + "\"");
    }

    auto *h = static_cast<CMO_HPI *>(norvasys_sizemalloc_exact((int64_t)sizeof(CMO_HPI), sysp, nullptr));
    memset(h, 0, sizeof *h);
    h->hpi_n = n;
    h->hpi_step = step;
    h->hpi_freq = (int)freq;
    h->hpi_first_date = first;
    h->hpi_last_date = last;
    h->hpi_region_fld = flds[0];
    h->hpi_index_fld = flds[1];
    h->hpi_values = static_cast<double *>(norvasys_sizemalloc_exact((int64_t)sizeof(double) * n, sysp, nullptr));
    h->hpi_missing = static_cast<unsigned char *>(norvasys_sizemalloc_exact((int64_t)n, sysp, nullptr));
    h->hpi_path = norvasys_cpymalloc(path.c_str(), sysp, nullptr);
    h->hpi_basename = norvasys_cpymalloc(lower(base).c_str(), sysp, nullptr);
    cmop->cmo_hpip = h;
    return dpp;
}

/* Loads the region's values into the record: false when the file has no
** record of the region (nothing remembered). */
bool load_region(CMO *cmop, CMO_HPI *h, DATAPIPE *dpp, const char *region)
{
    h->hpi_has_region = 0;
    h->hpi_region[0] = '\0';
    dp_seek_datapipe(dpp, 0, 0);
    dp_create_seek_index(dpp, h->hpi_region_fld);
    dp_set_strval(dpp, h->hpi_region_fld, region);
    if (dp_seek_datapipe(dpp, 4, h->hpi_region_fld) != 0) return false;
    if (dp_read_datapipe(dpp) != 0)
        raise(cmop, std::string(kWho) + ": Problem reading datapipe record for HPI_REGION = \"" + region +
                        "\" in file:  \"" + (dpp->datapipe_data_name ? dpp->datapipe_data_name : h->hpi_path) + "\"");
    const char *text = dp_get_strval(dpp, h->hpi_index_fld);
    const std::string all = text ? text : "";
    int count = 0;
    size_t pos = 0;
    for (;;) {
        const size_t bar = all.find('|', pos);
        const std::string piece = all.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        const bool last = bar == std::string::npos;
        /* A piece after the final "|" counts only when it holds something. */
        if (!(last && pos > 0 && piece.empty())) {
            if (count < h->hpi_n) {
                const bool missing = piece.empty() || piece[0] == '0';
                h->hpi_missing[count] = missing ? 1 : 0;
                h->hpi_values[count] = missing ? 0.0 : strtod(piece.c_str(), nullptr);
            }
            count++;
        }
        if (last) break;
        pos = bar + 1;
    }
    if (count != h->hpi_n)
        raise(cmop, std::string(kWho) + ": problem loading vector for region id \"" + region + "\"");
    /* The remembered id holds 31 characters; a longer id is loaded but not
    ** remembered, so that each request for it reads the file again. */
    if (strlen(region) < sizeof h->hpi_region) {
        snprintf(h->hpi_region, sizeof h->hpi_region, "%s", region);
        h->hpi_has_region = 1;
    }
    return true;
}

/* Selector 0: the region's value at the date (see the file comment). */
int index_value(CMO *cmop, QELM_ADDL_INFO *infop, const CMO_HPI *h)
{
    const int64_t date = infop->inpval_date;
    if (!valid_yyyymmdd_format(date))
        raise(cmop, std::string(kWho) + ": Invalid date value, " + std::to_string((long)date) + ", for GET_HPI_INDEX");
    const int m = modiff_yyyymmdd(date, h->hpi_first_date);
    const int n = h->hpi_n;
    int target = 0, found = -1;
    if (m <= 0) {
        for (int i = 0; i < n && found < 0; i++)
            if (!h->hpi_missing[i]) found = i;
    } else {
        /* A date between two value dates takes the later one. */
        target = m / h->hpi_step + (m % h->hpi_step ? 1 : 0);
        const int start = target < n ? target : n - 1;
        for (int i = start; i >= 0 && found < 0; i--)
            if (!h->hpi_missing[i]) found = i;
        for (int i = start + 1; i < n && found < 0; i++)
            if (!h->hpi_missing[i]) found = i;
    }
    if (found < 0) return 0;
    infop->retval_dbl = h->hpi_values[found];
    infop->retval_long = found == target && target != 0
                             ? 0
                             : (found == 0 ? h->hpi_first_date : addmo_yyyymmdd(h->hpi_first_date, found * h->hpi_step));
    return 0;
}

int hpi_info(CMO *cmop, QELM_ADDL_INFO *infop, int selector)
{
    const char *base = static_cast<const char *>(infop->inpval_ptr);
    if (!base)
        return cm_addlinfo_fail(cmop, infop,
                                "%s: NULL inpval_ptr value passed.  Should point to HPI root file name", kWho);
    const char *region = infop->inpval_str;
    if (selector == GET_HPI_INDEX && !region)
        raise(cmop, std::string(kWho) + ": inpval_str is NULL but must point to a region id");

    CMO_HPI *h = cmop->cmo_hpip;
    DATAPIPE *dpp = nullptr;
    bool need_region = selector == GET_HPI_INDEX;
    if (h) {
        if (strlen(base) > (size_t)kMaxBaseName)
            raise(cmop, std::string(kWho) + ": base file name exceeds max length of " + std::to_string(kMaxBaseName));
        if (lower(base) == h->hpi_basename) {
            dpp = open_file(cmop, h->hpi_path);
            if (need_region && h->hpi_has_region && strcmp(region, h->hpi_region) == 0) need_region = false;
        } else {
            h = nullptr;
        }
    }
    if (!h) {
        dpp = open_hpi(cmop, base);
        h = cmop->cmo_hpip;
    }
    if (need_region && !load_region(cmop, h, dpp, region)) return 0;

    const char *env_name = nullptr;
    switch (selector) {
    case GET_HPI_INDEX: return index_value(cmop, infop, h);
    case GET_HPI_FREQ: infop->retval_int = h->hpi_freq; return 0;
    case GET_HPI_REGION_TYPE: env_name = "REGION_TYPE"; break;
    case GET_HPI_DATA_SOURCE: env_name = "DATA_SOURCE"; break;
    case GET_HPI_COUNTRY: env_name = "COUNTRY"; break;
    case GET_HPI_ASSET_CLASSES: env_name = "ASSET_CLASSES"; break;
    default: raise(cmop, std::string(kWho) + ": invalid value of GET_HPI_* input, " + std::to_string(selector));
    }
    bool found = false;
    const char *text = env_text(dpp, env_name, &found);
    if (found && text) cm_addlinfo_str(cmop, infop, text);
    return 0;
}

/* Code 184: the forbearance treatments (0) or recovery treatments (1) in
** use, first the deal's own, as a list ending with 0. */
int forbearance_treatment(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR | IN_DBL)) return 1;
    if (addl_info_no != 0 && addl_info_no != 1)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_GET_FORB_TREATMENT: incorrect addl_info_no ");
    const int deal = cmop->cmo_forbearance_treatment;
    const bool pool_loss = (cmop->cmo_forbearance_mask & 1) != 0;
    const bool pool_nonpbal = (cmop->cmo_forbearance_mask & 2) != 0;
    const bool rpl = cmop->cmo_forb_recovery_as_rpl != 0;
    auto *list = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, 4 * sizeof(int32_t)));
    int k = 0;
    if (addl_info_no == 0) {
        list[k++] = deal;
        if (pool_loss && deal != 1) list[k++] = 1;
        if (pool_nonpbal && deal != 2) list[k++] = 2;
        infop->retval_int = deal;
    } else {
        const int first = deal == 1 && rpl ? 2 : 1;
        list[k++] = first;
        if (pool_loss && rpl && first != 2) list[k++] = 2;
        if (pool_nonpbal && first != 1) list[k++] = 1;
        infop->retval_int = first;
    }
    list[k] = 0;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, list);
    return 0;
}

} // namespace

void cmo_free_hpi(CMO *cmop)
{
    if (!cmop) return;
    CMO_HPI *h = cmop->cmo_hpip;
    cmop->cmo_hpip = nullptr;
    free_record(cmop, h);
}

int cm_addlinfo_hpi_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    switch (code) {
    case QELMADDLINFO_GET_HPI_INFO: return hpi_info(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_FORB_TREATMENT: return forbearance_treatment(cmop, infop, addl_info_no);
    default: return -1;
    }
}

CM_RELEASE_HOOK(CMO_REL_HPI, cmo_free_hpi); /* released with the deal (cm_free) */
