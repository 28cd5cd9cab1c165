/*
** Fuzz target: the deal-language value and name readers on one record.
**
** The first input byte picks the deal's error-checking level, vintage and
** currency and conversion switches; the rest, up to the first line end, is
** the record (upper-cased, with its written-case copy). Every reader is run
** on a fresh copy of the record, under a trap of the deal: a syntax message
** is the expected outcome of most inputs. A crash, a leak, a sanitizer
** report, or a cursor left outside the record is a find.
**
** The deal holds tranches "A" (three blocks) and "B" (one block), so that
** block notation and rule arguments resolve. Readers run under the
** allocation cap of fuzz_bounds.h.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 999, -1, 11, 2};

struct Deal {
    CMO *cmop = nullptr;
    TRANCHE tr[2]{};
    BLOCK blk[4]{};
    BLOCK_REF ent[4]{};
    std::string record;

    explicit Deal(unsigned char flags, const std::string &text) : record(text)
    {
        cmop = fuzzdeal::new_deal(kLevels[flags & 7], (flags & 8) ? 1 : 0);
        auto *envp = (CMOENV *)norvasys_sizemalloc_exact(sizeof(CMOENV), &cmop->cmo_sys, nullptr);
        envp->cmoenv_xenvp = (XENV *)norvasys_sizemalloc_exact(sizeof(XENV), &cmop->cmo_sys, nullptr);
        envp->cmoenv_refcount = 1;
        cmop->cmo_cmoenvp = envp;
        cmop->cmo_accept_currency = (flags & 16) ? 1 : 0;
        cmop->cmo_convert_special_char_in_trname = (flags & 32) ? 1 : 0;
        cmop->cmo_category = (flags & 64) ? CMO_CATEGORY_WL : 0;
        /* Tranches A (blocks 1-3) and B (block 4). */
        for (int i = 0; i < 4; i++) {
            blk[i].pb_blockno = i + 1;
            ent[i].trblk_blockno = i + 1;
            ent[i].trblk_blkp = &blk[i];
            if (i < 2) ent[i].trblk_next = &ent[i + 1];
        }
        strcpy(tr[0].t_name, "A");
        tr[0].t_trancheno = 1;
        tr[0].t_nblocks = 3;
        tr[0].t_block_list = &ent[0];
        tr[0].t_next = &tr[1];
        strcpy(tr[1].t_name, "B");
        tr[1].t_trancheno = 2;
        tr[1].t_nblocks = 1;
        tr[1].t_block_list = &ent[3];
        cmop->cmo_first_trp = &tr[0];
    }
    ~Deal()
    {
        cmop->cmo_first_trp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }

    void reset()
    {
        fuzzdeal::load(cmop, record);
        cmop->cmo_errdie_trap_fcn = nullptr;
    }

    /* Runs fn on a fresh copy of the record; the cursor must stay inside it.
    ** A formula is rewritten in the record while it is read, which may make
    ** the record longer (an old index name becomes an INDEX call): the
    ** bound is the record as it stands, within the record buffer. */
    template <class F>
    void run(F fn)
    {
        reset();
        fuzzdeal::trapped(cmop, fn);
        PARS_STATUS *ps = &cmop->cmo_pars_status;
        const char *p = ps->cmo_pars_cursorp;
        const size_t len = strnlen(ps->cmo_pars_recbuf, CMO_MAX_RECLEN + 1);
        if (len > CMO_MAX_RECLEN || p < ps->cmo_pars_recbuf || p > ps->cmo_pars_recbuf + len) abort();
    }
};

void free_field(CMO *cmop, char *field) { cmo_free_embed_longname(cmop, field); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const std::string text = fuzzdeal::first_line(data, size, CMO_MAX_RECLEN);
    Deal deal(data[0], text);
    CMO *cmop = deal.cmop;

    deal.run([&] { pars_dbl(cmop); });
    deal.run([&] { old_pars_dbl(cmop); });
    deal.run([&] { pars_longint(cmop); });
    deal.run([&] { pars_dblna_collars(cmop); });
    deal.run([&] { pars_dbl_noneg(cmop); });
    deal.run([&] { pars_typint(cmop, 1); });
    deal.run([&] { pars_date_chk_errlevel(cmop, 0); });
    deal.run([&] { pars_date_chk_errlevel(cmop, 999); });
    deal.run([&] { pars_true_false(cmop); });
    deal.run([&] { pars_freq_mos(cmop, 1); });
    deal.run([&] { pars_agency(cmop); });
    deal.run([&] { cm_pars_currency(cmop); });
    deal.run([&] {
        char word[9];
        cm_pars_word(cmop, word, 8, 1);
    });
    deal.run([&] {
        char *s = pars_maybe_string(cmop);
        norvasys_free(s, 0, &cmop->cmo_sys, nullptr);
        s = pars_cpymalloc_str(cmop);
        norvasys_free(s, 0, &cmop->cmo_sys, nullptr);
    });
    deal.run([&] {
        char buf[21];
        pars_name_expand(cmop, buf, ',', 2, 20, "Label");
    });
    char field[CMO_NAME_FIELD_SIZE];
    for (int mode = 0; mode < 3; mode++) {
        deal.run([&] { cm_pars_item_name(cmop, field, 20, mode, "Tranche"); });
        free_field(cmop, field);
        deal.run([&] { cm_pars_item_name(cmop, field, 20, mode, field); });
        free_field(cmop, field);
    }
    deal.run([&] { cm_pars_trno(cmop); });
    deal.run([&] {
        cm_pars_Xtrname(cmop, field); /* the field borrows the temporary name's copy */
        char name[CMO_NAME_FIELD_SIZE];
        snprintf(name, sizeof name, "%s", field);
        trblkname_trno_blockno(cmop, name, -1);
        snprintf(name, sizeof name, "%s", field);
        trblkname_trno_blockno(cmop, name, 1);
    });
    /* A PAY part whose one argument is the record's first name. */
    PAY_RULE_ARG arg{};
    PAY_RULE_ARG *seg = &arg;
    PAY_RULE_PART part{};
    part.prp_kind = PAY_SEQUENTIAL;
    part.prp_nsegs = 1;
    part.prp_segs = &seg;
    arg.prap_trno = -1;
    deal.run([&] {
        cm_pars_pra_trname(cmop, &arg, "Tranche");
        expand_pra_trname(cmop, &part, PR_CHAIN_PAY);
    });
    for (PAY_RULE_ARG *a = arg.prap_next; a;) {
        PAY_RULE_ARG *next = a->prap_next;
        norvasys_free(a->prap_longname, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(a, sizeof *a, &cmop->cmo_sys, nullptr);
        a = next;
    }
    norvasys_free(arg.prap_longname, 0, &cmop->cmo_sys, nullptr);
    return 0;
}
