// A one-record deal with a list of currencies merged into it, made by hand
// the way the deal reader makes them, and the exchange-rate table entry of a
// pair at hand: the common set-up of the tests of known rates and of the
// host's rate answer.
#pragma once

#include <initializer_list>
#include <utility>

#include "engine/api/qelm.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmo.h"
#include "engine/reftab/cmocurrency.h"
#include "support/deal_record.h"
#include "sys/commutil_mem.h"

namespace testsupport {

struct CurrencyDeal : OneRecordDeal {
    // The currencies (code, number) in list order; currency(i) is the i-th.
    CurrencyDeal(std::initializer_list<std::pair<const char *, int>> codes, int level)
        : OneRecordDeal("", level)
    {
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
        CURRENCY *list = nullptr, **tail = &list;
        for (const auto &[code, number] : codes) {
            CURRENCY *cp = make_currency(code, number);
            *tail = cp;
            tail = &cp->currency_next;
        }
        cmo_merge_currency_list(cmop, &list);
        handle.qelm_cmop = cmop;
    }
    ~CurrencyDeal() { cmop->cmo_assoc_qelmp = nullptr; }
    CurrencyDeal(const CurrencyDeal &) = delete;
    CurrencyDeal &operator=(const CurrencyDeal &) = delete;

    // One currency record, not yet in the deal's list.
    CURRENCY *make_currency(const char *code, int number) const
    {
        auto *cp = static_cast<CURRENCY *>(norvasys_sizemalloc_exact(sizeof(CURRENCY), &cmop->cmo_sys, nullptr));
        cp->currency_code = norvasys_cpymalloc(code, &cmop->cmo_sys, nullptr);
        cp->currency_number = number;
        return cp;
    }
    CURRENCY *currency(int i) const { return cm_currencyno_p(cmop, i, 1); }
    // The table's record for the pair, or null while the table or the entry
    // does not exist.
    FOREX_DATA *forex_entry(const CURRENCY *f, const CURRENCY *t) const
    {
        CMOENV *envp = cmop->cmo_cmoenvp;
        if (!envp->cmoenv_forex_table) return nullptr;
        return static_cast<FOREX_DATA *>(envp->cmoenv_forex_table[f->currency_no][t->currency_no]);
    }

    QELM handle{};
};

} // namespace testsupport
