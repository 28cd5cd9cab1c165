/*
** The tranche variance check, exchange rates, ABS summary and deal
** statistics of an update file.
**
** The variance check compares, tranche by tranche, the balance the
** reported factor implies with the balance of the tranche's blocks, and
** leaves the total and the largest tranche percentage in the handle for the
** variance line and the host; nothing of it is written to the file.
**
** The section entry is weak, so that the writer's frame tests can stand in
** for it; the parts are the wcdu_var_* routines.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "sys/commutil_str.h"

namespace {

// Checks the update's balances and writes its closing sections. wcdu_var_section fixes the order:
// the variance check leaves its totals in the handle, then exchange rates, the ABS summary and
// deal statistics go to the file, with host hooks called between and after them. The check depends
// on factors, coupons and original balances already being in the handle. The two statistics
// sections write their plain lists first and put numbered ADVANCED lists inside a skip block,
// which is opened at the first such list and closed only if it was opened.
enum { DEALSTATS_CODE = 169, EXCHANGE_RATE_ITEM = 217, MAX_ADVANCED = 12 };
// Matched by exact comparison: a statistic with this value is printed as NR instead of a number.
constexpr double kNotRated = 999999.0;

TRANCHE *tranche_of(CMO *cmop, int t)
{
    return cmop->cmo_vtranches && t >= 0 && t <= cmop->cmo_ntranches ? cmop->cmo_vtranches[t] : nullptr;
}

bool retired(const BLOCK *blkp) { return blkp->pb_paiddown_flag || blkp->pb_paid_down || blkp->pb_assoc_groups_paiddown == 2; }

/* The identifier of a tranche that gets a factor line. */
bool identified(const TRANCHE *trp)
{
    const char *id = trp->t_cusip;
    return strlen(id) >= 9 && id[0] != '?' && strcmp(id, "XXXXXXXXX") != 0;
}

/* The deal's ABS summary list replaced by the host's for one call, and put
** back however the call ends (the deal's release must never free the
** host's list). */
class ListSwap {
public:
    // The old list is saved in the initialiser, before the body overwrites it. Neither list is
    // copied or freed here, so the deal and the host's list must outlive the object.
    ListSwap(CMO *cmop, ABS_SUMMARY_INFO *listp) : cmop_(cmop), saved_(cmop->cmo_abs_summary_info)
    {
        cmop->cmo_abs_summary_info = listp;
    }
    ~ListSwap() { cmop_->cmo_abs_summary_info = saved_; }
    // A copy would restore the saved list a second time, possibly over a later swap.
    ListSwap(const ListSwap &) = delete;
    ListSwap &operator=(const ListSwap &) = delete;

private:
    CMO *cmop_;
    ABS_SUMMARY_INFO *saved_;
};

// Zero means "leave out" for both numbers: group 0 of the main list gives just DEALSTATS, while
// group 2 of advanced list 1 gives DEALSTATS, the group's entity name and ADVANCED 1.
std::string dealstats_head(CMO *cmop, int g, int a)
{
    std::string s = " DEALSTATS";
    if (g > 0) s += " " + wcdu_group_entity_name(cmop, g);
    if (a > 0) s += " ADVANCED " + std::to_string(a);
    return s;
}

} // namespace

// Differences under 10 are rounded to the cent and larger ones kept as they are: 3.456 becomes 346
// hundredths, so 3.46, but 12.345 stays 12.345. Adding 0.5 and truncating rounds properly for
// non-negative input, which is why the caller passes an absolute value.
double wcdu_var_round(double v) { return v < 10.0 ? (double)(long long)(v * 100.0 + 0.5) / 100.0 : v; }

