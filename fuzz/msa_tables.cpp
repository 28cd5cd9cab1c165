/*
** Fuzz target: the MSA code and zip-code tables loaded from fuzzed IDL
** files in a temporary CDI directory, then looked up.
**
** Input: one flag byte, then the text of msacode.idl, a zero byte and the
** text of zipcode.idl (no zero byte: both files get the same text). Flag
** bits 0-1 pick the error-checking level (0, 11, 12, 20). Each lookup mode
** is then asked for a few fixed zip codes and for the first line of the
** zip file, through cm_conv_zipcode_to_msa and qelm_zipcode_to_msa, and
** the value list of modes 2 and 3 is walked.
**
** A malformed table is the expected outcome (a raise of the deal's jump
** type); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_msa.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/query/qelm_names.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "fuzz/fuzz_files.h"

namespace {

const int kLevels[4] = {0, 11, 12, 20};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cut = text.find('\0');
    const std::string msa = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string zip = cut == std::string::npos ? text : text.substr(cut + 1);

    /* The deal opens its reference tables by lower-case path names: the
    ** directory's name is lower case too. */
    const std::string dirname = "/tmp/msatables_" + std::to_string(getpid());
    if (mkdir(dirname.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string msa_path = dirname + "/msacode.idl";
    const std::string zip_path = dirname + "/zipcode.idl";
    fuzzfile::write_file(msa_path, msa);
    fuzzfile::write_file(zip_path, zip);
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)(flags & 3), true);
    cmop->cmo_cdi_dir = norvasys_cpymalloc((dirname + "/").c_str(), &cmop->cmo_sys, nullptr);
    QELM handle;
    memset(&handle, 0, sizeof handle);
    handle.qelm_cmop = cmop;
    const std::string first_line = zip.substr(0, zip.find('\n'));
    fuzzdeal::trapped(cmop, [&] {
        cm_load_msa_codes(cmop);
        const char *zips[] = {"90210", "90210-1234", "1", "99999", "0", "100000", "31080", first_line.c_str()};
        for (const char *z : zips)
            for (int mode = -1; mode <= 4; mode++) {
                int number = 0;
                (void)cm_conv_zipcode_to_msa(&handle, z, mode, &number);
                for (LOANDATA *ldp = handle.qelm_zip_ldp; ldp; ldp = ldp->ld_next) {
                    double v = 0;
                    const char *t = nullptr;
                    (void)cm_get_loandata_val(cmop, ldp, 0, &v, &t);
                    if (t) (void)strlen(t);
                }
                char num[QELM_MSA_NUM_BUFSIZE];
                char region[QELM_REGION_ID_BUFSIZE];
                if (const char *desc = qelm_zipcode_to_msa(z, num, region, mode, &handle)) (void)strlen(desc);
                (void)qelm_format_region_id(region);
            }
    });
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(msa_path.c_str());
    unlink(zip_path.c_str());
    rmdir(dirname.c_str());
    return 0;
}
