/*
 * Builds a deal that formulas can be parsed against, by swapping the base deal's environment for a
 * fresh one and linking three tranches and their blocks by hand. The constructor then defines the
 * #vars and leaves its record argument as the current text. Each parse replaces that text, and
 * release frees the expression the parse gave.
 */
#include "support/formula_deal.h"

#include <cstring>
#include <stdexcept>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"

namespace testsupport {

FormulaDeal::FormulaDeal(const std::string &record, int errchk_level, DealVintage vintage)
    : OneRecordDeal("", errchk_level, vintage)
{
    cmo_free_cmoenvp(cmop, &cmop->cmo_cmoenvp);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_no_optimize = 1;
    cm_init_cmosymbl(cmop);

    TRANCHE *prev = nullptr;
    for (const char *name : {"A1", "A2", "A"}) {
        // A deque keeps its elements in place as it grows at the end, so the pointers to t, b and
        // e stay valid in the deal's lists; a vector would move them.
        TRANCHE &t = trs_.emplace_back();
        memset(&t, 0, sizeof t);
        snprintf(t.t_name, sizeof t.t_name, "%s", name);
        t.t_trancheno = (int16_t)trs_.size();
        t.t_nblocks = 1;
        BLOCK &b = blocks_.emplace_back();
        memset(&b, 0, sizeof b);
        b.pb_blockno = (int)blocks_.size();
        b.pb_trp = &t;
        BLOCK_REF &e = entries_.emplace_back();
        memset(&e, 0, sizeof e);
        e.trblk_blockno = b.pb_blockno;
        e.trblk_blkp = &b;
        t.t_block_list = &e;
        if (prev) {
            prev->t_next = &t;
            blocks_[blocks_.size() - 2].pb_next = &b;
        } else {
            cmop->cmo_first_trp = &t;
            cmop->cmo_first_blkp = &b;
        }
        prev = &t;
    }
    cmop->cmo_ntranches = (int32_t)trs_.size();
    cmop->cmo_nblocks = (int)blocks_.size();

    set_record("#X, #T[3]");
    if (trapped([&] { cm_pars_define_varnames(cmop); }) != 0) throw std::runtime_error("DEFINE VARNAMES failed");
    // #X takes 10 and #T takes 11, so the cells #T[1] to #T[3] are 12 to 14.
    x_var = 10; // V0 .. V9 come first
    t_var = 11;
    set_record(record);
}

FormulaDeal::~FormulaDeal() = default;

FormulaDeal::Parse FormulaDeal::parse(const std::string &record, int endcheck, int optimize)
{
    set_record(record);
    Parse p;
    // When the parse raises before the assignment, exprp stays null and stored stays empty, while
    // jump holds the code.
    p.jump = trapped([&] { p.exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, optimize, endcheck); });
    p.record = cmop->cmo_pars_status.cmo_pars_recbuf;
    p.end = offset();
    if (p.exprp) p.stored = p.exprp;
    return p;
}

void FormulaDeal::release(Parse &p)
{
    free_expr_unlink(p.exprp);
    p.exprp = nullptr;
}

} // namespace testsupport
