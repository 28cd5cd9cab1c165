/*
** Cluster identifiers: keys of pools for clustering.
*/
#include "engine/clustering/cmoclust_id.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmoerr.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "engine/runtime/qelm_types.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

PI_ARM *nextarm(const POOL_INFO *pip, int p)
{
    PI_ARM *armp = pip->pi_armp;
    for (int i = 0; i < p && armp; i++) armp = armp->arm_next;
    return armp;
}

int32_t cm_cluster_pay_dd_ID(const CMO *cmop, const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    const int64_t d = la && la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
    int32_t key = 0;
    if (cmop->cmo_first_collat_accrual >= 2 && cmop->cmo_first_curper == 1 &&
        d < cmop->cmo_first_collat_accrual_date % 100)
        key |= 1;
    if (d > cmop->cmo_collat_determ_day) key |= 2;
    return key;
}

/* ---- The clustering string table ----
** Texts are numbered from 1 in order of first appearance; the table belongs
** to the deal (cmo_cluster_strid_exprp), is made on first use, emptied
** before each text dimension and freed with the deal. */
namespace {
constexpr int kMaxClusterStrings = 99999;

struct ClusterStrTable {
    std::vector<std::string> texts;
    std::unordered_map<std::string, int32_t> index; /* exact text -> number */
};

ClusterStrTable &strid_table(CMO *cmop)
{
    if (!cmop->cmo_cluster_strid_exprp) cmop->cmo_cluster_strid_exprp = new ClusterStrTable;
    return *static_cast<ClusterStrTable *>(cmop->cmo_cluster_strid_exprp);
}

/* The text with runs of blanks made one blank and trailing blanks dropped. */
std::string squeeze_blanks(const char *text)
{
    std::string out;
    bool blank = false;
    for (const char *s = text; *s; s++) {
        if (*s == ' ') {
            blank = true;
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += *s;
    }
    return out;
}

int32_t strid_add(CMO *cmop, ClusterStrTable &t, const std::string &text)
{
    if (static_cast<int>(t.texts.size()) >= kMaxClusterStrings) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "Limit on # of strings exceeded - %d", kMaxClusterStrings);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0;
    }
    t.texts.push_back(text);
    const int32_t n = static_cast<int32_t>(t.texts.size());
    t.index.emplace(text, n);
    return n;
}
} // namespace

void cm_init_cluster_strid(CMO *cmop)
{
    ClusterStrTable &t = strid_table(cmop);
    t.texts.clear();
    t.index.clear();
}

void cm_free_cluster_strid(CMO *cmop)
{
    delete static_cast<ClusterStrTable *>(cmop->cmo_cluster_strid_exprp);
    cmop->cmo_cluster_strid_exprp = nullptr;
}

int32_t cm_cluster_strid(CMO *cmop, const char *text, int blank_flag)
{
    if (!text) return 0;
    ClusterStrTable &t = strid_table(cmop);
    if (!blank_flag) {
        auto it = t.index.find(text);
        return it != t.index.end() ? it->second : strid_add(cmop, t, text);
    }
    const std::string key = squeeze_blanks(text);
    for (size_t i = 0; i < t.texts.size(); i++)
        if (squeeze_blanks(t.texts[i].c_str()) == key) return static_cast<int32_t>(i + 1);
    return strid_add(cmop, t, text);
}

int32_t cm_cluster_loandata_id(CMO *cmop, POOL_INFO *pip, int field)
{
    const LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, field, nullptr);
    if (!ldp || ldp->ld_isnum || !ldp->ld_text) return 0;
    return cm_cluster_strid(cmop, ldp->ld_text, 0);
}

/* The change-point text of a vector pair. Every number ends with a ';' so
** that neighbouring numbers cannot run together into one another's digits
** (without it, ints (0, 23) and (0,0,...,3) gave the same text). */
int32_t cm_cluster_vectid(CMO *cmop, const double *d, const int32_t *v, int n)
{
    enum { LIMIT = 329 };
    char buf[LIMIT + 128];
    int32_t c = v ? v[0] : 0;
    double x = d ? d[0] : 0.0;
    int len = std::snprintf(buf, sizeof buf, "%d;%d;%0.4f;", 0, c, x);
    for (int i = 1; i < n && len <= LIMIT; i++) {
        bool change = false;
        if (v && v[i] != c) {
            c = v[i];
            if (d) x = d[i];
            change = true;
        } else if (d && d[i] != x) {
            x = d[i];
            if (v) c = v[i];
            change = true;
        }
        if (change) len += std::snprintf(buf + len, sizeof buf - len, "%d;%d;%g;", i, c, x);
    }
    return cm_cluster_strid(cmop, buf, 0) + 1;
}

/* The cluster id of the tranche associated with the pool's PNOTE entries:
** the first positive one from the head of the list. A note's tranche is
** the one its ASSOC_TR names, so its number is its id; a loan whose notes
** back tranches stays apart from loans that back none or other ones. */
int32_t cm_pnote_assoc_tr_clusterid(const CMO *, const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    for (const CMO_PNOTE *np = la ? la->loanattr_pnotes : nullptr; np; np = np->pnote_nextp)
        if (np->pnote_trno > 0) return np->pnote_trno;
    return 0;
}

