/*
** IRR (code 95) and make-whole amount (code 130) records. A make-whole
** amount names its block, end date, the kind of cash flow it replaces and
** how it is discounted; its record is found or made by name through the
** payment-rule records. The IRR record needs the block copies and stages
** of the block records, which are not built yet: until they land it raises
** "IRR records: not yet supported".
*/
#include <string>

#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoutil.h"

const char *const cmo_mwa_cftype_list[] = {"????", "BULLET_PRINC", "LEVEL_PRINC", "BALANCE_SCHED", "PMT_SCHED",
                                           nullptr};
const char *const cmo_mwa_disc_type_list[] = {"????", "FLAT", "FWDCURVE", nullptr};

namespace {

// Callers in this file return, or have nothing left to do, after raising, so reading stops even if
// the raise comes back.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

enum { MWA_NAME_MAX = 20, SUBNAME_SIZE = 64 };

// Reads the kind of cash flow, and for the two schedule kinds also a quoted schedule name. Other
// kinds leave mwa_schedno untouched.
void read_cftype(CMO *cmop, MWA *mp)
{
    mp->mwa_cftype = pars_ith_name_from_list2(cmop, cmo_mwa_cftype_list, 0, 1, 2, 0);
    if (mp->mwa_cftype != MWA_CF_BALANCE_SCHED && mp->mwa_cftype != MWA_CF_PMT_SCHED) return;
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, mp->mwa_cftype == MWA_CF_BALANCE_SCHED ? "schedule name expeced after BALANCE_SCHED"
                                                           : "schedule name expeced after PAYMENT_SCHED");
        return;
    }
    mp->mwa_schedno = pars_schedno(cmop);
    // The schedule is checked against a type code chosen by the kind just read, so the two kinds
    // do not share one code.
    valid_schedtype(cmop, mp->mwa_schedno, mp->mwa_cftype == MWA_CF_BALANCE_SCHED ? 9150 : 9152);
}

// FLAT is followed by a rate; FWDCURVE by a parenthesised list in which INDEX and MARGIN may come
// in either order.
void read_disc_type(CMO *cmop, MWA *mp)
{
    static const char *const fwdcurve_keys[] = {"INDEX", "MARGIN", nullptr};
    mp->mwa_disc_type = pars_ith_name_from_list2(cmop, cmo_mwa_disc_type_list, 0, 1, 2, 0);
    if (mp->mwa_disc_type == MWA_DISC_FLAT) {
        cm_pars_exprdbl(cmop, &mp->mwa_disc_rate, 0);
    } else if (mp->mwa_disc_type == MWA_DISC_FWDCURVE) {
        pars_exact_char(cmop, '(');
        bool have_index = false;
        char subname[SUBNAME_SIZE] = "NONAME";
        // An empty "()" ends the loop at once: index and margin keep their values and no index is
        // marked as used.
        while (!pars_maybe_char(cmop, ')')) {
            // The case numbers are positions in fwdcurve_keys, so change both together. Any other
            // result leaves the function without marking an index.
            switch (pars_ith_name_from_list2(cmop, fwdcurve_keys, 0, 1, 2, -1)) {
            case 0:
                // Reset for each INDEX, so a repeated one starts from NONAME and not from the
                // subname read before it.
                snprintf(subname, sizeof subname, "%s", "NONAME");
                mp->mwa_indexno = cm_pars_index_force(cmop, subname, (int)sizeof subname);
                mp->mwa_subnameno = cmo_index_subname_to_no(cmop, mp->mwa_indexno, subname);
                have_index = true;
                break;
            case 1: cm_pars_exprdbl(cmop, &mp->mwa_margin, 0); break;
            default: return;
            }
        }
        // Done once after the list closes, so if INDEX is repeated only the last one is marked
        // here.
        if (have_index) cm_set_index_used2(cmop, mp->mwa_indexno, subname, nullptr, 1, 0, 0);
    }
}

// Reads the quoted name, an optional ON block, then keywords in any order. The record is found or
// made first and filled in place; checks that involve several keywords wait until the whole record
// is read.
void pars_make_whole_amt(CMO *cmop)
{
    static const char *const mwa_keyword_list[] = {"DESCRIPTION", "END_DATE", "CF_TYPE", "DISC_TYPE", "DISC_FREQ",
                                                   nullptr};
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, "MWA name expected");
        return;
    }
    char name[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, name, MWA_NAME_MAX, 0, "MWA name");
    int created = 0;
    MWA *mp = cm_name_mwap(cmop, name, 1, &created);
    if (!mp) return;
    // A name that already has a record raises, so a second definition cannot overwrite the first.
    if (!created) {
        fatal(cmop, cmopars_fmt("MAKE_WHOLE_AMT \"%s\" already defined", name));
        return;
    }
    if (pars_maybe_word(cmop, "ON")) {
        cm_pars_tmp_trname(cmop);
        const int blockno = trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 74);
        // Valid block numbers run from 1 to cmo_nblocks. The range is tested before the block is
        // fetched, and a result outside it is handed on as the error number.
        if (blockno < 1 || blockno > cmop->cmo_nblocks) {
            cm_block_errdieno(cmop, blockno);
            return;
        }
        BLOCK *bp = cmo_blockno_p(cmop, blockno);
        if (bp && bp->pb_notional_kind) {
            fatal(cmop, "MAKE_WHOLE_AMT on notional block not implemented");
            return;
        }
        mp->mwa_blockno = blockno;
    }
    // Remembers that DISC_FREQ appeared; both the FLAT check and the default after the loop depend
    // on it.
    bool freq_given = false;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, mwa_keyword_list, 0, 1, 2, -1)) {
        case 0:
            cm_pars_quoted_string(cmop, &mp->mwa_description, 1, 1, "parsing MAKE_WHOLE_AMT DESCRIPTION ", "");
            break;
        case 1: mp->mwa_end_date = pars_date_chk_errlevel(cmop, 0); break;
        case 2: read_cftype(cmop, mp); break;
        case 3: read_disc_type(cmop, mp); break;
        case 4:
            mp->mwa_disc_freq = pars_freq_mos(cmop, 0);
            freq_given = true;
            break;
        default: return;
        }
    }
    // 0 stands for "no END_DATE read".
    if (mp->mwa_end_date == 0) {
        fatal(cmop, "END_DATE missing");
        return;
    }
    // Tested after the loop because DISC_FREQ may come before DISC_TYPE.
    if (freq_given && mp->mwa_disc_type == MWA_DISC_FLAT) {
        fatal(cmop, "DISC_FREQ not allwed for DISC_TYPE FLAT");
        return;
    }
    // The default is set only after the FLAT check, and a frequency that was given is kept.
    if (!freq_given) mp->mwa_disc_freq = 1;
    // These three kinds need a block from ON, and mwa_blockno 0 means none was named. PMT_SCHED
    // may go without one.
    const int t = mp->mwa_cftype;
    if ((t == MWA_CF_BULLET_PRINC || t == MWA_CF_LEVEL_PRINC || t == MWA_CF_BALANCE_SCHED) && mp->mwa_blockno == 0)
        fatal(cmop, "block name missing");
}

} // namespace

void cm_pars_irr_record(CMO *cmop, int code)
{
    if (code == RT_MAKE_WHOLE_AMT) {
        pars_make_whole_amt(cmop);
        return;
    }
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "IRR records: not yet supported", "", "");
}
