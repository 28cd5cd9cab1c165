/*
** The update-file archive (one HISTORY/<deal>.CDA file of monthly sections,
** newest first): its section headers, the positioning on a month's
** section, the months the archive covers, and the as-of dates of a deal's
** update files for the additional-information interface.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/clock/cmocda.h"
#include "engine/clock/cmosettle.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

enum { RAW_LINE_SIZE = 2000, HEADER_SIZE = 512 };
enum { RT_TRANCHE = 2, RT_TRANCHE_DISTRIBUTIONS = 42, RT_CDU_START = 100 };

const char kEmptyCdu[] = "EMPTY_CDU";

/* Reads one raw line of a plain file into buf (at most size - 1
** characters); the rest of a longer line is passed over, so that no part of
** it is taken for the start of a line. 0 at the end of the file. */
int read_raw_line(FILE *fp, char *buf, size_t size)
{
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = getc(fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n + 1 < size) buf[n++] = (char)c;
    }
    buf[n] = 0;
    return any ? 1 : 0;
}

/* The month of a section header line after the prefix (four digits). */
int64_t header_month(const char *line, size_t prefix_len)
{
    const char *p = line + prefix_len;
    int yymm = 0;
    for (int i = 0; i < 4; i++) {
        if (!isdigit((unsigned char)p[i])) return 0;
        yymm = yymm * 10 + (p[i] - '0');
    }
    return conv_yymm_to_yyyymmdd(yymm);
}

/* The answer for a line that begins with the header; -1 when it does not. */
int64_t match_line(const char *line, const char *hdr, int64_t d, int *statusp)
{
    const size_t len = strlen(hdr);
    if (strlen(line) < len || strncmp(line, hdr, len) != 0) return -1;
    const int64_t month = d < 1 ? header_month(line, len) : d;
    if (strstr(line, kEmptyCdu) && statusp) *statusp = 3;
    return month;
}

bool reading_known_history(const CMO *cmop)
{
    return cmop->cmo_current_cdu_date < cmop->cmo_base_cdu_date && cmop->cmo_n_hist_cdus >= 1;
}

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

} // namespace

void cmo_build_cda_header(CMO *cmop, char *buf, size_t size, int yymm)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (yymm < 1)
        snprintf(buf, size, "!!! %s CDA ", name);
    else
        snprintf(buf, size, "!!! %s CDA %4.4d", name, yymm);
    for (char *p = buf; *p; p++) *p = (char)toupper((unsigned char)*p);
}

int64_t cm_position_cda(CMO *cmop, void *filep, int mode, int64_t d, int must_exist, int *statusp)
{
    char hdr[HEADER_SIZE];
    cmo_build_cda_header(cmop, hdr, sizeof hdr, d < 1 ? 0 : conv_yyyymmdd_to_yymm(d));
    if (statusp) *statusp = 1;
    int64_t found = -1;
    if (mode == 0) {
        auto *nfp = (NORVAFILE *)filep;
        if (!nfp || !nfp->norvafile_fp || nfp->norvafile_lz4)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_POSITION_CDA: raw lines need a plain open archive", "", "");
        char line[RAW_LINE_SIZE];
        while (found < 0 && read_raw_line(nfp->norvafile_fp, line, sizeof line)) {
            size_t n = strlen(line);
            while (n && line[n - 1] == '\r') line[--n] = 0;
            found = match_line(line, hdr, d, statusp);
        }
    } else {
        PARS_STATUS *ps = cmopars_ps(cmop);
        if (mode == 2) {
            const char *cur = ps->cmo_pars_recbuf && !ps->cmo_pars_norec ? ps->cmo_pars_recbuf : "";
            found = match_line(cur, hdr, d, statusp);
        }
        while (found < 0 && cm_rdrec_v3(cmop, 1, 0, nullptr) == 0)
            found = match_line(ps->cmo_pars_recbuf ? ps->cmo_pars_recbuf : "", hdr, d, statusp);
    }
    if (found >= 0) return found;
    if (reading_known_history(cmop) && d > cmop->cmo_issue_cdu_date && !cm_is_payrule_cdu_date(cmop, d)) {
        if (statusp) *statusp = 3;
        return d;
    }
    if (must_exist)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("CM_POSITION_CDA: %04d CDU not found in %s CDA file", conv_yyyymmdd_to_yymm(d),
                              cmop->cmo_dealname ? cmop->cmo_dealname : "")
                      .c_str(),
                  "", "");
    return 0;
}