int32_t cm_amort_sched_ok(const CMO *, const POOL_INFO *pip)
{
    if (pip->pi_bondp) return 0;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        if (sp->cmpiserv_pmts_per_year != 12 || sp->cmpiserv_expr_curpmt || sp->cmpiserv_stlp ||
            sp->cmpiserv_forbear_total * sp->cmpiserv_forbear_factor > 0)
            return 0;
    }
    if (pip->pi_amort_type == 2) return pip->pi_noamort_mos == 0 ? 1 : 0; /* NONE */
    if (pip->pi_amort_type != 0 && pip->pi_amort_type != 4) return 0;   /* REGULAR, MINPMT */
    if (pip->pi_gtpm_type || pip->pi_armp) return 0;
    if (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & (PISERV_NEXTPAY_EXT | PISERV_STAGE_DAYCOUNT))) return 0;
    return pip->pi_curpmt == 0 || pip->pi_balloon == 0 ? 1 : 0;
}

/* The group key: the pool's group, and in a deal with SUBSET groups the
** non-pseudo subset groups it lies in, in list order, folded in base
** (highest group number + 1). The key is 64-bit so that a pool in several
** subset groups of a deal with many groups does not wrap onto another's
** key. Subset groups not yet set up are set up here; a record made only
** for this is released again. */
int64_t cm_cluster_groupno(const CMO *cmop_c, const POOL_INFO *pip_c)
{
    if (!cmop_c || !cmop_c->cmo_n_subset_groups) return pip_c->pi_groupno;
    CMO *cmop = const_cast<CMO *>(cmop_c);
    POOL_INFO *pip = const_cast<POOL_INFO *>(pip_c);
    const int64_t G = (int64_t)cmop->cmo_max_groupno + 1;
    PI_SUBSET_GROUPS *const before = pip->pi_subset_groups;
    const bool borrowed = !before || cm_subset_groups_shared(before);
    if (!before || before->psg_n < 0) {
        GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
        if (!gp) return pip->pi_groupno;
        cmo_setup_pip_subset_groups(cmop, gp, pip, 1, 1);
    }
    const bool made = borrowed && pip->pi_subset_groups && !cm_subset_groups_shared(pip->pi_subset_groups);
    int64_t k = 0;
    const PI_SUBSET_GROUPS *sg = pip->pi_subset_groups;
    for (int i = 1; sg && !cm_subset_groups_shared(sg) && sg->psg_groupnos && i <= sg->psg_n; i++) {
        const GROUP *s = cm_coll_groupp(cmop, sg->psg_groupnos[i]);
        if (!s || s->group_is_pseudo == GROUP_PSEUDO_XRS || s->group_is_pseudo == GROUP_PSEUDO_XRS_IO) continue;
        k = G * k + s->group_no;
    }
    if (made) {
        cm_free_pi_subset_groups(cmop, pip);
        pip->pi_subset_groups = before;
    }
    return G * k + pip->pi_groupno;
}

int32_t ym_vecttype(const YM *ymp, int32_t k)
{
    const int32_t n = ymp->ym_nflags;
    if (n == 0) return 0;
    const int32_t *v = ymp->ym_vflags;
    int32_t f = n == 1 ? v[1] : (n >= k && k >= 0 ? v[k] : 0);
    const int32_t open = ymp->ym_sched_end == 0 ? 0x200 : 0;
    if (n < k + 1) return f | open;
    bool varies = false;
    for (int32_t j = k + 1; j <= n; j++) {
        if (v[j] != 0 && v[j] != f && j != n) varies = true;
        f |= v[j];
    }
    return f | open | (varies ? 0x400 : 0);
}

int64_t ym_clusterid(CMO *cmop, const POOL_INFO *pip)
{
    const YM *y = static_cast<const YM *>(pip->pi_ymp);
    if (!y || y->ym_nflags == 0) return 0;
    const int32_t n = y->ym_nflags;
    const bool apart = cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_prepaypenalty;
    const int32_t raw = pip->pi_wala_raw;
    const int32_t a = std::max(raw, 0);
    const int32_t e = y->ym_sched_end;
    if (e > 0 && e <= raw + 1 && !apart) return 0;
    const int32_t s = apart ? 0 : std::min(a, n);
    const int32_t m = std::min(e - 1, n) - s + 1;
    const int32_t t = ym_vecttype(y, s);
    if (e < 1 || m < 1) return t;
    const bool one_kind = t == YM_KIND_POINTS || t == YM_KIND_ORIGBAL || t == YM_KIND_YM;
    if (one_kind && !apart) return t;
    const double *points = y->ym_vpoints && (one_kind || apart) ? y->ym_vpoints + s : nullptr;
    const int32_t w = cm_cluster_vectid(cmop, points, y->ym_vflags + s, m);
    /* Each part in a field of its own: an end month or an age of 1,024 or
    ** more no longer runs into the next part. */
    int64_t key = ((int64_t)w << 40) + (int64_t)(e & 0xFFFFF);
    if (e > raw + 1) key += (int64_t)(a & 0xFFFFF) << 20;
    if (w >= 513 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "Internal error: unexpectedly large vectid during clustering %d", w);
        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
    }
    return key;
}

int32_t cm_cluster_ym_formula(CMO *cmop, const char *text, int)
{
    /* The clusterable formulas get their shared key from the caller, which
    ** holds the parsed formula (cm_expr_is_clusterable). */
    return cm_cluster_strid(cmop, text, 1);
}

CM_RELEASE_HOOK(CMO_REL_CLUSTER_STRID, cm_free_cluster_strid); /* released with the deal (cm_free) */
