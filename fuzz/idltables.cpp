/*
** Fuzz target: a reference table loaded from a fuzzed IDL file in a
** temporary CDI directory.
**
** Input: one flag byte, then the file text. Flag bits 0-2 pick the table
** (0 RAT_AGCY, 1 FOOTNOTE, 2 TRTYPES, 3 loanattr, 4 the IDL-field check on
** COUNTRY, 5 ABSSUMID, 6 the CDO data tables INDNAMES, RATINGS and TENANTS
** (one text for all three), 7 RAT_AGCY with a look-up); bits 3-4 the
** error-checking level (0, 1, 12, 20). For ABSSUMID, bit 7 is QA mode and
** bit 6 keeps value-less records (the applicability step runs). The loaded table is then used: agencies looked up,
** a footnote list built and freed, the type words walked, a pool's codes
** translated.
**
** A malformed table is the expected outcome (a raise of the deal's jump
** type); a crash, a leak or a sanitizer report is a find.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmoabsi.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/lang/cmodeclare.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "fuzz/fuzz_files.h"

namespace {

const int kLevels[8] = {0, 1, 12, 20, 0, 1, 12, 20};
const char *const kFiles[7] = {"rat_agcy.idl", "footnote.idl", "trtypes.idl", "loanattr.idl",
                               "country.idl",  "abssumid.idl", "indnames.idl"};
const char *const kCdoFiles[2] = {"ratings.idl", "tenants.idl"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const int table = (flags & 7) > 6 ? 0 : (flags & 7);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    char dir[] = "/tmp/idltables_XXXXXX";
    if (!mkdtemp(dir)) return 0;
    const std::string path = std::string(dir) + "/" + kFiles[table];
    fuzzfile::write_file(path, text);
    if (table == 6)
        for (const char *name : kCdoFiles) fuzzfile::write_file(std::string(dir) + "/" + name, text);

    CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)((flags >> 3) & 3), false);
    cmop->cmo_cdi_dir = norvasys_cpymalloc((std::string(dir) + "/").c_str(), &cmop->cmo_sys, nullptr);
    fuzzdeal::trapped(cmop, [&] {
        switch (table) {
        case 0: {
            cm_load_rating_agency_idl_info_TS(nullptr, cmop);
            int index = 0;
            cm_get_rating_agencyp_choice_TS(nullptr, cmop, "MD", &index, 0, nullptr, nullptr);
            cm_get_rating_agencyp_choice_TS(nullptr, cmop, "NEW", &index, (flags & 0x80) ? 1 : 0, "New", "RATING_NEW");
            cm_find_addl_rating_copname(nullptr, cmop, "IRATING_X", (flags & 0x40) ? 1 : 0);
            break;
        }
        case 1: {
            FOOTNOTE *list = nullptr;
            cm_add_footnote_from_idl_to_list(cmop, "COLLAT", &list);
            cm_add_footnote_from_idl_to_list(cmop, "CPR_CDR_DIFF", &list);
            cmo_free_footnote_list(cmop, &list);
            break;
        }
        case 2:
            if (cm_load_trtypes_idl(nullptr, cmop) == 0)
                for (char **wp = static_cast<char **>(cmop->cmo_cmoenvp->cmoenv_trtypesp); wp && *wp; wp++) (void)**wp;
            break;
        case 3: {
            auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
            pip->pi_agency = 10;
            cmop->cmo_mpip = pip;
            pip->pi_loanattrp = cm_alloc_loanattrp(cmop);
            snprintf(pip->pi_loanattrp->loanattr_codes[0], 6, "SF");
            snprintf(pip->pi_loanattrp->loanattr_codes[1], 6, "ABCDE");
            cmop->cmo_latest_cdu_date = 20240110;
            cmop->cmo_formulas_use_loanattr = (flags & 0x80) ? 1 : 0;
            cm_trans_loanattr_info(cmop);
            break;
        }
        case 5: {
            QELMMISC_ALTEROPT alto{};
            cm_setup_group(cmop, 0);
            cm_setup_group(cmop, 2);
            if (flags & 0x40) {
                alto.alto_keep_valueless_abs_summary_infos = 1;
                cmop->cmo_alteroptp = &alto;
                cm_alloc_v_absi_refs(cmop);
            }
            cm_run_trapped(
                cmop,
                [&] {
                    cm_load_abssumid_idl(nullptr, cmop, (flags & 0x80) ? 1 : 0);
                    (void)cm_abssumid_type(cmop, "1MO_CPR");
                    if (cmop->cmo_v_absi_refs) cm_build_abs_summary_info_list(cmop);
                },
                [&] { cmop->cmo_alteroptp = nullptr; });
            cmop->cmo_alteroptp = nullptr;
            break;
        }
        case 6: {
            /* One pool with a value of each kind, on its list and in the
            ** registry; tenant names asked for by flag bit 7. */
            QELMMISC_ALTERCOLLAT altc{};
            altc.altc_tenantname_info = (flags & 0x80) ? 1 : 0;
            cmop->cmo_altercollatp = &altc;
            auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
            cmop->cmo_mpip = pip;
            cm_run_trapped(
                cmop,
                [&] {
                    LOANDATA *ind = cmo_addto_pi_loandata_ext_list(cmop, pip, "INDUSTRY_MOODY");
                    ind->ld_value = 12;
                    ind->ld_isnum = 1;
                    LOANDATA *rat = cmo_addto_pi_loandata_ext_list(cmop, pip, "RATING_MOODY");
                    rat->ld_text = cm_store_loandata_text(cmop, "Aa2");
                    LOANDATA *ten = cmo_addto_pi_loandata_ext_list(cmop, pip, "TENANT_1");
                    ten->ld_text = cm_store_loandata_text(cmop, "Acme Corp|Unit 4");
                    cmo_derive_cdo_data(cmop, pip, 0, nullptr);
                },
                [&] { cmop->cmo_altercollatp = nullptr; });
            cmop->cmo_altercollatp = nullptr;
            break;
        }
        default: cmo_qa_with_idl_file(cmop, "COUNTRY", "COUNTRY_CODE", "US"); break;
        }
    });
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    for (const char *name : kCdoFiles) unlink((std::string(dir) + "/" + name).c_str());
    rmdir(dir);
    return 0;
}
