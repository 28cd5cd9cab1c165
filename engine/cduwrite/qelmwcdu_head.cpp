/*
** The first and last lines of an update file: the CDA header, the header
** line the loader knows an update file by, the "as of" line, the version 9
** frame, the options echo, the deal size and settlement date; at the end
** the balance summary, the variance line and the end hooks.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/clock/cmocda.h"
#include "engine/lang/cmopars_int.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

// Picks the date in parentheses from qelm_asof_paydate and falls back to the collateral pay date.
// The NOT_INFO_ONLY word depends on ws_info_only, so wcdu_write_head settles that flag before it
// calls here. With update date 20240301, as-of date 20240325, collateral pay date 20240320 and
// today 20240402 the text starts "as of 20240301 (20240325) Determination 20240320".
std::string wcdu_asof_text(const WCDU_STATE *ws, int64_t today)
{
    const char *n = ws->ws_info_only ? "" : "NOT_INFO_ONLY ";
    const long asof = ws->ws_qelmp->qelm_asof_paydate;
    const long upd = (long)ws->ws_update_date, pay = (long)ws->ws_coll_paydate;
    const char *full = "as of %ld (%ld) Determination %ld %sGenerated on %ld\n!\n";
    // Tested ahead of the plain positive case, which this value would also satisfy.
    if (asof == 99999999)
        return cmopars_fmt(full, upd, (long)std::max(ws->ws_coll_paydate, ws->ws_determ_date), pay, n, (long)today);
    if (asof > 0) return cmopars_fmt(full, upd, asof, pay, n, (long)today);
    if (ws->ws_version == 8) return cmopars_fmt("as of %ld %sGenerated on %ld\n!\n", upd, n, (long)today);
    return cmopars_fmt(full, upd, pay, pay, n, (long)today);
}

void wcdu_write_head(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    const char *name = qelmp->qelm_dealname ? qelmp->qelm_dealname : "";
    /* 1 */
    if (ws->ws_opt.wo_cda_file) {
        char head[256];
        cmo_build_cda_header(cmop, head, sizeof head, qelmp->qelm_cdu_yymm);
        wcdu_puts(ws, head);
        wcdu_puts(ws, "\n");
    }
    /* 2: the header line, which the hook may rewrite twice. */
    /* The line is the call's scratch line, so a hook has its whole size. */
    char *line = ws->ws_line;
    // The hook gets a bare pointer with no size, so the last byte is set to zero after each call
    // before strlen or strncat reads the buffer. wcdu_printf formats into this same buffer, so the
    // header has to be written out before its first use below.
    const size_t size = WCDU_LINE_SIZE;
    snprintf(line, size, "! %s.CDU  Version %d ", name, ws->ws_version);
    wcdu_hook(ws, "PARTIAL_CDU:", line);
    line[size - 1] = '\0';
    if (ws->ws_portfolio_flag) strncat(line, " PORTFOLIO", size - strlen(line) - 1);
    if (ws->ws_version == 9) strncat(line, " CDOCDU", size - strlen(line) - 1);
    // Asked after the suffixes are added, so this hook sees and may rewrite PORTFOLIO and CDOCDU
    // too.
    wcdu_hook(ws, "CKEY:", line);
    line[size - 1] = '\0';
    // The newline is added outside the buffer, so a line that fills it still ends properly.
    const std::string header = std::string(line) + "\n";
    wcdu_puts(ws, header.c_str());
    /* 3: info only, when the deal allows it, only at the hook's word. */
    ws->ws_info_only_possible = ws->ws_portfolio_flag && cmop->cmo_portstr_mode != 1 && !cmop->cmo_no_info;
    if (ws->ws_info_only_possible) {
        // The hook answers through an int, wider than the state's one-byte flag, so a local takes
        // the answer. It stays 0 when there is no hook.
        int flag = 0;
        wcdu_hook(ws, "INFO_ONLY_RUN:", &flag);
        ws->ws_info_only = flag != 0;
    }
    /* 4, 5 */
    const std::string asof = wcdu_asof_text(ws, today_yyyymmdd());
    wcdu_puts(ws, asof.c_str());
    // Opens the frame that wcdu_write_tail closes with CDU_END, repeating the "as of" text inside
    // it.
    if (ws->ws_version == 9) {
        wcdu_puts(ws, "CDU_START: _\n");
        wcdu_puts(ws, asof.c_str());
    }
    /* 6, 7, 8 */
    if (ws->ws_info_only) wcdu_puts(ws, "! PORTFOLIO_STRING \"INFO_ONLY\"\n!\n");
    if (ws->ws_options)
        wcdu_printf(ws, strcmp(ws->ws_options, "FORECASTED_CDU NO_CHECK") == 0 ? "! %s\n!\n" : "!! %s\n!\n",
                    ws->ws_options);
    wcdu_printf(ws, "!  Deal size: %15.2f\n!\n", qelmp->qelm_deal_size);
    /* 9 */
    if (ws->ws_settle_flag) {
        wcdu_printf(ws, "ifdef #_CMOVER_3.3j1 _\n SETTLEMENT DATE %ld\n!\n", qelmp->qelm_deal_settle_date);
        if (strncmp(name, "S#", 2) == 0) wcdu_hook(ws, "WRITE_SUPER_INFO:", ws->ws_fp);
    }
}

