/*
** qelm_write_cdu: the update file of the handle's update month from the
** deal's state. The options, the output (the caller's stream, a file of
** our own, or nothing but the INSTRUCT records), the sink every line goes
** through, the section hook, the trap, and the sections in file order.
**
** A file of our own is written as a new temporary file beside its final
** name and renamed over it only when the whole file is written, so a
** failure part way leaves the update already stored in place; the partial
** file is removed. Without a directory from the host, the file the deal was
** read from is never replaced.
*/
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

/* ------------------------------------------------------------------ */
/* The sink and the hook                                               */
/* ------------------------------------------------------------------ */

void wcdu_puts(WCDU_STATE *ws, const char *text)
{
    if (ws->ws_fp) norvasys_fm_printf(ws->ws_fp, nullptr, text, &ws->ws_cmop->cmo_sys, nullptr);
    if (ws->ws_textp) ws->ws_textp->append(text ? text : "");
}

void wcdu_printf(WCDU_STATE *ws, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ws->ws_line, WCDU_LINE_SIZE, fmt, ap);
    va_end(ap);
    wcdu_puts(ws, ws->ws_line);
}

void wcdu_hook(WCDU_STATE *ws, const char *key, void *item, void *extra)
{
    if (ws->ws_hook) ws->ws_hook(key, item, extra);
}

void wcdu_hook_n(WCDU_STATE *ws, const char *keyfmt, int n, void *item, void *extra)
{
    if (!ws->ws_hook) return;
    char key[128];
    snprintf(key, sizeof key, keyfmt, n);
    ws->ws_hook(key, item, extra);
}

bool wcdu_amount_category(int category) { return category == 2 || category == 8 || category == 9 || category == 10; }

/* ------------------------------------------------------------------ */
/* Options                                                             */
/* ------------------------------------------------------------------ */

WCDU_OPTIONS wcdu_parse_options(const char *options)
{
    WCDU_OPTIONS o;
    memset(&o, 0, sizeof o);
    if (!options || !*options) return o;
    auto has = [&](const char *word) { return strstr(options, word); };
    o.wo_cda_file = has("CDA_FILE") != nullptr;
    o.wo_no_check = has("NO_CHECK") != nullptr;
    o.wo_collat_scaled = has("COLLAT_SCALED") != nullptr;
    o.wo_xrs_frac = has("XRS_FRAC") != nullptr;
    o.wo_forecasted = has("FORECASTED_CDU") != nullptr;
    if (const char *p = has("FACTOR_TRUNC_")) o.wo_factor_trunc = (int)strtol(p + strlen("FACTOR_TRUNC_"), nullptr, 10);
    if (const char *p = has("GNMA_TAPE_")) o.wo_gnma_tape = p[strlen("GNMA_TAPE_")];
    if (const char *p = has("COLLAR_DATETIME")) {
        p += strlen("COLLAR_DATETIME");
        while (*p == ' ') p++;
        size_t n = 0;
        while (p[n] && p[n] != ' ' && n + 1 < sizeof o.wo_collar_word) n++;
        memcpy(o.wo_collar_word, p, n);
        o.wo_collar_word[n] = '\0';
    }
    return o;
}

/* ------------------------------------------------------------------ */
/* The handle's view of the update in effect                           */
/* ------------------------------------------------------------------ */

