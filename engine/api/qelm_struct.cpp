/*
** The interface's helper structures a host obtains from the library and
** hands back: qelm_make_struct and qelm_free_struct, by structure code 0 to
** 30. Most codes are made through a deal's memory context and need a
** handle; codes 0, 6, 7, 11 and 14 are made without one through a
** temporary deal record that only lends its memory context and its trap.
**
** Validation marks: codes 0 (the self pointer), 4 and 6 (a word pointing to
** the block) and 7 (a private part pointing back to the script description) are freed
** only when the mark matches, so that a host's copy is never freed.
*/
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmopars_internal_pip.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/workers/cmoisubs_drs.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

const char *const kSetupNames[] = {"", "MINIMAL", "TYPICAL"}; /* cmo_qelmmisc_setup_list */
const char kBadParameter[] = "QELM_MAKE_STRUCT: Incorrect parameter ";
const char kNeedsHandle[] = "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.";

constexpr size_t kWord = 8;

/* Sizes in words of the codes made as plain zero-filled blocks (0: not a
** plain block). */
constexpr int kPlainWords[QELMMS_LAST + 1] = {
    /* 0 */ 0, 0, 0, 0, 6, 0, 8, 0, 0, 2,
    /* 10 */ 0, 1, 0, 3, 8, 17, 2, 4, 5, 6,
    /* 20 */ 7, 7, 5, 3, 0, 0, 0, 0, 0, 0,
    /* 30 */ 0,
};

/* Word 8 of code 6 points to the block, word 7 is an owned pointer; word 6
** of code 4 points to the block; word 8 of code 14 is an owned text; word 5
** of code 22 holds the formula; word 1 of code 11 holds the environment. */
enum { C4_SELF = 5, C6_OWNED = 6, C6_SELF = 7, C14_TEXT = 7, C22_EXPR = 4, C11_XENV = 0 };
static_assert(sizeof(RBC_INFO) == 6 * kWord && offsetof(RBC_INFO, rbc_self) == C4_SELF * kWord,
              "a purchase-list record is the six-word block of code 4");

void set_errmsg(const char **errmsg, const char *msg)
{
    if (errmsg) *errmsg = msg;
}

void **words_of(void *p) { return (void **)p; }

void *alloc_words(CMO *cmop, int n) { return norvasys_sizemalloc_exact(n * kWord, &cmop->cmo_sys, nullptr); }

void free_words(CMO *cmop, void *p, int n) { norvasys_free(p, (int64_t)(n * kWord), cmop ? &cmop->cmo_sys : nullptr, nullptr); }

/* Code 0: an options block set up in the named mode (null: MINIMAL); NULL
** with the static message for a name not in the list. */
void *make_options_block(const char *name, const char **errmsg)
{
    std::string upper = name ? name : "MINIMAL";
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    for (int mode = 0; mode < (int)(sizeof kSetupNames / sizeof *kSetupNames); mode++) {
        if (upper != kSetupNames[mode]) continue;
        QELMMISC *miscp = qelm_setup_qelmmiscp(nullptr, mode);
        if (!miscp) set_errmsg(errmsg, "out of memory");
        return miscp;
    }
    set_errmsg(errmsg, kBadParameter);
    return nullptr;
}

/* Code 7: a script description with its name and its private part. */
void *make_script_holder(CMO *cmop, const char *name)
{
    auto *sp = (SCRIPT *)norvasys_sizemalloc_exact(sizeof(SCRIPT), &cmop->cmo_sys, nullptr);
    if (!sp) return nullptr;
    if (name) snprintf(sp->script_name, sizeof sp->script_name, "%s", name);
    /* The description goes back when its private part cannot be had. */
    struct Pending {
        CMO *cmop;
        SCRIPT *sp;
        ~Pending()
        {
            if (sp) norvasys_free(sp, sizeof(SCRIPT), &cmop->cmo_sys, nullptr);
        }
    } pending{cmop, sp};
    auto *ip = (SCRIPT_INTERNAL *)norvasys_sizemalloc_exact(sizeof(SCRIPT_INTERNAL), &cmop->cmo_sys, nullptr);
    if (!ip) return nullptr;
    pending.sp = nullptr;
    ip->script_internal_ownerp = sp;
    sp->script_internalp = ip;
    return sp;
}

