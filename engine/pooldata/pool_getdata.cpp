/*
** The monthly pool read of a pool-data connection: pool_get_data takes a
** request, finds the data file through the slot cache, resolves
** multi-substitution pool numbers, hands the read to the reader of the
** source, applies the slot's override files and runs the repairs and
** checks of the month. Also the POOLPIPE reader of a slot and the
** override step.
*/
#include "engine/pooldata/pool_getdata.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_cusiptbl.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_fix.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_phm.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/pool_telhist.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/runtime/cmo.h"
#include "recfile/datapipe.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { AG_GNMA = 0, AG_PHM = 31 };
const int kNotGiven = -32761; /* an empty integer field of a POOLPIPE record */

const char *const gnma_construction_types[] = {"CL", "CS", nullptr};
const char *const gnma_project_types[] = {"LM", "LS", "PL", "PN", "RX", nullptr};

bool in_list(const char *const *list, const char *s)
{
    for (; *list; ++list)
        if (strcmp(*list, s) == 0) return true;
    return false;
}

bool has_prefix(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* The text after the "MULT:" or "MT:" of a pool number, or none. */
const char *multi_subst_file(const char *pn)
{
    if (has_prefix(pn, "MULT:") || has_prefix(pn, "MT:")) return strchr(pn, ':') + 1;
    return nullptr;
}

/* A multi-substitution file name comes from the data: it must name a file
** in the multi-substitution directory, never a path. */
bool plain_file_name(const char *name)
{
    return *name && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

/* The pool number as the tests of the read see it: a display name ("@")
** resolved through the deal. */
const char *display_poolnum(MPL *m, const char *pn)
{
    if (pn[0] == '@' && m->mpl_deal && m->mpl_deal->cmo_assoc_qelmp)
        if (const char *full = cm_longname(pn)) return full;
    return pn;
}

bool given(int32_t v) { return v != kNotGiven; }

/* A record of a multi-substitution file that names a pool substituted into
** the deal this month, by the connection's matching mode. */
bool subst_candidate(const MPL *m, const RPI *r)
{
    if (given(r->rpi_subst_hist_nmon) && r->rpi_subst_hist_nmon > 0) return false;
    const char *deal = m->mpl_dealname ? m->mpl_dealname : "";
    const bool deal_eq = strcmp(r->rpi_dealname, deal) == 0;
    const bool deal_ok = r->rpi_dealname[0] == '\0' || deal_eq;
    const bool date_eq = given(r->rpi_subst_absmonth) && r->rpi_subst_absmonth == m->mpl_asof_mon;
    const bool flag_eq = given(r->rpi_subst_flag) && r->rpi_subst_flag == 2;
    switch (m->mpl_mult_mode) {
    case 0: return deal_eq && date_eq && flag_eq;
    case 1: return deal_ok && (!given(r->rpi_subst_absmonth) || date_eq) && (!given(r->rpi_subst_flag) || flag_eq);
    case 2: return deal_ok && date_eq && flag_eq;
    default: return true;
    }
}

void close_subst(MPL *m)
{
    pp_free_poolpipe(&m->mpl_subst_pipe);
    if (m->mpl_subst_path) norvasys_free(m->mpl_subst_path, 0, nullptr, errdie);
    m->mpl_subst_path = nullptr;
}

/* Reads on in file order to the next candidate, its pool number into name
** (21 bytes); at the end of the file closes it and empties name. */
bool next_candidate(MPL *m, char *name)
{
    name[0] = '\0';
    while (m->mpl_subst_pipe && pp_read_one_pool(m->mpl_subst_pipe, name, 21, 0) == 0)
        if (m->mpl_subst_pipe->pp_rpip && subst_candidate(m, m->mpl_subst_pipe->pp_rpip)) return true;
    close_subst(m);
    name[0] = '\0';
    return false;
}

/* The factor months that follow the current record of the pool in the
** multi-substitution file; the file position is restored. */
void read_subst_history(MPL *m)
{
    POOLPIPE *pp = m->mpl_subst_pipe;
    DATAPIPE *dpp = pp->pp_dpp;
    const int64_t pos = dp_getpos_datapipe(dpp);
    const char *deal = m->mpl_dealname ? m->mpl_dealname : "";
    char name[21];
    while (pp_read_one_pool(pp, name, sizeof name, 0) == 0 && pp->pp_rpip) {
        const RPI *r = pp->pp_rpip;
        if (strcmp(name, m->mpl_subst_name) != 0) break;
        if (r->rpi_dealname[0] != '\0' && strcmp(r->rpi_dealname, deal) != 0) break;
        const int k = r->rpi_subst_hist_nmon;
        /* The connection's factor vector holds MPL_N_FACTORS months. */
        if (!given(k) || k < 1 || k >= MPL_N_FACTORS || !m->mpl_v_factor) continue;
        if (m->mpl_n_factors < k + 1) m->mpl_n_factors = k + 1;
        double f = 0.0;
        if (r->rpi_factor > -1e28) f = r->rpi_factor;
        else if (r->rpi_curbal > -1e28 && m->mpl_origbal > 0) f = r->rpi_curbal / m->mpl_origbal;
        m->mpl_v_factor[k] = f;
        m->mpl_factors_set = 1;
    }
    dp_setpos_datapipe(dpp, pos);
}

/* The multi-substitution step: walks the file one substituted pool per
** read and makes it the pool of the read. */
void multi_subst(MPL *m, const char *file)
{
    if (!plain_file_name(file)) {
        pool_mpl_msgf(m, "ERROR: multi-subst file name is not a plain file name: %s\n", file);
        return;
    }
    const char *dir = m->mpl_mult_dir;
    std::string path = dir && *dir ? std::string(dir) + '/' + file : std::string(file);
    if (m->mpl_subst_pipe && (!m->mpl_subst_path || path != m->mpl_subst_path)) close_subst(m);
    if (m->mpl_subst_pipe) {
        snprintf(m->mpl_subst_name, sizeof m->mpl_subst_name, "%s", m->mpl_subst_next);
    } else {
        m->mpl_subst_next[0] = '\0';
        m->mpl_subst_pipe = pool_mpl_pp_init_poolpipe(m, path.c_str(), nullptr, nullptr, nullptr);
        if (!m->mpl_subst_pipe) {
            pool_mpl_msgf(m, "ERROR: multi-subst file not found: %s", path.c_str());
            return;
        }
        m->mpl_subst_path = norvasys_cpymalloc(path.c_str(), nullptr, errdie);
        m->mpl_subst_pipe->pp_one_record = 1;
        if (!next_candidate(m, m->mpl_subst_name) && m->mpl_mult_mode != 1) {
            pool_mpl_msgf(m, "ERROR: no multi-subst pools found in file %s", path.c_str());
            return;
        }
    }
    if (m->mpl_subst_pipe && m->mpl_subst_pipe->pp_rpip && given(m->mpl_subst_pipe->pp_rpip->rpi_subst_hist_nmon)) {
        if (pool_rpi_to_mpl_maybe_ovr(m, m->mpl_subst_pipe->pp_rpip, 0) != 0) return;
        read_subst_history(m);
    }
    next_candidate(m, m->mpl_subst_next);
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", m->mpl_subst_name);
    /* The readers and the repairs see the substituted pool. */
    m->mpl_poolid = m->mpl_poolnum;
}

/* The SPLIT_LOAN_ID of the deal's pool, or none. */
const char *split_loan_id(MPL *m)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(m->mpl_pip);
    if (!pip || !m->mpl_deal) return nullptr;
    const LOANDATA *ldp = cmo_find_pi_loandatap(m->mpl_deal, pip, -1, "SPLIT_LOAN_ID");
    return ldp ? ldp->ld_text : nullptr;
}

bool supported_source(int source, int agency)
{
    switch (source) {
    case 3: case 4: case 8: case 32: case 34: case 37: return true;
    case 5:
        return agency == 0 || agency == 1 || agency == 2 || agency == 7 || agency == 31 || agency == 64 ||
               agency == 77 || agency == 83;
    default: return false;
    }
}

/* History vectors of the requested length (and detail) exist. */
void ensure_history(MPL *m)
{
    if (m->mpl_n_hist <= 0) return;
    if (!m->mpl_h_factor || (m->mpl_hist_detail && (!m->mpl_h_wac || !m->mpl_v_wac)))
        pool_mpl_set_hist(m, m->mpl_n_hist, m->mpl_hist_detail);
}

} // namespace

