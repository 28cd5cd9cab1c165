/*
** Fuzz target: the map-legend, asset-information and rate-curve tables
** loaded from a fuzzed IDL file in a temporary CDI directory.
**
** Input: one flag byte, then the file text. Flag bits 0-1 pick the table
** (0 MAPLEGND, 1 ASSETINF, 2 and 3 RATECRV with the curve "C1"); bits 3-4
** the error-checking level (0, 1, 12, 20); bit 7 loads ASSETINF quietly.
** The loaded rows are then walked, and the curve's rate read at a term.
**
** A malformed table is the expected outcome (a raise of the deal's jump
** type); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "fuzz/fuzz_deal.h"

namespace {

const int kLevels[8] = {0, 1, 12, 20, 0, 1, 12, 20};
const char *const kFiles[3] = {"maplegnd.idl", "assetinf.idl", "ratecrv.idl"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const int table = (flags & 3) > 2 ? 2 : (flags & 3);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    /* The deal opens its reference tables by lower-case path names: the
    ** directory's name is lower case too. */
    const std::string dirname = "/tmp/legendtables_" + std::to_string(getpid());
    if (mkdir(dirname.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const char *dir = dirname.c_str();
    const std::string path = std::string(dir) + "/" + kFiles[table];
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)((flags >> 3) & 3), true);
    cmop->cmo_cdi_dir = norvasys_cpymalloc((std::string(dir) + "/").c_str(), &cmop->cmo_sys, nullptr);
    fuzzdeal::trapped(cmop, [&] {
        CMOENV *envp = cmop->cmo_cmoenvp;
        switch (table) {
        case 0: {
            cm_load_maplegnd_idl(nullptr, cmop);
            cm_load_maplegnd_idl(nullptr, cmop);
            const auto *rows = static_cast<const MAPLEGND_IDL *>(envp->cmoenv_maplegndp);
            for (int i = 0; rows && i < envp->cmoenv_n_maplegnd; i++)
                for (const char *t : {rows[i].maplegnd_comm_op, rows[i].maplegnd_raw_code,
                                      rows[i].maplegnd_map_legend, rows[i].maplegnd_description})
                    if (t) (void)*t;
            break;
        }
        case 1: {
            cm_load_assetinf_idl(nullptr, cmop, (flags & 0x80) ? 1 : 0);
            cm_load_assetinf_idl(nullptr, cmop, 1);
            const int row = cm_assetinf_row(nullptr, cmop, "LTV");
            if (row >= 0) (void)static_cast<const ASSETINF_IDL *>(envp->cmoenv_assetinf_p2)[row].assetinf_grp_calc;
            break;
        }
        default: {
            cm_alloc_cmo_vindex_info(cmop);
            cm_pars_setup_rate_curve(nullptr, cmop, "C1");
            int indexno = -1;
            (void)cmo_get_treas_rate(cmop, 1, 2, &indexno, 36.0);
            break;
        }
        }
    });
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