/* Code 22: a holder of the formula "0" parsed in the deal's terms, marked
** as its own original. */
void *make_expr_holder(CMO *cmop)
{
    void *p = alloc_words(cmop, 5);
    EXPR e = cm_pars_expr_str(cmop, "0");
    if (e) expr_set_origexpr(e, e);
    words_of(p)[C22_EXPR] = e;
    return p;
}

/* Codes 1 to 3: a pool parsed from the text as a collateral line of the
** deal. A line that names other deals has them loaded; a line that brings
** in new indexes refreshes the deal tree's index tables. The pool is freed
** when any of this fails. Code 2 reads the line as a current-period TBA
** line (M and D lines only), and outside the deal's TBA collateral as the
** line of a TBA loan of its own; code 3 reads so the TBA line a
** reinvestment pool of the deal keeps (its raw collateral text). */
void *make_pool_from_line(CMO *cmop, int code, const void *argp)
{
    const char *text = static_cast<const char *>(argp);
    const bool from_reinv = code == 3;
    if (from_reinv) {
        const POOL_INFO *reinvp = static_cast<const POOL_INFO *>(argp);
        bool found = false;
        for (int i = 0; reinvp && cmop->cmo_vreinv_pips && i < cmop->cmo_n_reinv_pips; i++)
            if (cmop->cmo_vreinv_pips[i] == reinvp) found = true;
        if (!found)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "QELM_MAKE_STRUCT: QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP should use pip from reinv_collat", "", "");
        text = reinvp->pi_servp ? reinvp->pi_servp->cmpiserv_raw_collat : nullptr;
        if (!text || !*text)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "QELM_MAKE_STRUCT: QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP internal error - incorrect reinv_collat ", "",
                      "");
        code = 2;
    }
    if (!text) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, kBadParameter, "", "");
    const int nindex = cmop->cmo_n_index_info;
    const DEALREF *refs = cmop->cmo_dealrefp;
    /* The current-period TBA state, kept for the parse and put back. */
    const unsigned char tba_was = cmop->cmo_curper_tba_state, tba_line_was = cmop->cmo_parsing_tba_line;
    if (code == 2) {
        /* Outside the deal's TBA collateral section and outside another
        ** current-period TBA line, the line is a TBA loan of its own. */
        const bool in_tba = cmop->cmo_reading_tba_collat || cmop->cmo_curper_tba_state;
        cmop->cmo_curper_tba_state = 1;
        if (!in_tba || from_reinv) cmop->cmo_parsing_tba_line = 1;
    }
    auto restore = [&] {
        cmop->cmo_curper_tba_state = tba_was;
        cmop->cmo_parsing_tba_line = tba_line_was;
    };
    /* One pool: every line of the text goes into it. */
    POOL_INFO *pip = cm_alloc_pip(cmop);
    CmoTrap trap(cmop);
    try {
        cm_pars_internal_string_to_pip(cmop, &pip, text, 0);
        if (cmop->cmo_dealrefp != refs) cm_pars_all_dealref(cmop);
        if (cmop->cmo_n_index_info != nindex) cm_refresh_qelm_vindex_info(cmop);
        restore();
        trap.end();
    } catch (const norva::CmoJump &j) {
        restore();
        trap.restore();
        cm_free_pip(cmop, &pip);
        trap.pass_on(j);
    }
    return pip;
}

