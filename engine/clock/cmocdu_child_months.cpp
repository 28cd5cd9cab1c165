/*
** The update months of a named child deal needed for a parent date: the
** child's month of the parent's pay date in the date's collateral month,
** on to the months whose pay dates fall by the date, each moved back to
** the child's payment-rule months. Months between that are not needed for
** payment carry 10000 over their yymm. A child not in the parent's tree is
** opened apart for the question and freed again.
*/
#include <cctype>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kNotForPayment = 10000;

int yymm(int64_t date) { return (int)(date / 100 % 10000); }

/* The collateral pay date of the date's month on the pay day (at least
** the 1st); the month before when the date comes before it. */
int64_t coll_paydate_of(int64_t date, int paydd)
{
    const int64_t d = date / 100 * 100 + (paydd > 1 ? paydd : 1);
    return date < d ? addmo_yyyymmdd(d, -1) : d;
}

/* The deal of the name in the parent's tree, other than the top deal and
** the parent. */
CMO *tree_deal(CMO *parentp, const std::string &name)
{
    CMO *top = parentp->cmo_where_is_matriarch ? parentp->cmo_where_is_matriarch : parentp;
    for (CMO *x = top->cmo_next_tree_cmop; x; x = x->cmo_next_tree_cmop) {
        if (x == top || x == parentp || !x->cmo_dealname) continue;
        std::string n = x->cmo_dealname;
        for (char &c : n) c = (char)toupper((unsigned char)c);
        if (n == name) return x;
    }
    return nullptr;
}

/* The child opened apart: its own top deal only, settled at its issue. */
struct ApartOpen {
    const CMOHOST_CALLS *host;
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    ApartOpen(CMO *parentp, const std::string &name) : host(cm_host_calls(parentp))
    {
        misc = host->cmohost_setup_qelmmiscp(nullptr, QELMMISC_SETUP_TYPICAL);
        if (!misc) return;
        misc->qelmmisc_alteruse.altu_pars_topdeal_only = 1;
        std::string dirs = parentp->cmo_cdi_dir ? parentp->cmo_cdi_dir : "";
        if (parentp->cmo_cdu_dir) dirs += std::string(" ") + parentp->cmo_cdu_dir;
        h = host->cmohost_deal(misc, dirs.c_str(), name.c_str(), 0, 0, 0, 0, nullptr, nullptr);
    }
    ~ApartOpen()
    {
        if (h) host->cmohost_free(&h);
        void *block = misc;
        if (block) host->cmohost_free_struct(nullptr, 0, &block);
    }
    ApartOpen(const ApartOpen &) = delete;
    ApartOpen &operator=(const ApartOpen &) = delete;
};

/* Back to a payment-rule month of the child, not before its issue month. */
int64_t back_to_payrule_month(CMO *childp, int64_t m)
{
    while (!cm_is_payrule_cdu_date(childp, m) && m > childp->cmo_issue_cdu_date) m = addmo_yyyymmdd(m, -1);
    return m;
}

} // namespace

int cm_child_cduyymm_required(CMO *parentp, int32_t **vyymmpp, int64_t date, const char *child_name)
{
    if (vyymmpp) *vyymmpp = nullptr;
    if (!parentp || !vyymmpp || !child_name) return 0;
    /* The name may be opened as a deal of the parent's directories: it
    ** must not lead the path out of them. */
    if (strpbrk(child_name, "/\\") || strstr(child_name, ".."))
        cm_errdie(parentp, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Deal %.200s: the deal name may not hold a path", child_name).c_str(), "", "");
    std::string name = child_name;
    for (char &c : name) c = (char)toupper((unsigned char)c);
    CMO *childp = tree_deal(parentp, name);
    std::unique_ptr<ApartOpen> apart;
    if (!childp) {
        apart = std::make_unique<ApartOpen>(parentp, name);
        if (!apart->h || !apart->h->qelm_cmop) return 0;
        childp = apart->h->qelm_cmop;
    }
    /* The parent's pay date of the date's collateral month. */
    const int64_t parent_coll = coll_paydate_of(date, parentp->cmo_coll_paydd);
    const int64_t parent_pay = cm_clock_cdu_date_to_paydate(parentp, cm_clock_coll_paydate_to_cdu_date(parentp, parent_coll));
    /* The child's pay date of it, and its months by the date. */
    int64_t c = apart ? coll_paydate_of(date, childp->cmo_coll_paydd)
                      : (int64_t)cm_host_calls(parentp)->cmohost_date_convert(
                            childp->cmo_assoc_qelmp, 9, (long)parent_pay, parentp->cmo_assoc_qelmp, nullptr);
    const int64_t first = cm_clock_paydate_to_cdu_date(childp, c);
    int64_t last = first;
    for (int k = 0; k < 1200 && c <= date; ++k) {
        last = cm_clock_paydate_to_cdu_date(childp, c);
        c = addmo_yyyymmdd(c, 1);
    }
    const int64_t s = back_to_payrule_month(childp, first);
    const int64_t e = back_to_payrule_month(childp, last);
    const int64_t issue = childp->cmo_issue_cdu_date;
    const int room = (e > s ? modiff_yyyymmdd(e, s) : 0) + 2;
    auto *v = static_cast<int32_t *>(norvasys_sizemalloc_exact(sizeof(int32_t) * (size_t)room, &parentp->cmo_sys, nullptr));
    int n = 0;
    if (s > issue) v[n++] = yymm(s);
    const int64_t until = first < e ? first : e;
    for (int64_t m = addmo_yyyymmdd(s, 1); m <= until && n < room; m = addmo_yyyymmdd(m, 1))
        if (m > issue) v[n++] = yymm(m) + kNotForPayment;
    for (int64_t m = addmo_yyyymmdd(first, 1); m <= e && n < room; m = addmo_yyyymmdd(m, 1))
        if (m > issue && cm_is_payrule_cdu_date(childp, m)) v[n++] = yymm(m);
    *vyymmpp = v;
    return n;
}