namespace {

struct CdaDates {
    int64_t d;
    bool want_earliest;
    int64_t latest;
    int64_t earliest;
    int covered;
};

/* The section of month m, read on from the reader's position: sections
** come newest first, so older months lie further on. */
int64_t position_on(CMO *cmop, int64_t m, int *statusp) { return cm_position_cda(cmop, nullptr, 1, m, 0, statusp); }

void scan_cda_dates(CMO *cmop, void *argp)
{
    auto *a = (CdaDates *)argp;
    int status = 1;
    const int64_t latest = cm_position_cda(cmop, nullptr, 1, 0, 0, &status);
    a->latest = latest;
    if (latest < 1) return;
    const int64_t issue = cmop->cmo_issue_cdu_date;
    if (a->want_earliest) {
        int64_t e = status == 3 ? 0 : latest;
        for (int64_t m = addmo_yyyymmdd(latest, -1);; m = addmo_yyyymmdd(m, -1)) {
            int st = 1;
            if (position_on(cmop, m, &st) < 1) break;
            if (st != 3) e = m;
        }
        a->earliest = e;
        a->covered = e > 0 && e <= a->d && a->d <= latest;
        return;
    }
    if (a->d == latest) {
        a->covered = 1;
        return;
    }
    if (a->d < 1 || a->d > latest) return;
    int64_t m = a->d > issue ? a->d : addmo_yyyymmdd(a->d, 1);
    int st = 1;
    if (position_on(cmop, m, &st) < 1) return;
    while (st == 3) {
        m = addmo_yyyymmdd(m, -1);
        if (m <= issue) {
            a->covered = 1;
            return;
        }
        st = 1;
        if (position_on(cmop, m, &st) < 1) return;
    }
    a->covered = 1;
}

} // namespace

int cm_get_cda_dates(CMO *cmop, int64_t cdu_date, int64_t *latestp, int64_t *earliestp)
{
    if (cmop->cmo_instrument_kind || cmop->cmo_mega_deal) return 0;
    if (latestp) *latestp = 0;
    if (earliestp) *earliestp = 0;
    if (cmop->cmo_cda_fn) norvasys_free(cmop->cmo_cda_fn, 0, sysp(cmop), nullptr);
    cmop->cmo_cda_fn = nullptr;
    cmop->cmo_cda_fn = cm_cdu_dir_filename(cmop, cmop->cmo_cdu_dir, "CDA", "HISTORY", 0, 0);
    if (!cmop->cmo_cda_fn || cmo_access(cmop, cmop->cmo_cda_fn) != 0) return 0;
    NORVAFILE *probe = cmo_norvafile_fopen(cmop, cmop->cmo_cda_fn, "r");
    if (!probe) return 0;
    cmo_norvafile_free(cmop, &probe);
    CdaDates a{cdu_date, earliestp != nullptr, 0, 0, 0};
    cm_with_cdu_file_read(cmop, cmop->cmo_cda_fn, "CM_GET_CDA_DATES: File %s exists but can't be opened.",
                          scan_cda_dates, &a);
    if (latestp) *latestp = a.latest;
    if (earliestp) *earliestp = a.earliest;
    return cdu_date < 1 ? 1 : a.covered;
}

namespace {

/* The as-of date of an as-of line: the date in parentheses, else the
** determination date, else the collateral pay date of the AS OF month. */
int64_t asof_date_of(CMO *cmop, int64_t asof, int64_t paren, int64_t determ)
{
    if (paren) return paren;
    if (determ) return determ;
    return cm_cdu_date_to_coll_paydate(cmop, asof / 100 * 100 + 1);
}

struct AsofList {
    int yymm;
    std::vector<int64_t> *dates;
    std::vector<int32_t> *yymms;
    bool sections;
};

void scan_sections(CMO *cmop, void *argp)
{
    auto *a = (AsofList *)argp;
    while (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) {
        int code;
        do code = cm_rectype_resolve(cmop);
        while ((code == -3 || code == -4) && pars_data_remains(cmop));
        if (code == RT_TRANCHE || code == RT_TRANCHE_DISTRIBUTIONS) {
            if (!a->sections) return;
            continue;
        }
        if (code != RT_CDU_START) continue;
        pars_exact_char(cmop, ':');
        int64_t asof = 0, paren = 0, determ = 0;
        cm_pars_cdu_asof_line_info(cmop, &asof, &paren, &determ);
        a->sections = true;
        a->dates->push_back(asof_date_of(cmop, asof, paren, determ));
        a->yymms->push_back(a->yymm);
    }
}

void scan_own_asof(CMO *cmop, void *argp)
{
    auto *a = (AsofList *)argp;
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0 || cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
    int64_t asof = 0, paren = 0, determ = 0;
    cm_pars_cdu_asof_line_info(cmop, &asof, &paren, &determ);
    a->dates->push_back(asof_date_of(cmop, asof, paren, determ));
    a->yymms->push_back(a->yymm);
}

} // namespace