/* The structure of the code, made through the deal's memory context. */
void *make(CMO *cmop, int code, const void *argp)
{
    if (code >= 1 && code <= 3) return make_pool_from_line(cmop, code, argp);
    if (code >= QELMMS_DRF_MOD_FIRST && code < QELMMS_DRF_MOD_FIRST + 6)
        return cm_alloc_qelmdrf_mod_struct(cmop, code - QELMMS_DRF_MOD_FIRST + 1, 1);
    switch (code) {
    case QELMMS_LOANATTR: return cm_alloc_loanattrp(cmop);
    case QELMMS_SCRIPT: return make_script_holder(cmop, (const char *)argp);
    case QELMMS_LOANDATA: return norvasys_sizemalloc_exact(12 * kWord, &cmop->cmo_sys, nullptr);
    case 10: return cm_malloc_piservp(cmop, nullptr);
    case QELMMS_CFARATEMOD: {
        auto *rp = (CFA_RATEMOD *)norvasys_sizemalloc_exact(3 * kWord, &cmop->cmo_sys, nullptr);
        cm_init_cfassum_ratemodp(cmop, rp);
        return rp;
    }
    case QELMMS_EXPR_HOLDER: return make_expr_holder(cmop);
    case QELMMS_NA_PAIR: {
        auto *np = (QELM_NA_PAIR *)norvasys_sizemalloc_exact(sizeof(QELM_NA_PAIR), &cmop->cmo_sys, nullptr);
        np->qmsna_long = QELM_NA_LONG;
        np->qmsna_int = QELM_NA_INT;
        return np;
    }
    default: break;
    }
    void *p = alloc_words(cmop, kPlainWords[code]);
    if (code == QELMMS_RBC_INFO) words_of(p)[C4_SELF] = p;
    if (code == 6) words_of(p)[C6_SELF] = p;
    return p;
}

/* Code 0 on free: a block the library made (its self pointer is its own). */
int free_options_block(QELMMISC *miscp)
{
    if (miscp->qelmmisc_selfp != miscp) return 2;
    qelm_call_start_hook(miscp, nullptr, 3);
    qelm_free_qelmmisc_texts(miscp);
    if (miscp->qelmmisc_qelmp) qelm_free(&miscp->qelmmisc_qelmp);
    norvasys_free(miscp, 0, nullptr, nullptr);
    return 0;
}

/* Frees the structure of a code other than 0; 2 when its mark does not
** match. cmop is the handle's deal, or NULL. */
int free_struct(CMO *cmop, int code, void *p)
{
    CMO *destructor_cmop = (code <= 3 || code == 5 || code == 8 || code == 11) ? cmop : nullptr;
    switch (code) {
    case 1:
    case 2:
    case 3: {
        auto *pip = (POOL_INFO *)p;
        cm_free_pip(destructor_cmop, &pip);
        return 0;
    }
    case QELMMS_RBC_INFO:
        if (words_of(p)[C4_SELF] != p) return 2;
        break;
    case QELMMS_LOANATTR: {
        auto *lap = (LOANATTR *)p;
        cm_free_loanattrp(destructor_cmop, &lap);
        return 0;
    }
    case 6:
        if (words_of(p)[C6_SELF] != p) return 2;
        if (words_of(p)[C6_OWNED]) norvasys_free(words_of(p)[C6_OWNED], 0, nullptr, nullptr);
        break;
    case QELMMS_SCRIPT: {
        auto *sp = (SCRIPT *)p;
        if (!sp->script_internalp || sp->script_internalp->script_internal_ownerp != sp) return 2;
        norvasys_free(sp->script_internalp, sizeof(SCRIPT_INTERNAL), nullptr, nullptr);
        if (char **texts = sp->script_errmsgs) {
            for (char **tp = texts; *tp; ++tp) norvasys_free(*tp, 0, nullptr, nullptr);
            norvasys_free(texts, 0, nullptr, nullptr);
        }
        norvasys_free(sp, sizeof(SCRIPT), nullptr, nullptr);
        return 0;
    }
    case QELMMS_LOANDATA: cm_free_loandata(destructor_cmop, (LOANDATA *)p); return 0;
    case 10: norvasys_free(p, 0, nullptr, nullptr); return 0;
    case QELMMS_XENV_HOLDER: {
        auto *xp = (XENV *)words_of(p)[C11_XENV];
        if (xp) cmo_free_xenvp(destructor_cmop, &xp);
        break;
    }
    case QELMMS_CFARATEMOD: norvasys_free(p, 3 * kWord, nullptr, nullptr); return 0;
    case QELMMS_MESSAGE:
        if (words_of(p)[C14_TEXT]) norvasys_free(words_of(p)[C14_TEXT], 0, nullptr, nullptr);
        break;
    case 19: cm_free_crf_info(cmop, &p, 1); return 0;
    case 20: cmo_free_crf_index_list(nullptr, &p); return 0;
    case 21: cmo_free_crf_yldcrv_list(nullptr, &p); return 0;
    case QELMMS_EXPR_HOLDER:
        if (words_of(p)[C22_EXPR]) free_expr_unlink((EXPR)words_of(p)[C22_EXPR]);
        break;
    case QELMMS_NA_PAIR: norvasys_free(p, sizeof(QELM_NA_PAIR), nullptr, nullptr); return 0;
    default:
        if (code >= QELMMS_DRF_MOD_FIRST && code < QELMMS_DRF_MOD_FIRST + 6) {
            norvasys_free(p, 0, nullptr, nullptr);
            return 0;
        }
        break;
    }
    free_words(nullptr, p, kPlainWords[code]);
    return 0;
}

