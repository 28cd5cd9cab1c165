/*
** Fuzz target: a business centre's holiday file, read from a fuzzed record
** file, then used.
**
** Input: one flag byte, then the file text. Bit 0 reads the file through a
** deal (its reference-table directory and cache, as a standard centre is
** set up); clear, the file is read by its name alone, as the call
** interface's date utilities do. Bits 1-2 pick the deal's error-checking
** level (0, 1, 12, 20). With holidays loaded, dates are rolled to business
** days by each plain method and, through a deal, the centre is combined
** with itself into a defined centre.
**
** A malformed file is the expected outcome (a negative result, or a raise
** of the deal's jump type); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

const int kLevels[8] = {0, 1, 12, 20, 0, 1, 12, 20};

void roll_dates(BDCENTER *centrep)
{
    static const int64_t dates[] = {20240101, 20241225, 20250531, 19991231, 21000228};
    for (int method : {BDAY_FOLLOWING, BDAY_PRECEDING, BDAY_MFOLLOWING}) {
        BUSINESSDAY rule{};
        rule.bday_method = (signed char)method;
        rule.bday_bdcp = centrep;
        for (int64_t d : dates) (void)adjust_bday(d, &rule, centrep, -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    /* The deal opens its reference tables by lower-case path names: the
    ** directory's name is lower case too. */
    const std::string dirname = "/tmp/holidayfile_" + std::to_string(getpid());
    if (mkdir(dirname.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const char *dir = dirname.c_str();
    const std::string path = std::string(dir) + "/hol_fz.idl";
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
    if (flags & 1) {
        CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)((flags >> 1) & 3), false);
        cmop->cmo_cdi_dir = norvasys_cpymalloc(dir, &cmop->cmo_sys, nullptr);
        fuzzdeal::trapped(cmop, [&] {
            BDCENTER *centrep = cm_setup_bdcenter_TS(nullptr, cmop, "FZ", SETUP_BDCENTER_ALLOW_NEW);
            if (!centrep) return;
            roll_dates(centrep);
            BDCENTER *comps[] = {centrep, centrep, nullptr};
            BDCENTER *unionp = cm_define_bd_center_TS(nullptr, cmop, "FZFZ", comps);
            if (unionp) roll_dates(unionp);
        });
        cm_free_pi_cmop(nullptr, &cmop);
    } else {
        BDCENTER rec{};
        rec.bdcenter_hol_fname = norvasys_cpymalloc(path.c_str(), nullptr, nullptr);
        char msg[CMO_HOL_MSG_SIZE];
        if (cm_pars_hol_idl_file(nullptr, &rec, msg) == 0) roll_dates(&rec);
        norvasys_free(rec.bdcenter_holidays, 0, nullptr, nullptr);
        norvasys_free(rec.bdcenter_hol_fname, 0, nullptr, nullptr);
    }
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
