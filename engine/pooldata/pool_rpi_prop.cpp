/*
** Property balances of a loan (see pool_rpi.h): each property of the pool
** record's loan is looked up in the pool pipe file; after a base record the
** properties the file did not update share what is left of the loan's
** balance in proportion to their old balances, rounded to cents.
*/
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/pool_rpi_int.h"
#include "engine/pooldata/poolpipe.h"

using namespace pool_rpi;

namespace {

/* Restores the reader's filters and the connection's pool identifier on
** every way out. */
struct SearchState {
    MPL *m;
    POOLPIPE *ppp;
    const char *poolid;
    // A full copy, not a pointer, because the search loop overwrites the connection's own buffer
    // for each property.
    char poolnum[sizeof(MPL::mpl_poolnum)];
    SearchState(MPL *mp, POOLPIPE *pp) : m(mp), ppp(pp), poolid(mp->mpl_poolid)
    {
        memcpy(poolnum, m->mpl_poolnum, sizeof poolnum);
        ppp->pp_dealname = m->mpl_dealname;
        ppp->pp_dealname_prefix = m->mpl_dealname_prefix;
    }
    // The reader's filters are cleared to null, not set back to earlier values; only the
    // identifier and number return to what they were.
    ~SearchState()
    {
        ppp->pp_dealname = nullptr;
        ppp->pp_dealname_prefix = nullptr;
        m->mpl_poolid = poolid;
        memcpy(m->mpl_poolnum, poolnum, sizeof poolnum);
    }
    // A copy would run the destructor twice and put the identifier back at the wrong time.
    SearchState(const SearchState &) = delete;
    SearchState &operator=(const SearchState &) = delete;
};

// The sign of a balance carries its state: negative means an old balance still waiting for an
// update, zero or more means settled. With a loan of 100.00 and three waiting properties of equal
// balance, each gets 33.33 and the missing cent goes to the first, making 33.34.
void prorate(MPL *m, CMO_PROPERTY *props)
{
    const double loan = (m->mpl_v_factor ? m->mpl_v_factor[0] : 0.0) * m->mpl_factor_origbal;
    double updated = 0, pending = 0;
    for (const CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
        if (p->prop_curbal >= 0) updated += p->prop_curbal;
        else pending += -p->prop_curbal;
    }
    double ratio = 0;
    // If the updated balances already exceed the loan, the ratio is held at 0 so that no property
    // receives a negative share. The test on pending avoids dividing by zero.
    if (pending > 0) ratio = std::fmax(0.0, (loan - updated) / pending);
    double remainder = 0, largest = 0;
    const char *largest_name = nullptr;
    for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
        if (!(p->prop_curbal < 0)) continue;
        const double v = -p->prop_curbal * ratio;
        char buf[64];
        snprintf(buf, sizeof buf, "%.0f", v * 100.0);
        double c = strtod(buf, nullptr) / 100.0;
        // Turns a negative zero into plain zero, so the message cannot print "-0.00".
        if (c == 0) c = 0.0;
        p->prop_curbal = c;
        remainder += v - c;
        pool_mpl_msgf(m, "WARNING: property (%s) CURBAL has no updates, prorata value $%.2f calculated\n",
                      p->prop_name ? p->prop_name : "", c);
        // The comparison is strict, so among equal shares the first one in the list stays the
        // largest.
        if (!largest_name || c > largest) {
            largest = c;
            largest_name = p->prop_name;
        }
    }
    if (remainder != 0 && largest_name) {
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
            if (p->prop_name && strcmp(p->prop_name, largest_name) == 0) {
                p->prop_curbal += remainder;
                break;
            }
        }
    }
}

} // namespace

void pool_update_possible_property_info(MPL *m, MPL_FILE *mplfp, POOLPIPE *ppp, int ovr)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(m->mpl_pip);
    if (!pip || !pip->pi_loanattrp || !ppp) return;
    CMO_PROPERTY *props = pip->pi_loanattrp->loanattr_properties;
    if (!props) return;
    {
        // The inner block ends this object's life before prorate runs, so the messages there are
        // issued with the loan's own identifier back in place.
        SearchState state(m, ppp);
        for (CMO_PROPERTY *p = props; p; p = p->prop_nextp) {
            /* The search key of the file reads is the property's name. */
            m->mpl_poolid = p->prop_name ? p->prop_name : "";
            snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", m->mpl_poolid);
            // Marks the balance as waiting before the search. A balance from the file overwrites
            // the mark; a property that is missing, or found without a balance, keeps it and is
            // prorated. A zero balance stays zero and counts as settled.
            if (!ovr && p->prop_curbal > 0) p->prop_curbal = -p->prop_curbal;
            if (pool_ffsearch_poolpipe(m, mplfp, ppp)) {
                RPI *r = ppp->pp_rpip;
                if (r->rpi_loandata && r->rpi_loandata_dpp)
                    pool_dpp_to_ldp(m, r->rpi_loandata_dpp, r->rpi_loandata, &p->prop_loandata, nullptr);
                if (gd(r->rpi_curbal)) p->prop_curbal = r->rpi_curbal;
                // Keeps at most the first two characters of the type.
                if (gt(r->rpi_pooltype)) snprintf(p->prop_type, sizeof p->prop_type, "%.2s", r->rpi_pooltype);
            } else if (!ovr) {
                pool_mpl_msgf(m, "WARNING: property (%s) for loan (%s) not found in poolpipe file (%s)\n",
                              m->mpl_poolid, pip->pi_pnum, ppp->pp_fn ? ppp->pp_fn : "");
            }
        }
    }
    if (!ovr) prorate(m, props);
}