void wcdu_var_check(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    qelmp->qelm_cdu_variance = 0.0;
    // Starting at -1 lets the first counted tranche take the maximum even with a percentage of 0.
    // If no tranche is counted, -1 and tranche 0 remain.
    qelmp->qelm_cdu_max_tranche_pct = -1.0;
    qelmp->qelm_cdu_max_tranche = 0;
    const bool amounts = wcdu_amount_category(qelmp->qelm_deal_category);
    const bool fhl1433 = qelmp->qelm_dealname && !strcmp(qelmp->qelm_dealname, "FHL1433");
    for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= qelmp->qelm_ntranches && t < qelmp->qelm_vtr_n; t++) {
        TRANCHE *trp = tranche_of(cmop, t);
        if (!trp || (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE)) continue;
        const double factor = qelmp->qelm_vtr_deal_factor[t];
        const double coupon = qelmp->qelm_vtr_coupon[t];
        if (factor < 0) continue;
        // A zero factor with no coupon looks like a tranche the update did not report. It is
        // checked only if the tranche asks for that and the update is not of type 2; where the
        // tranche also defers to the host, a hook must be set and answer non-zero.
        if (factor == 0.0 && coupon == WCDU_NOT_GIVEN) {
            if (qelmp->qelm_cduqa_type == 2 || !trp->t_cdu_check_nofactor) continue;
            if (trp->t_cdu_asks_factor) {
                int use = 0;
                wcdu_hook_n(ws, "USE_FACTOR:%d", t, &use);
                if (!ws->ws_hook || use == 0) continue;
            }
        }
        const double orig = qelmp->qelm_vtr_origbal[t];
        double tfac = factor * orig;
        // In an amount category a tranche without original balance carries its balance in the
        // factor, the same convention wcdu_deal_balance uses.
        if (amounts && orig < 0.0005) tfac = factor;
        double calc = 0.0;
        for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
            const BLOCK *blkp = e->trblk_blkp;
            if (!blkp) continue;
            // A whole-block tranche takes the full balance of its blocks, retired ones included.
            // Otherwise retired blocks are left out and the rest count by principal share: a
            // balance of 800,000 at share 0.25 adds 200,000.
            if (trp->t_whole_block_bal)
                calc += blkp->pb_balance;
            else if (!retired(blkp))
                calc += blkp->pb_balance * e->trblk_prin_share;
        }
        // Tranche 0 takes part only when its factor implies a balance.
        if (t == 0 && tfac == 0.0) continue;
        // In an amount category, a whole-block tranche with no implied balance and no coupon or
        // usable identifier would otherwise show its entire block balance as variance.
        if (amounts && tfac == 0.0 && trp->t_whole_block_bal && (coupon == WCDU_NOT_GIVEN || !identified(trp))) continue;
        const char *name = cm_longname(qelmp->qelm_vtr_name[t] ? qelmp->qelm_vtr_name[t] : trp->t_name);
        if (fhl1433 && !strcmp(name, "K")) continue;
        const int trunc = ws->ws_opt.wo_factor_trunc;
        // The block balance is turned into a factor, truncated like a reported one and scaled
        // back, so digits the factor cannot carry do not show up as variance. The division needs a
        // positive original balance.
        if (trunc != 0 && orig > 0.0) calc = truncdbl(trunc, calc / orig) * orig;
        double diff = 0.0, v = 0.0;
        if (orig > 0.0 || tfac > 0.0) {
            diff = calc - tfac;
            // Fixed before the hooks run. A hook that changes the difference alters the message
            // but not the total, whereas changed tfac or calc values do reach the percentage
            // below.
            v = wcdu_var_round(std::fabs(diff));
        }
        wcdu_hook_n(ws, "TR_VARIANCE_TFAC_BAL:%d", t, &tfac);
        wcdu_hook_n(ws, "TR_VARIANCE_NORVA_BAL:%d", t, &calc);
        wcdu_hook_n(ws, "TR_VARIANCE_DIFF_BAL:%d", t, &diff);
        char msg[512];
        snprintf(msg, sizeof msg, "TR \"%s\" variance = $%.2f, tfac = $%.2f, calc = $%.2f", name, diff, tfac, calc);
        wcdu_hook_n(ws, "TR_VARIANCE:%d", t, msg);
        // The hook receives the buffer to edit, so it is terminated again before being read.
        msg[sizeof msg - 1] = '\0';
        // A hook that empties the message takes the tranche out of both the total and the maximum.
        if (!msg[0]) continue;
        qelmp->qelm_cdu_variance += v;
        double pct = 0.0;
        // The percentage is taken of the reported balance: calc 1,000,050 against tfac 1,000,000
        // gives 50 and 0.005 percent. With a reported balance of zero the block balance is the
        // base, provided the variance exceeds one cent.
        if (tfac != 0.0)
            pct = v / tfac * 100.0;
        else if (v > 0.01 && calc != 0.0)
            pct = v / calc * 100.0;
        // The strict comparison keeps the lowest-numbered tranche on a tie.
        if (pct > qelmp->qelm_cdu_max_tranche_pct) {
            qelmp->qelm_cdu_max_tranche_pct = pct;
            qelmp->qelm_cdu_max_tranche = t;
        }
    }
}

