// A deal read from TRANCHE, base-file BLOCK and CLASS records held in
// memory, for the tests of those readers. Whatever the records make is
// released with the deal.
#ifndef TESTSUPPORT_RECORDS_DEAL_H
#define TESTSUPPORT_RECORDS_DEAL_H

#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"
#include "support/deal_text.h"

namespace testsupport {

struct RecordsDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    std::string text;
    explicit RecordsDeal(int category) { cmop->cmo_category = (unsigned char)category; }
    ~RecordsDeal() { cm_free_declared_tranches(cmop); }
    RecordsDeal(const RecordsDeal &) = delete;
    RecordsDeal &operator=(const RecordsDeal &) = delete;
    // Reads the records up to the first of another kind; the raise code (0 none).
    int load(const std::string &records)
    {
        text = records + "! END\n";
        start_memory_text(cmop, text.data(), text.size());
        return deal.trapped([&] {
            read_records(cmop, [&] {
                if (pars_maybe_word(cmop, "TRANCHE")) return cm_pars_tranche(cmop, nullptr), 1;
                if (pars_maybe_word(cmop, "BLOCK")) return cm_pars_block(cmop), 1;
                if (pars_maybe_word(cmop, "CLASS")) return pars_class(cmop), 2;
                return 0;
            });
        });
    }
    std::string msg() const { return deal.msg(); }
};

} // namespace testsupport

#endif