void cm_wcdu_fill_handle(QELM *qelmp, CMO *cmop)
{
    const int64_t cdu = cmop->cmo_latest_cdu_date;
    qelmp->qelm_cdu_yymm = cdu > 0 ? (int)(cdu / 10000 % 100 * 100 + cdu / 100 % 100) : 0;
    qelmp->qelm_cduqa_type = cmop->cmo_cduqa_type;
    qelmp->qelm_asof_paydate = 0;
    qelmp->qelm_months_ahead = 0;
    qelmp->qelm_collat_write_offset = 0;
    qelmp->qelm_deal_size = cmop->cmo_deal_size;
    qelmp->qelm_deal_category = cmop->cmo_category;
    qelmp->qelm_norules = cmop->cmo_no_payrules ? 1 : 0;
    qelmp->qelm_portfolio = cmop->cmo_cdu_portfolio_level ? 1 : 0;
    qelmp->qelm_tranche0 = 0;
    qelmp->qelm_payday = cmop->cmo_deal_pay_dd;
    /* The periods the deal was read at: taken when the handle is first
    ** filled (a handle filled again later may stand after a run). */
    if (qelmp->qelm_run_state == 0) {
        cmop->cmo_read_curper = cmop->cmo_curper;
        cmop->cmo_read_collatper = cmop->cmo_collatper;
    }
    qelmp->qelm_cdu_variance = cmop->cmo_cdu_variance;
    qelmp->qelm_cdu_max_tranche_pct = -1.0;
    qelmp->qelm_cdu_max_tranche = 0;
    /* The factor of each tranche at the update. */
    if (qelmp->qelm_vtr_deal_factor && cmop->cmo_vtranches)
        for (int t = 0; t < qelmp->qelm_vtr_n && t <= cmop->cmo_ntranches; t++)
            if (const TRANCHE *trp = cmop->cmo_vtranches[t]) qelmp->qelm_vtr_deal_factor[t] = trp->t_factor;
}

/* ------------------------------------------------------------------ */
/* The call                                                            */
/* ------------------------------------------------------------------ */

namespace {

bool settle_prefix(const char *name)
{
    static const char *const prefixes[] = {"G#", "M#", "D#", "C#", "F#", "Q#", "P#", "S#"};
    if (!name) return false;
    for (const char *p : prefixes)
        if (strncmp(name, p, 2) == 0) return true;
    return false;
}

/* After a run the deal stands at the run's last period with the run's
** block and credit balances, while the file is the update of the handle's
** update month: for the write the deal is put back at the latest update's
** state (the periods it was read at, each block's balance and accumulated
** shortfalls as a run starts from them and no block retired by the run's
** periods, each credit's balance), and at the run's afterwards. A forecast
** write keeps the state its run stopped at. A run that failed leaves the
** handle's run state as it found it but the deal where the run stopped:
** the deal standing at other periods than it was read at tells that too. */
class LatestUpdateView {
public:
    LatestUpdateView(QELM *qelmp, CMO *cmop, const WCDU_OPTIONS &opt) : cmop_(cmop)
    {
        const bool ran = qelmp->qelm_run_state >= 3 || cmop->cmo_curper != cmop->cmo_read_curper ||
                         cmop->cmo_collatper != cmop->cmo_read_collatper;
        const bool forecast = opt.wo_forecasted || qelmp->qelm_months_ahead != 0 || qelmp->qelm_collat_write_offset != 0;
        if (!ran || forecast) return;
        on_ = true;
        curper_ = cmop->cmo_curper;
        collatper_ = cmop->cmo_collatper;
        cmop->cmo_curper = cmop->cmo_read_curper;
        cmop->cmo_collatper = cmop->cmo_read_collatper;
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
            Block b{bp, bp->pb_balance, {}, bp->pb_paiddown_flag, bp->pb_assoc_groups_paiddown};
            memcpy(b.shortfall, bp->pb_accum_shortfall, sizeof b.shortfall);
            blocks_.push_back(b);
            bp->pb_balance = cm_block_update_balance(cmop, bp);
            memcpy(bp->pb_accum_shortfall, bp->pb_start_shortfall, sizeof bp->pb_accum_shortfall);
            /* Retired by the run's periods: not at the update. */
            bp->pb_paiddown_flag = 0;
            if (bp->pb_assoc_groups_paiddown == 2) bp->pb_assoc_groups_paiddown = 1;
        }
        for (int n = 0; cmop->cmo_vcredp && n < cmop->cmo_ncredits; n++) {
            const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[n];
            const int k = cp ? cp->cred_no : -1;
            if (k < 0 || k >= cmop->cmo_ncredits_alloc) continue;
            if (double *v = cmop->cmo_vcredit_balances) {
                credits_.push_back({&v[k], v[k]});
                v[k] = cmop->cmo_has_cdu ? cp->cred_starting_bal_cur : cp->cred_starting_balance;
            }
            if (double *v = cmop->cmo_vcredit_draws) {
                credits_.push_back({&v[k], v[k]});
                v[k] = cmop->cmo_has_cdu ? cp->cred_total_payout_accum : 0.0;
            }
        }
    }
    ~LatestUpdateView()
    {
        if (!on_) return;
        cmop_->cmo_curper = curper_;
        cmop_->cmo_collatper = collatper_;
        for (const Block &b : blocks_) {
            b.bp->pb_balance = b.balance;
            memcpy(b.bp->pb_accum_shortfall, b.shortfall, sizeof b.shortfall);
            b.bp->pb_paiddown_flag = b.paiddown;
            b.bp->pb_assoc_groups_paiddown = b.assoc_paiddown;
        }
        for (const auto &c : credits_) *c.first = c.second;
    }
    LatestUpdateView(const LatestUpdateView &) = delete;
    LatestUpdateView &operator=(const LatestUpdateView &) = delete;

private:
    struct Block {
        BLOCK *bp;
        double balance;
        double shortfall[BLOCK_SHORTFALL_COUNT];
        uint8_t paiddown, assoc_paiddown;
    };
    CMO *cmop_;
    bool on_ = false;
    int32_t curper_ = 0, collatper_ = 0;
    std::vector<Block> blocks_;
    std::vector<std::pair<double *, double>> credits_;
};

