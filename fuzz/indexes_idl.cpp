/*
** Fuzz target: the index catalogue from a fuzzed INDEXES.IDL in a
** temporary CDI directory, then index records of a deal.
**
** Input: one flag byte, then the INDEXES.IDL text up to a line "=DEAL",
** then at most 64 lines of deal text, one record a line: DEFINE INDEX,
** INITIAL INDEX and TAX_INDEX records, and any other line read as a coupon
** index reference (subname and lag slots; marked used). Flag bits 0-2 pick
** the error-checking level, bit 3 whether the deal accepts extended
** indexes, bit 4 whether graded reports are skipped (reading goes on) or
** raise, bit 5 add-if-missing for the references, bit 6 the update-file
** phase, bit 7 whether the records keep their case. After the records every
** INDEXES.IDL name is looked up and added, the whole table is added to the
** catalogue, and the missing-initial-index text is made.
**
** A malformed table or record is the expected outcome (a raise of the
** deal's jump type); a crash, a leak or a sanitizer report is a find.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"

namespace {

const int kLevels[8] = {-1, 0, 1, 10, 12, 20, 0, 12};

int skip_graded(CMO *, void *, int level, const char *) { return level > 0 ? 1 : 0; }

/* Puts one record into the reader, the cursor at its start. */
void put_record(CMO *cmop, const std::string &text, bool keep_case)
{
    std::string rec = text.substr(0, CMO_MAX_RECLEN - 1);
    fuzzdeal::load(cmop, rec);
    if (keep_case) memcpy(cmop->cmo_pars_status.cmo_pars_recbuf, rec.c_str(), rec.size() + 1);
}

bool starts(const std::string &s, const char *word) { return s.rfind(word, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string all(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cut = all.find("\n=DEAL\n");
    const std::string idl = all.substr(0, cut == std::string::npos ? all.size() : cut + 1);
    const std::string deal = cut == std::string::npos ? std::string() : all.substr(cut + 7);

    char dir[] = "/tmp/indexes_idl_XXXXXX";
    if (!mkdtemp(dir)) return 0;
    const std::string path = std::string(dir) + "/indexes.idl";
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(idl.data(), 1, idl.size(), fp);
        fclose(fp);
    }

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    fuzzdeal::trapped(cmop, [&] {
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
        cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    });
    if (!cmop->cmo_cmoenvp) {
        cm_free_pi_cmop(nullptr, &cmop);
        unlink(path.c_str());
        rmdir(dir);
        return 0;
    }
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_cdi_dir = norvasys_cpymalloc((std::string(dir) + "/").c_str(), &cmop->cmo_sys, nullptr);
    cmop->cmo_accept_extended_index_list = (flags & 8) ? 1 : 0;
    if (flags & 16) cmop->cmo_errdie_trap_fcn = skip_graded;
    if (flags & 64) cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    fuzzdeal::trapped(cmop, [&] { cm_alloc_cmo_vindex_info(cmop); });

    size_t at = 0;
    for (int n = 0; n < 64 && at < deal.size(); n++) {
        size_t end = deal.find('\n', at);
        if (end == std::string::npos) end = deal.size();
        const std::string line = deal.substr(at, end - at);
        at = end + 1;
        put_record(cmop, line, (flags & 128) != 0);
        fuzzdeal::trapped(cmop, [&] {
            PARS_STATUS *ps = &cmop->cmo_pars_status;
            if (starts(line, "DEFINE INDEX ")) {
                ps->cmo_pars_cursorp += 13;
                cm_pars_index_define(cmop);
            } else if (starts(line, "INITIAL INDEX ")) {
                ps->cmo_pars_cursorp += 14;
                cm_pars_initindex(cmop);
            } else if (starts(line, "TAX_INDEX ")) {
                ps->cmo_pars_cursorp += 10;
                cm_pars_taxindex(cmop);
            } else {
                char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
                int32_t lag = -999;
                const int no = cm_pars_index_force(cmop, subname, 1, (flags & 32) ? 1 : 0, &lag);
                cm_set_index_used2(cmop, no, subname, nullptr, INDEX_USE_COUPON, 0, nullptr);
            }
        });
    }

    fuzzdeal::trapped(cmop, [&] {
        cm_pars_indexes_idl_file_TS(nullptr, cmop);
        CMOENV *envp = cmop->cmo_cmoenvp;
        for (int i = 0; envp->cmoenv_index2_names && i < envp->cmoenv_n_index2; i++) {
            const char *name = static_cast<const char *>(envp->cmoenv_index2_names[i]);
            const int pos = cm_index_from_indexes_idl_file(cmop, name);
            if (pos != i && pos >= 0 && strcmp(static_cast<const char *>(envp->cmoenv_index2_names[pos]), name)) abort();
            if (pos >= 0) (void)cm_add_new_extended_index_if_needed(cmop, pos, name);
        }
        cm_add_indexes_idl_to_index_name_list(cmop, 0);
        char *text = cm_missed_init_indexes_msg(cmop);
        if (text) norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
    });
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