/* A deal record made for one call without a handle: destroyed at the end. */
struct TempDeal {
    CMO *cmop = nullptr;
    ~TempDeal()
    {
        if (cmop) cmo_ifini(&cmop);
    }
};

} // namespace

void *qelm_make_struct(QELM *qelmp, int code, const void *argp, const char **errmsg)
{
    set_errmsg(errmsg, nullptr);
    const bool handle_free = code == 0 || code == 6 || code == 7 || code == 11 || code == 14;
    if (!qelmp && !handle_free) {
        set_errmsg(errmsg, kNeedsHandle);
        return nullptr;
    }
    return qelm_entry_guard("QELM_MAKE_STRUCT", [&]() -> void * {
        if (code < 0 || code > QELMMS_LAST) {
            set_errmsg(errmsg, kBadParameter);
            return nullptr;
        }
        if (code == 0) return make_options_block((const char *)argp, errmsg);
        TempDeal temp;
        CMO *cmop = nullptr;
        QelmHandleClaim claim;
        if (qelmp) {
            cmop = qelm_wrapper_deal(qelmp, "QELM_MAKE_STRUCT");
            if (!claim.take(cmop)) {
                qelm_entry_busy(qelmp, cmop, "QELM_MAKE_STRUCT");
                set_errmsg(errmsg, "the deal handle is in use by another thread");
                return nullptr;
            }
        } else {
            cmop = temp.cmop = cmo_allocate_cmop();
            if (!cmop) {
                set_errmsg(errmsg, "out of memory");
                return nullptr;
            }
        }
        const int saved_code = cmop->cmo_make_struct_code;
        cmop->cmo_make_struct_code = code;
        CmoTrap trap(cmop);
        try {
            void *p = make(cmop, code, argp);
            trap.end();
            cmop->cmo_make_struct_code = saved_code;
            return p;
        } catch (const norva::CmoJump &) {
            trap.restore();
            cmop->cmo_make_struct_code = saved_code;
            set_errmsg(errmsg, qelmp ? cm_cmoerrp(cmop)->cmoerr_msgbuf : "error");
            return nullptr;
        }
    });
}

int qelm_free_struct(QELM *qelmp, int code, void **structpp)
{
    if (!structpp || !*structpp) return 0;
    if (code < 0 || code > QELMMS_LAST) return 1;
    return qelm_entry_guard("QELM_FREE_STRUCT", [&] {
        int rc;
        if (code == 0) {
            rc = free_options_block((QELMMISC *)*structpp);
        } else {
            CMO *cmop = qelmp ? qelm_wrapper_deal(qelmp, "QELM_FREE_STRUCT") : nullptr;
            QelmHandleClaim claim;
            if (cmop && !claim.take(cmop)) {
                qelm_entry_busy(qelmp, cmop, "QELM_FREE_STRUCT");
                return 1;
            }
            rc = free_struct(cmop, code, *structpp);
        }
        if (rc == 0) *structpp = nullptr;
        return rc;
    });
}