void wcdu_var_exchange_rates(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    CMOENV *envp = cm_cmoenvp(cmop);
    const int n = envp->cmoenv_n_forex;
    auto *first = static_cast<CURRENCY *>(envp->cmoenv_first_currency);
    // Without currencies or a rate table the section is left out entirely, including its leading
    // separator line.
    if (!first || !envp->cmoenv_forex_table || n <= 0) return;
    wcdu_puts(ws, "!\n");
    // Ordered pairs are visited, so both directions of a currency pair can be written. The table
    // has n rows and columns, hence the range test on each currency number before it is used as an
    // index.
    for (CURRENCY *a = first; a; a = a->currency_next) {
        if (a->currency_no < 0 || a->currency_no >= n || !envp->cmoenv_forex_table[a->currency_no]) continue;
        for (CURRENCY *b = first; b; b = b->currency_next) {
            if (b == a || b->currency_no < 0 || b->currency_no >= n) continue;
            const void *entryp = envp->cmoenv_forex_table[a->currency_no][b->currency_no];
            if (!entryp) continue;
            int32_t number = 0;
            // The entry begins with the item number under which the rate is filed; a negative
            // number means there is no rate to look up.
            memcpy(&number, entryp, sizeof number);
            if (number < 0) continue;
            const ABS_SUMMARY_INFO *ap = qelm_find_abs_summary_info(ws->ws_qelmp, nullptr, EXCHANGE_RATE_ITEM, number, 0);
            if (!ap) continue;
            char buf[512];
            // The codes are printed column first: the entry at row a, column b appears as [b,a].
            snprintf(buf, sizeof buf, "  CURR_EXCHANGE_RATE [%s,%s] = %.10f", b->currency_code ? b->currency_code : "",
                     a->currency_code ? a->currency_code : "", ap->absi_value.d);
            trim_float_decimals(buf, 0);
            wcdu_puts(ws, buf);
            wcdu_puts(ws, "\n");
        }
    }
}

void wcdu_var_abs_summary(WCDU_STATE *ws)
{
    // The deal's own list goes out first, as list 0 and outside the skip block.
    qelm_write_cdu_abs_summary_info(ws, 0, 0);
    int count = 0;
    wcdu_hook(ws, "ABSSUM_ADVANCED_COUNT:", &count);
    ABS_SUMMARY_INFO *listp = nullptr;
    bool any = false;
    for (int a = 1; a <= count; a++) {
        wcdu_hook_n(ws, "ABSSUM_ADVANCED:%d", a, &listp);
        if (!listp) continue;
        if (!any) wcdu_puts(ws, "ifndef #CMOVER_3.3B SKIPTO \"END_OF_ADVANCED_ABS_SUMMARY_INFO\"\n!\n");
        any = true;
        // The writer takes no list argument, so the host's list is put in the deal for this call.
        // The scope ends with the iteration, which restores the deal's list before the next hook
        // call.
        ListSwap swap(ws->ws_cmop, listp);
        qelm_write_cdu_abs_summary_info(ws, 0, a);
    }
    if (any) wcdu_puts(ws, "ENDSKIP \"END_OF_ADVANCED_ABS_SUMMARY_INFO\"\n!\n");
}