/* The scratch line and the INSTRUCT records of one call. */
class CallBuffers {
public:
    explicit CallBuffers(WCDU_STATE *ws) : ws_(ws)
    {
        ws->ws_line = (char *)norvasys_sizemalloc_exact(WCDU_LINE_SIZE, &ws->ws_cmop->cmo_sys, nullptr);
    }
    ~CallBuffers()
    {
        CMO *cmop = ws_->ws_cmop;
        if (ws_->ws_line) norvasys_free(ws_->ws_line, WCDU_LINE_SIZE, &cmop->cmo_sys, nullptr);
        ws_->ws_line = nullptr;
        if (ws_->ws_itrup) cm_free_itrup(cmop, &ws_->ws_itrup);
    }
    CallBuffers(const CallBuffers &) = delete;
    CallBuffers &operator=(const CallBuffers &) = delete;

private:
    WCDU_STATE *ws_;
};

void write_sections(WCDU_STATE *ws)
{
    wcdu_write_head(ws);
    wcdu_write_factors(ws);
    wcdu_write_distributions(ws);
    wcdu_write_group_states(ws);
    wcdu_write_blocks(ws);
    wcdu_write_group_tables(ws);
    wcdu_write_redemptions(ws);
    wcdu_write_misc(ws);
    wcdu_write_variance_stats(ws);
    wcdu_write_collateral(ws);
    wcdu_write_tail(ws);
}