// The cases are ordered: scaled collateral wins over norules, and both win over the type in
// qelm_cduqa_type.
std::string wcdu_variance_line(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    const double v = qelmp->qelm_cdu_variance;
    // Amounts under half a cent become plain zero, so -0.003 prints as $0.00 and not $-0.00.
    const double v0 = v > -0.005 && v < 0.005 ? 0.0 : v;
    const int qa = qelmp->qelm_cduqa_type;
    if (ws->ws_opt.wo_collat_scaled) return "!\n! CDU variance = $0.00    COLLAT_SCALED\n";
    if (qelmp->qelm_norules) return cmopars_fmt("!\n! CDU variance = $%.2f   NORULE\n", v0);
    if (qa == 1) {
        // A given variance is kept while it covers the gap between deal and collateral. With
        // balances 1000.00 and 998.50 the gap is 1.50: a variance of 2.00 is printed unchanged,
        // while 1.00 is replaced by 1.50 in the handle as well.
        const double diff = std::fabs(ws->ws_deal_bal - ws->ws_collat_bal);
        if (v != WCDU_NOT_GIVEN && !(diff > v)) return cmopars_fmt("!\n! CDU variance = $0.00    AUTO  $%.2f\n", v);
        qelmp->qelm_cdu_variance = diff;
        return cmopars_fmt("!\n! CDU variance = $0.00    AUTO  $%.2f\n", diff);
    }
    if (qa != 3 && qa != 6) {
        if (qelmp->qelm_cdu_max_tranche_pct < 0) return cmopars_fmt("!\n! CDU variance = $%.2f\n", v);
        const int t = qelmp->qelm_cdu_max_tranche;
        const char *trname = t >= 0 && t < qelmp->qelm_vtr_n && qelmp->qelm_vtr_name[t]
                                 ? cm_longname(qelmp->qelm_vtr_name[t])
                                 : "";
        return cmopars_fmt("!\n! CDU variance = $%.2f MAX_TRANCHE_PCT %s %f\n", v0, trname, qelmp->qelm_cdu_max_tranche_pct);
    }
    return cmopars_fmt("!\n! CDU variance = $%.2f   NOTIONAL\n", v0);
}

// Needs the three balances filled in and the info-only flags left by wcdu_write_head.
void wcdu_write_tail(WCDU_STATE *ws)
{
    if (!ws->ws_opt.wo_cda_file) {
        /* 1, 2 */
        wcdu_puts(ws, "!\n!                 Deal        Blocks      Collateral\n");
        wcdu_printf(ws, "!  (in $):       %.0f    %.0f    %.0f\n", ws->ws_deal_bal, ws->ws_blocks_bal, ws->ws_collat_bal);
        wcdu_puts(ws, wcdu_variance_line(ws).c_str());
        /* 3 */
        if (ws->ws_info_only_possible && !ws->ws_info_only) wcdu_hook(ws, "CDU_PORT_STR:", ws->ws_fp);
        wcdu_hook(ws, "CDU_DEAL_COMMENT_STR:", ws->ws_fp);
    }
    /* 4 */
    if (ws->ws_version == 9) wcdu_puts(ws, "!\nCDU_END: \n!\n");
}