/* The deal statistics of group g: the additional-information request
** (main list in retval_ptr, ADVANCED lists 1 .. retval_int in
** retval_vptr). Weak, so that tests can answer it. */
__attribute__((weak)) int wcdu_dealstats_request(WCDU_STATE *ws, int advanced, int g)
{
    QELM *qelmp = ws->ws_qelmp;
    QELM_ADDL_INFO *infop = qelmp->qelm_addl_infop;
    if (infop) {
        // Results of the previous request are cleared first, so an old list cannot be taken for
        // this group's answer.
        addlinfo_reset_retvals(qelmp, infop, nullptr);
        infop->inpval_int = advanced > 0 ? 2 : 0;
    }
    return qelm_addl_info(qelmp, DEALSTATS_CODE, g);
}

void wcdu_var_dealstats(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    int last_group = 0;
    // Finds the highest group number in use. Unused numbers below it are still requested and drop
    // out when they return no list.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g]) last_group = g;
    bool advanced_written = false;
    for (int a = 0; a <= MAX_ADVANCED; a++) {
        for (int g = 0; g <= last_group; g++) {
            if (wcdu_dealstats_request(ws, a, g) != 0 || !qelmp->qelm_addl_infop)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "failed in qelm_addl_info(QELMADDLINFO_GET_DEALSTATS_INFO)", "", "");
            const QELM_ADDL_INFO *infop = qelmp->qelm_addl_infop;
            // retval_int is the number of advanced lists for the group: with 2, passes 1 and 2 go
            // on and pass 3 is skipped. The same test guards the index a - 1 into retval_vptr.
            if (infop->retval_int < a) continue;
            const DEALSTATS *sp = nullptr;
            if (a == 0)
                sp = static_cast<const DEALSTATS *>(infop->retval_ptr);
            else if (infop->retval_vptr)
                sp = static_cast<const DEALSTATS *>(infop->retval_vptr[a - 1]);
            if (!sp) continue;
            if (a > 0 && !advanced_written) {
                wcdu_puts(ws, "!\nifndef #_CMOVER_3.3B SKIPTO \"END_OF_ADVANCED_DEALSTATS\"\n!\n");
                advanced_written = true;
            }
            const std::string head = dealstats_head(cmop, g, a);
            // Rated and NR values are collected in separate lines with the same head, because the
            // NR line is written under its own condition. The main line is written even when it
            // gains no values.
            std::string line = head, nr = head;
            bool any_nr = false;
            for (; sp; sp = sp->dealstats_nextp) {
                if (sp->dealstats_value == WCDU_NOT_GIVEN) continue;
                const char *name = sp->dealstats_name ? sp->dealstats_name : "";
                char buf[400];
                if (sp->dealstats_value == kNotRated) {
                    snprintf(buf, sizeof buf, " \"%s\" NR", name);
                    nr += buf;
                    any_nr = true;
                } else {
                    snprintf(buf, sizeof buf, " \"%s\" %.12g", name, sp->dealstats_value);
                    line += buf;
                }
            }
            wcdu_puts(ws, (line + "\n").c_str());
            if (any_nr) wcdu_puts(ws, ("!\n ifdef #_CMOVER_3.3a _ \n" + nr + "\n").c_str());
        }
    }
    wcdu_puts(ws, "!\n");
    if (advanced_written) wcdu_puts(ws, "ENDSKIP \"END_OF_ADVANCED_DEALSTATS\"\n!\n");
}

// The check runs first and writes nothing to the file itself, so its results are in the handle
// before the COLLAT hook is given that handle.
void wcdu_var_section(WCDU_STATE *ws)
{
    wcdu_var_check(ws);
    wcdu_hook(ws, "COLLAT:", ws->ws_qelmp);
    wcdu_var_exchange_rates(ws);
    wcdu_var_abs_summary(ws);
    wcdu_var_dealstats(ws);
    wcdu_hook(ws, "CDUSCHED:", ws->ws_fp);
}

__attribute__((weak)) void wcdu_write_variance_stats(WCDU_STATE *ws) { wcdu_var_section(ws); }