void write_cdu(QELM *qelmp, CMO *cmop, FILE *fp, const char *dir, const char *options,
               QELM_INSTRUCT_TRBLKU_FCN instruct_fcn, CDU_LABEL_FCN hook)
{
    WCDU_STATE ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_qelmp = qelmp;
    ws.ws_cmop = cmop;
    ws.ws_hook = hook;
    ws.ws_options = options && *options ? options : nullptr;
    ws.ws_opt = wcdu_parse_options(ws.ws_options);
    ws.ws_instruct_fcn = instruct_fcn;
    /* 1: the settle flag and the excess-servicing decision. */
    ws.ws_settle_flag = settle_prefix(qelmp->qelm_dealname);
    const int qa = qelmp->qelm_cduqa_type;
    ws.ws_keep_xrs = qa == 3 || qa == 6 || ws.ws_opt.wo_xrs_frac || ws.ws_opt.wo_forecasted;
    CallBuffers buffers(&ws);
    LatestUpdateView latest(qelmp, cmop, ws.ws_opt);
    /* 2: the output. A file of the deal's own directory that the deal was
    ** read from is replaced only when the host names its directory. */
    WcduOwnFile own(cmop);
    if (fp) {
        ws.ws_fp = fp;
    } else if (!instruct_fcn) {
        const char *root = dir ? dir : cmop->cmo_cdu_dir;
        if (!root || !*root)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_WRITE_CDU: no directory for the update file", "", "");
        char path[NORVA_MAX_PATH_LEN + 64];
        snprintf(path, sizeof path, "%s%c%4.4d%c%s.CDU", root, '/', qelmp->qelm_cdu_yymm, '/',
                 qelmp->qelm_dealname ? qelmp->qelm_dealname : "");
        if (!dir && wcdu_deal_source_named(cmop, path)) {
            const std::string msg = std::string("QELM_WRITE_CDU: ") + path +
                                    " is the file the deal was read from; it is replaced only when the host names "
                                    "its directory";
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        }
        ws.ws_fp = own.open(path, true, std::string(path) + " -- can't create! check the disk");
    }
    /* 3, 4: the dates. A CDO deal of type 20 with an EECOL update reads
    ** them from the clock of the period after the update; the current
    ** period is put back however the call ends. */
    const int32_t saved_curper = cmop->cmo_curper;
    CmoKeep<int32_t> keep_curper(cmop->cmo_curper);
    const bool shifted = cmop->cmo_deal_type == 20 && cmop->cmo_cdo_flag == 2 && qa == 6;
    ws.ws_update_date = norvasys_date_convert(qelmp->qelm_cdu_yymm, 5, 2);
    if (shifted) {
        cmop->cmo_curper = cm_cdu_date_to_curper(cmop, ws.ws_update_date) + 1;
        cm_update_start_deal_clock_info(cmop);
    }
    int64_t next = addmo_yyyymmdd(ws.ws_update_date, 1);
    if (qelmp->qelm_payday > 0) next = conv_to_valid_yyyymmdd(next / 100 * 100 + qelmp->qelm_payday);
    /* A deal that pays less often than monthly: the first month on that
    ** is a payment-rule period, so the date is one the deal pays on. */
    for (int per = cm_clock_paydate_to_curper(cmop, next), k = 0; per >= 1 && k < 12 && !cm_is_payrule_per(cmop, per, nullptr);
         per++, k++) {
        next = addmo_yyyymmdd(next / 100 * 100 + 1, 1);
        if (qelmp->qelm_payday > 0) next = conv_to_valid_yyyymmdd(next / 100 * 100 + qelmp->qelm_payday);
    }
    ws.ws_next_paydate = next;
    ws.ws_coll_paydate = cm_cdu_date_to_coll_paydate(cmop, ws.ws_update_date);
    ws.ws_determ_date = cm_coll_paydate_to_determdate(cmop, ws.ws_coll_paydate);
    if (shifted) cmop->cmo_curper = saved_curper;
    /* 5: the portfolio flag, the version and the sections. */
    ws.ws_portfolio_flag = qa == 3 || qa == 6 || qelmp->qelm_norules || qelmp->qelm_portfolio;
    ws.ws_version = (cmop->cmo_deal_type == 19 || cmop->cmo_deal_type == 20) && cmop->cmo_cdo_flag == 2 ? 9 : 8;
    write_sections(&ws);
    /* 6: the balances the handle keeps. */
    qelmp->qelm_cdu_deal_bal = ws.ws_deal_bal;
    qelmp->qelm_cdu_blocks_bal = ws.ws_blocks_bal;
    qelmp->qelm_cdu_collat_bal = ws.ws_collat_bal;
    /* 7: the file into place. */
    own.commit();
    /* 8: the update records to the host, then freed (by the buffers). */
    if (instruct_fcn) instruct_fcn(qelmp, &ws.ws_itrup, qelmp->qelm_cdu_yymm);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Files the writers replace                                           */
/* ------------------------------------------------------------------ */

FILE *WcduOwnFile::open(const std::string &path, bool make_dirs, const std::string &fail_msg)
{
    abandon();
    path_ = path;
    fail_msg_ = fail_msg;
    char tmp[NORVA_MAX_PATH_LEN + 1];
    fp_ = locase_fopen_temp_w(path.c_str(), tmp, sizeof tmp);
    if (!fp_ && make_dirs) {
        norvasys_try_mkdirs(path.c_str(), &cmop_->cmo_sys);
        fp_ = locase_fopen_temp_w(path.c_str(), tmp, sizeof tmp);
    }
    if (!fp_) cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, fail_msg_.c_str(), "", "");
    tmp_ = tmp;
    return fp_;
}