POOLPIPE *pool_mpl_pp_init_poolpipe(MPL *m, const char *path, void *, PP_MSG_FCN msg_fcn, void *ctx)
{
    const char *fn = path;
    if (m->mpl_fopen_fcn) {
        fn = m->mpl_fopen_fcn(m->mpl_fopen_ctx, path, "rb");
        if (!fn) return nullptr;
    }
    return pp_init_poolpipe(fn, nullptr, msg_fcn, ctx);
}

int pool_get_poolpipe(MPL *m, MPL_FILE *f)
{
    if (!f->mplf_poolpipe) {
        snprintf(m->mpl_msg, MPL_MSG_SIZE, "ERROR: \"%s\" should be POOLPIPE format but not",
                 f->mplf_name ? f->mplf_name : "");
        m->mpl_err = 1;
        return 1;
    }
    if (!f->mplf_pipes) return 2;
    int rc = 2;
    for (POOLPIPE *pp = f->mplf_pipes; pp; pp = pp->pp_next) {
        pp->pp_dealname = m->mpl_dealname;
        pp->pp_dealname_prefix = m->mpl_dealname_prefix;
        const char *text = pool_ffsearch_poolpipe(m, f, pp);
        pp->pp_dealname = pp->pp_dealname_prefix = nullptr;
        if (text && pp->pp_rpip) {
            if (pool_rpi_to_mpl_maybe_ovr(m, pp->pp_rpip, 0) != 0) return 2;
            rc = 0;
        } else if (f->mplf_colfile) {
            /* A pool that a multi-substitution file brought in is not
            ** expected in the deal's own file. */
            const char *pn = display_poolnum(m, m->mpl_poolid ? m->mpl_poolid : m->mpl_poolnum);
            const bool from_subst = multi_subst_file(pn) || m->mpl_subst_name[0] != '\0';
            if (m->mpl_subst_flag == 2 && m->mpl_subst_month == m->mpl_asof_mon && !from_subst) {
                snprintf(m->mpl_msg, MPL_MSG_SIZE, "ERROR: %s is being substituted in but is not in %s%s",
                         m->mpl_poolnum, f->mplf_dir ? f->mplf_dir : "", f->mplf_name ? f->mplf_name : "");
                m->mpl_err = 1;
                return 2;
            }
            pool_clean_mpl(m);
            return 2;
        }
        pool_update_possible_property_info(m, f, pp, 0);
    }
    return rc;
}