int cm_addlinfo_cdu_asof_dates(CMO *cmop, int64_t **datesp, int32_t **yymmsp, int f, int t)
{
    if (*datesp) norvasys_free(*datesp, 0, sysp(cmop), nullptr);
    if (*yymmsp) norvasys_free(*yymmsp, 0, sysp(cmop), nullptr);
    *datesp = nullptr;
    *yymmsp = nullptr;
    std::vector<int64_t> dates;
    std::vector<int32_t> yymms;
    const unsigned char uses_cdp = cmop->cmo_uses_cdp;
    /* The files are read with the built-in macros alone: the deal's own
    ** macros (and any block macro it has open) are kept aside for the call
    ** and come back afterwards, whatever the files define or open. */
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    MACRO *const macros = ps->cmo_pars_macros;
    void *const bmacro_stack = ps->cmo_pars_bmacro_stackp;
    ps->cmo_pars_macros = nullptr;
    ps->cmo_pars_bmacro_stackp = nullptr;
    char *path = nullptr;
    auto give_back = [&] {
        cmop->cmo_uses_cdp = uses_cdp;
        if (path) norvasys_free(path, 0, sysp(cmop), nullptr);
        path = nullptr;
        cm_free_cmo_pars_block_macro_stack(cmop);
        cm_free_macro_list(cmop);
        ps->cmo_pars_macros = macros;
        ps->cmo_pars_bmacro_stackp = bmacro_stack;
    };
    cm_run_trapped(cmop, [&] {
        cmop->cmo_uses_cdp = 0;
        MACRO *mp = cm_get_macro_by_name(cmop, "#VERCOMP", 1);
        cmo_setup_macro(cmop, mp, 3, MACRO_VERCOMP, nullptr, nullptr);
        cm_set_macro_contents(cmop, mp, 0, nullptr);
        const int64_t last = conv_yymm_to_yyyymmdd(t);
        const int64_t paid_down = cmop->cmo_paid_down_cdu_date;
        /* A four-digit month names one month in a hundred years: the walk
        ** ends after 1,200 months, before any month's name comes again. */
        int walked = 0;
        for (int64_t d = conv_yymm_to_yyyymmdd(f); d <= last && walked < 1200; d = addmo_yyyymmdd(d, 1), walked++) {
            if (paid_down > 0 && d > paid_down) break;
            const int yymm = conv_yyyymmdd_to_yymm(d);
            const int code = cm_cdu_exist2(cmop, d, 1, &path, 0, 0);
            bool read = false;
            if (code == CDU_FULL && path) {
                NORVAFILE *probe = cmo_norvafile_fopen(cmop, path, "r");
                if (probe) {
                    cmo_norvafile_free(cmop, &probe);
                    AsofList a{yymm, &dates, &yymms, false};
                    cm_with_cdu_file_read(cmop, path, "File %s exists,  but can't be opened. Check file protection.",
                                          scan_sections, &a);
                    if (!a.sections)
                        cm_with_cdu_file_read(cmop, path,
                                              "File %s exists,  but can't be opened. Check file protection.",
                                              scan_own_asof, &a);
                    read = true;
                }
            }
            if (d == paid_down && !read) {
                dates.push_back(cm_cdu_date_to_coll_paydate(cmop, d));
                yymms.push_back(yymm);
                break;
            }
            if (path) norvasys_free(path, 0, sysp(cmop), nullptr);
            path = nullptr;
        }
    }, give_back);
    give_back();
    /* The vectors take every entry, however many sections the files hold. */
    const size_t n = dates.size();
    if (n) {
        *datesp = (int64_t *)norvasys_sizemalloc_exact((int64_t)(n * sizeof(int64_t)), sysp(cmop), nullptr);
        *yymmsp = (int32_t *)norvasys_sizemalloc_exact((int64_t)(n * sizeof(int32_t)), sysp(cmop), nullptr);
        memcpy(*datesp, dates.data(), n * sizeof(int64_t));
        memcpy(*yymmsp, yymms.data(), n * sizeof(int32_t));
    }
    return (int)n;
}
