// A deal for the DEFINE tests: the one-record deal with its deal symbols,
// an expression parser, the test's own tranche "A", and its CDI directory
// at the STANDVAR.IDL fixture (tests/data/parse/standvar/).
#ifndef TESTS_ENGINE_PARSE_DEFINE_FIXTURE_H
#define TESTS_ENGINE_PARSE_DEFINE_FIXTURE_H

#include <cstring>
#include <string>

#include "support/group_table.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

class DefineDeal {
public:
    explicit DefineDeal(int level = 0, testsupport::DealVintage vintage = testsupport::kRecentDeal,
                        const char *cdi_dir = TEST_DATA_DIR "/parse/standvar/")
        : deal("", level, vintage)
    {
        CMO *cmop = deal.cmop;
        char err[256] = "";
        int errpos = 0;
        cmop->cmo_cmoenvp->cmoenv_exprp = pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &cmop->cmo_sys);
        cm_init_cmosymbl(cmop);
        cmop->cmo_cdi_dir = norvasys_cpymalloc(cdi_dir, &cmop->cmo_sys, nullptr);
        memset(&tranche_a, 0, sizeof tranche_a);
        strcpy(tranche_a.t_name, "A");
        tranche_a.t_trancheno = 1;
        cmop->cmo_first_trp = &tranche_a;
    }
    ~DefineDeal() { testsupport::free_group_table(deal.cmop); }

    // Reads "DEFINE ..." (the word DEFINE and the blank are skipped) under
    // a trap; the jump code.
    int define(const std::string &record)
    {
        deal.set_record(record);
        deal.cmop->cmo_pars_status.cmo_pars_cursorp += strlen("DEFINE ");
        return deal.trapped([&] { cm_pars_define(deal.cmop); });
    }

    int slot(const char *name) const
    {
        for (int i = 0; i < deal.cmop->cmo_n_definevars; i++)
            if (const char *n = cm_show_varname(deal.cmop, i); n && strcmp(n, name) == 0) return i;
        return -1;
    }
    SYMVAR_INFO *var(const char *name) const { return cm_symvar_entry(deal.cmop, slot(name)); }
    DEFINEVAR *record(const char *name) const
    {
        SYMVAR_INFO *ep = var(name);
        return ep ? ep->symvar_definevarp : nullptr;
    }

    testsupport::OneRecordDeal deal;
    TRANCHE tranche_a;
};

#endif
