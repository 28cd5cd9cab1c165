/*
** Interface workers: the text that carries the deal's standardized
** variables to another deal and back and the clean-up-call check of a
** redemption.
*/
#include "engine/workers/cmoisubs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "recfile/cryptool.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* ---- The standardized-variable text ---- */

/* The decoded text of a 5-bit digit string, its terminator kept. */
std::string decoded(const char *text)
{
    int len = 0;
    unsigned char *data = cryp_str2data(text, &len);
    std::string out(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), (size_t)len));
    norvasys_free(data, 0, nullptr, nullptr);
    return out;
}

/* The first line of the decoded text that is not a DEFINE STANDARDIZE
** record, or "" when every line is one (blank lines pass). The text comes
** from a host and is meant to be what mode 0 wrote: nothing else in it may
** reach the record dispatcher. */
std::string foreign_record(const char *text)
{
    if (!text) return "";
    const std::string all = decoded(text);
    static const char kHead[] = "DEFINE STANDARDIZE ";
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        at = end + 1;
        const size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        if (line.compare(b, sizeof kHead - 1, kHead) != 0) return line.substr(b);
    }
    return "";
}

/* Kind 2 (a value per collateral item) needs its ACTIVE_WHEN condition to be
** written; kind 0 is not written at all. */
bool written(const DEFINEVAR *dvp)
{
    return dvp->dv_accept_override != 0 && (dvp->dv_accept_override != 2 || dvp->dv_active_when);
}

/* The condition as text: the deal's work buffer first, a larger one of our
** own for a condition that does not fit it. */
std::string condition_text(CMO *cmop, EXPR exprp)
{
    char *work = cm_alloc_tmpbuff(cmop);
    struct GiveBack {
        CMO *cmop;
        char **bufpp;
        ~GiveBack() { cm_free_tmpbuff(cmop, bufpp); }
    } give_back{cmop, &work};
    if (cm_write_expr(cmop, exprp, work, CMO_TMPBUFF_SIZE) == 0) return work;
    for (size_t size = 2 * (size_t)CMO_TMPBUFF_SIZE; size <= ((size_t)1 << 26); size *= 2) {
        std::vector<char> big(size);
        if (cm_write_expr(cmop, exprp, big.data(), (int)size) == 0) return big.data();
    }
    fatal(cmop, "cm_calc_dummy_qelmp_string: ACTIVE_WHEN condition cannot be written");
    return "";
}

char *save_stdvars(CMO *cmop)
{
    std::string out;
    for (DEFINEVAR *dvp = cmop->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar) {
        if (!written(dvp)) continue;
        out += "DEFINE STANDARDIZE UNKNOWN";
        if (dvp->dv_active_when) out += " ACTIVE_WHEN (" + condition_text(cmop, dvp->dv_active_when) + ");";
        double value = 0.0;
        if (dvp->dv_accept_override == 2) {
            if (const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno)) value = ep->symvar_value;
        } else {
            value = cm_eval_stdvar(cmop, dvp->dv_varno, cmop->cmo_collat_per, nullptr);
        }
        char tail[64];
        snprintf(tail, sizeof tail, " = %.12g\n", value);
        out += ' ';
        out += dvp->dv_varname ? dvp->dv_varname : cm_show_varname(cmop, dvp->dv_varno);
        out += tail;
    }
    return cryp_data2str(reinterpret_cast<const unsigned char *>(out.data()), (int)out.size());
}

void remove_per_collat_stdvars(CMO *cmop)
{
    std::vector<int> varnos;
    for (DEFINEVAR *dvp = cmop->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar)
        if (dvp->dv_accept_override == 2) varnos.push_back(dvp->dv_varno);
    for (int varno : varnos) cm_remove_symvar(cmop, varno);
}

/* Reads the decoded records as deal text from memory, the reader in its
** standardized-variable mode; the reader and its mode come back also when
** a record fails, and the failure goes on to the caller. */
void load_stdvars(CMO *cmop, const char *text)
{
    const std::string records = decoded(text);
    CmoInternalParse internal(cmop, records.c_str());
    CmoKeep<unsigned char> keep_mode(cmop->cmo_pars_source_mode);
    cmop->cmo_pars_source_mode = 2;
    CmoTrap trap(cmop);
    try {
        cm_initialize_rdrec_from_merge(cmop, 1);
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) cm_pars_cdiu_events(cmop, 3, 0);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        trap.pass_on(j);
    }
}

} // namespace

/* Mode 0 writes one DEFINE record per active standardized variable, with
** its ACTIVE_WHEN condition written back as text and its value of the
** moment, and hands the text out as 5-bit digits; mode 1 reads such a text
** back into the deal after dropping the per-collateral variables. The text
** grows as it needs to, so that no variable's record is ever cut. */
char *cm_calc_dummy_qelmp_string(CMO *cmop, int mode, const char *text)
{
    if (mode == 0) return save_stdvars(cmop);
    if (const std::string bad = foreign_record(text); !bad.empty()) {
        char msg[300];
        snprintf(msg, sizeof msg, "cm_calc_dummy_qelmp_string: only DEFINE STANDARDIZE records can be loaded - %.100s%s",
                 bad.c_str(), bad.size() > 100 ? "..." : "");
        fatal(cmop, msg);
    }
    remove_per_collat_stdvars(cmop);
    if (!text) return nullptr;
    load_stdvars(cmop, text);
    return nullptr;
}

/* Whether an exercised redemption may have part of its proceeds held back
** by the clean-up-call holdback. A redemption run as the deal's termination
** ends the deal, so nothing could be paid later; the holdback covers only
** redemptions of the whole deal (target DEAL, or GROUP with group 0 first);
** and of the principal distributions only PAR (1) is left out, by the mask
** 29 over PROCEEDS, RULES, WATERFALL and WATERFALL_ALL_BLOCKS. */
int cm_optredeem_ok_for_ccphb(CMO *, struct OPTREDEEM *optrp)
{
    if (!optrp || optrp->optr_as_termination) return 0;
    if (optrp->optr_target_kind != 0 && !(optrp->optr_target_kind == 1 && optrp->optr_targets[0] == 0)) return 0;
    const int type = optrp->optr_distr_p;
    if (type < 0 || type > 4) return 0;
    return (29 >> type) & 1;
}