void WcduOwnFile::commit()
{
    if (!fp_) return;
    const bool written = fflush(fp_) == 0 && !ferror(fp_);
    const bool closed = fclose(fp_) == 0;
    fp_ = nullptr;
    if (!written || !closed || locase_rename(tmp_.c_str(), path_.c_str()) != 0) {
        locase_remove(tmp_.c_str());
        cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, fail_msg_.c_str(), "", "");
    }
}

void WcduOwnFile::abandon()
{
    if (!fp_) return;
    chkfclose(&fp_);
    locase_remove(tmp_.c_str());
}

std::string wcdu_opened_path(const char *path)
{
    char folded[NORVA_MAX_PATH_LEN + 1];
    std::string p = locase_fold_path(path, folded, sizeof folded) == 0 ? folded : path;
    char resolved[PATH_MAX];
    if (realpath(p.c_str(), resolved)) return resolved;
    /* A file not made yet: its directory resolved, its own name kept. */
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (realpath(dir.c_str(), resolved)) return std::string(resolved) + "/" + base;
    return p;
}

const char *wcdu_deal_source_named(CMO *cmop, const char *path)
{
    const std::string target = wcdu_opened_path(path);
    for (const char *src : {cmop->cmo_cdu_fn, cmop->cmo_cdi_fname})
        if (src && *src && wcdu_opened_path(src) == target) return src;
    return nullptr;
}

int qelm_write_cdu(QELM *qelmp, FILE *fp, const char *dir, const char *options, QELM_INSTRUCT_TRBLKU_FCN instruct_fcn,
                   CDU_LABEL_FCN label_fcn)
{
    return qelm_entry_guard("QELM_WRITE_CDU", [&]() -> int {
        CMO *cmop = qelm_wrapper_deal(qelmp, "QELM_WRITE_CDU");
        QelmHandleClaim claim;
        if (!claim.take(cmop)) {
            qelm_entry_busy(qelmp, cmop, "QELM_WRITE_CDU");
            return 1;
        }
        /* On an error the call's own file and buffers are already released
        ** (their guards unwind first); the error goes on to the caller's
        ** trap, or without one to the user error callback and the fatal
        ** path. The writer has no failure value. */
        CmoTrap trap(cmop);
        try {
            write_cdu(qelmp, cmop, fp, dir, options, instruct_fcn, label_fcn);
            trap.end();
        } catch (const norva::CmoJump &j) {
            trap.restore();
            if (trap.saved_depth() > 0 && cm_cmoerrp(cmop)->cmoerr_jmpbufp) throw QelmEntryPassOn{j};
            /* A handle that asks for failure returns gets the error back
            ** (an unwritable destination included), after the user error
            ** callback; otherwise the call ends on the fatal path. */
            if (trap.saved_depth() == 0 && qelmp->qelm_return_if_error) {
                qelm_entry_caught(qelmp, cmop, qelmp->qelm_run_state, 0, j);
                return 1;
            }
            cm_errdie_outermost(cmop);
        }
        return 0;
    });
}
