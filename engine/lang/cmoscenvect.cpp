/*
** Scenario vectors: the step reader and the vector reader of the
** values-by-period notation.
*/
#include "engine/lang/cmoscenvect.h"

#include <cstring>
#include <string>

#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Turns the text of a values-by-period vector into numbers in the caller's array. The vector
// reader takes steps from cm_pars_scen_quanta and stays one step ahead, because write_step needs
// the following value to finish a ramp or an early switch. The helpers share the record cursor
// held in the CMO. Words and kinds are paired by index, so both tables must keep the same order.
const char *const scen_step_words[] = {"FOR", "RAMP", "BEFORE", nullptr};
const int scen_step_kinds[] = {SCEN_STEP_HOLD, SCEN_STEP_RAMP, SCEN_STEP_BEFORE};

/* Steps over white space and "@" marks; each "@" reads the next record. */
char *skip_continuations(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    while (*p == '@') {
        cmopars_cursor(cmop) = p + 1;
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        // Taken afresh, since the earlier pointer belongs to the record before the read.
        p = cmopars_skip_space(cmop);
    }
    return p;
}

/* 1 at the end of the record or at ";" or "XEND" (not consumed). */
bool at_vector_end(CMO *cmop)
{
    char *p = skip_continuations(cmop);
    if (!pars_data_remains(cmop)) return true;
    return *p == ';' || pars_peek_len(cmop, "XEND");
}

/* When the raise returns (a host that drops it), the writes stay inside
** the limit all the same. */
void too_long(CMO *cmop, int limit)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              cmopars_fmt("vector longer than expected maximum of %d elements", limit).c_str(), "", "");
}

/* Writes count values of a step into elements pos + 1 .. of the vector,
** none past the limit; returns the new position. */
int write_step(double *vect, int pos, int limit, double value, int count, int kind, double next)
{
    if (count <= 0) return pos;
    // A ramp writes one value fewer than its count, as the next step supplies the end point: 1
    // RAMP 5 followed by 5 writes 1, 2, 3, 4. With a count of 1 the loop does not run, so count -
    // 1 never divides as zero.
    const int n = kind == SCEN_STEP_RAMP ? count - 1 : count;
    for (int i = 0; i < n; i++) {
        double v = value;
        if (kind == SCEN_STEP_RAMP) v = value + i * (next - value) / (count - 1);
        else if (kind == SCEN_STEP_BEFORE && i == n - 1) v = next;
        const int at = pos + 1 + i;
        if (at <= limit) vect[at] = v;
    }
    return pos + n;
}

} // namespace

void cm_pars_scen_quanta(CMO *cmop, int offset, double *valuep, int *countp, int *kindp, const char *const *kwwords,
                         const double *kwvals, POOL_INFO *pip, int datekind)
{
    char *p = skip_continuations(cmop);
    bool matched = false;
    if (kwwords && kwvals) {
        for (int i = 0; kwwords[i]; i++) {
            const size_t len = strlen(kwwords[i]);
            // The first table word that begins the text wins, so a longer word must stand before a
            // shorter one that is its prefix.
            if (strncmp(p, kwwords[i], len) != 0) continue;
            cmopars_cursor(cmop) = p + len;
            *valuep = kwvals[i];
            // A keyword valued -1000 followed by 50 gives -1050.
            if (kwvals[i] <= SCEN_KEYWORD_TAKES_NUMBER) {
                skip_continuations(cmop);
                *valuep = kwvals[i] - pars_dbl(cmop);
            }
            matched = true;
            break;
        }
    }
    if (!matched) *valuep = pars_dbl(cmop);
    *kindp = SCEN_STEP_HOLD;
    *countp = 1;
    p = skip_continuations(cmop);
    // A digit starts the next value and ";" ends the vector; both leave the step a hold of one
    // period.
    if (*p && !(*p >= '0' && *p <= '9') && *p != ';') {
        int k = -1;
        if (*p == '*') {
            cmopars_cursor(cmop) = p + 1;
            k = 0;
        } else {
            k = pars_ith_name_from_list2(cmop, scen_step_words, 0, 0, 2, -1);
        }
        if (k >= 0) {
            *kindp = scen_step_kinds[k];
            skip_continuations(cmop);
            if (pip) {
                int64_t date = 0;
                // A date gives a period number for the whole vector, so the periods before the
                // step come off: 30 with an offset of 24 counts 6. An earlier date gives a
                // negative count, which the vector reader handles.
                const int32_t m = pars_int_or_loan_date(cmop, pip, datekind, &date);
                *countp = date ? m - offset : m;
            } else {
                const int64_t n = pars_longint(cmop);
                if (n > INT32_MAX || n < INT32_MIN) cm_errdie_with_syntax_at_msg(cmop, p, "Expecting an integer");
                *countp = (int)n;
            }
        }
    }
    skip_continuations(cmop);
    pars_maybe_char(cmop, ',');
}

int cm_pars_scen_vect_full(CMO *cmop, int maximum, double *vect, int nolimit, const char *const *kwwords,
                           const double *kwvals, POOL_INFO *pip, int datekind)
{
    const int none = maximum < 0 ? maximum : 0;
    skip_continuations(cmop);
    if (!pars_data_remains(cmop)) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "No scenario vector information provided");
        return none;
    }
    if (at_vector_end(cmop)) return none;
    // A negative maximum leaves no room at all; without nolimit, 1500 is cut to 1200.
    int limit = maximum < 0 ? 0 : maximum;
    if (!nolimit && limit > CMO_SCEN_MAX_PERIODS) limit = CMO_SCEN_MAX_PERIODS;

    double value;
    int count, kind;
    cm_pars_scen_quanta(cmop, 0, &value, &count, &kind, kwwords, kwvals, pip, datekind);
    if (!nolimit && count > limit) too_long(cmop, limit);
    int pos = 0;
    while (!at_vector_end(cmop)) {
        double next;
        int ncount, nkind;
        cm_pars_scen_quanta(cmop, pos + count, &next, &ncount, &nkind, kwwords, kwvals, pip, datekind);
        // Summed in 64 bits, so that large counts cannot wrap round below the limit.
        if (!nolimit && (int64_t)pos + count + ncount > limit) too_long(cmop, limit);
        /* Deal files marked RESTRICTED_05 keep dates out of order unreported. */
        if (ncount < 0 && !cmop->cmo_deal_paid_down_date && !cmop->cmo_restricted_05)
            cmopars_graded_errdie(cmop, cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE,
                                  "Scenario dates must be in non-decreasing order");
        // A count of zero or less writes nothing and leaves the position alone.
        pos = write_step(vect, pos, limit, value, count, kind, next);
        value = next;
        count = ncount;
        kind = nkind;
    }
    // No value follows the last step, so a ramp or early switch would have no target. An explicit
    // count of 1 is accepted.
    if (kind != SCEN_STEP_HOLD || count >= 2)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Final vector value must be constant", "", "");
    /* The last value goes to the next position, like every element only
    ** when it lies inside the vector. */
    pos++;
    if (pos <= limit) vect[pos] = value;
    const int n = pos <= limit ? pos : limit;
    // For "5 FOR 3, 7" elements 1 to 3 hold 5, element 4 holds 7, element 0 becomes 5 and 4 is
    // returned.
    if (n > 0) vect[0] = vect[1];
    return n;
}

int cm_pars_scenario_vect(CMO *cmop, int maximum, double *vect, int nolimit)
{
    return cm_pars_scen_vect_full(cmop, maximum, vect, nolimit, nullptr, nullptr, nullptr, 0);
}