int pool_get_override_info(MPL *m, MPL_FILE *f)
{
    if (m->mpl_agency > 99) return 0;
    const char *split = split_loan_id(m);
    for (int i = 0; i < 6; i++) {
        POOLPIPE *pp = f->mplf_overrides[i];
        if (!pp) continue;
        pp->pp_alternate_id = split;
        pp->pp_dealname = m->mpl_dealname;
        m->mpl_ovr_fileno = i;
        char key[sizeof m->mpl_poolnum];
        memcpy(key, m->mpl_poolnum, sizeof key);
        const bool found = pp_read_one_pool(pp, key, sizeof key, 1) == 0 && pp->pp_rpip;
        int rc = found ? pool_rpi_to_mpl_maybe_ovr(m, pp->pp_rpip, 1) : 0;
        if (rc == 0) pool_update_possible_property_info(m, f, pp, 1);
        pp->pp_alternate_id = nullptr;
        pp->pp_dealname = nullptr;
        if (rc != 0) return 1;
    }
    return 0;
}

int pool_get_data(MPL *m, MB *mbp, int source, int agency, const char *dir, const char *poolnum, int access_flag)
{
    if (!poolnum) poolnum = "";
    ensure_history(m);

    m->mpl_source = source;
    m->mpl_agency = agency;
    if (!dir || dir != m->mpl_datadir) pool_mpl_set_datadir(m, dir ? dir : "");
    m->mpl_access_flag = access_flag;
    m->mpl_poolid_starred = poolnum[0] == '*';
    m->mpl_poolid = poolnum + (m->mpl_poolid_starred ? 1 : 0);
    if (source != 33) {
        m->mpl_asof_mon = m->mpl_asof_date > 0 ? yyyymmdd_calc(m->mpl_asof_date) : 0;
        m->mpl_month = m->mpl_asof_mon;
        m->mpl_date = m->mpl_asof_date;
    }

    /* The original balance given with the request outlives the reset
    ** (the readers that find one in their records overwrite it). */
    const double origbal = m->mpl_origbal;
    if (!m->mpl_arm_access) pool_free_armp(&m->mpl_armp);
    pool_clean_mpl(m);
    m->mpl_origbal = origbal;
    m->mpl_arm_access = m->mpl_geo_access = 0;
    if (m->mpl_msg) m->mpl_msg[0] = '\0';
    /* The search key of the readers; a cut key would find another pool. */
    if (strlen(m->mpl_poolid) >= sizeof m->mpl_poolnum) {
        pool_mpl_msgf(m, "ERROR: pool number too long: %s\n", m->mpl_poolid);
        return 2;
    }
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", m->mpl_poolid);
    if (!supported_source(source, agency)) return 21;

    MPL_FILE *f = nullptr;
    if (source == 8) {
        f = pool_get_mplfile(m, 0);
        if (!f) return 2;
    } else if (source != 4) {
        f = pool_get_mplfile(m, 1);
        if (!f) return 15;
    }

    if (const char *file = multi_subst_file(display_poolnum(m, m->mpl_poolid))) multi_subst(m, file);

    int rc;
    switch (source) {
    case 3:
        rc = m->mpl_poolid_starred ? 2 : pool_get_kvr(m, f);
        if (pool_get_override_info(m, f) != 0) rc = 2;
        break;
    case 4: rc = pool_get_telhist(m, nullptr); break;
    case 5:
        rc = agency == AG_PHM ? pool_get_phmcoll(m, f) : pool_get_poolpipe(m, f);
        if (pool_get_override_info(m, f) != 0) rc = 2;
        break;
    case 32: return pool_get_telhist_header(m, f);
    case 34: return pool_get_cusiptbl(m, f);
    case 37: rc = pool_get_poolpipe(m, f); break;
    default: return 21;
    }
    if (rc == 14) return rc;

    if (agency == AG_GNMA) {
        m->mpl_gnma_construction = in_list(gnma_construction_types, m->mpl_pooltype);
        m->mpl_gnma_project = in_list(gnma_project_types, m->mpl_pooltype);
    }
    if (mbp) pool_fix_data(m, mbp);
    pool_factors_check(m);
    if (m->mpl_hist_detail) pool_fix_hist_data(m);
    return rc;
}
