/*
** Parse-file slots: a deal has one record reader, and tasks that must read
** another file with it (include files, look-ahead into update files,
** scripts, the parser interface) park the reader's position in one of ten
** slots and take it back afterwards. Parking moves the record buffer, the
** text buffer and the merge text into the slot; restoring moves them back.
*/
#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"

namespace {

PFILE *pfile_table(CMO *cmop)
{
    PFILE *&tablep = cmopars_pfiles(cmop);
    if (!tablep)
        tablep = (PFILE *)norvasys_sizemalloc_exact((int64_t)sizeof(PFILE) * CMO_MAX_PFILE_NUMBER,
                                                    cmopars_sysp(cmop), nullptr);
    return tablep;
}

/* The buffers that move between the reader and a slot. */
struct Buffers {
    char **recbufp;
    QBUFF **qbuffpp;
    char **merge_textp;
    char **textpp;
};

/* Moves the record buffer, the text buffer, the merge text and the text
** pointer from one holder to the other; what the receiver held is given
** back first, and the giver is left without them. */
void move_buffers(CMO *cmop, const Buffers &from, const Buffers &to)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (*to.recbufp) norvasys_free(*to.recbufp, 0, sysp, nullptr);
    *to.recbufp = *from.recbufp;
    *from.recbufp = nullptr;
    cm_free_qbuff(cmop, to.qbuffpp);
    *to.qbuffpp = *from.qbuffpp;
    *from.qbuffpp = nullptr;
    if (*to.merge_textp) norvasys_free(*to.merge_textp, 0, sysp, nullptr);
    *to.merge_textp = *from.merge_textp;
    *from.merge_textp = nullptr;
    *to.textpp = *from.textpp;
    *from.textpp = nullptr;
}

Buffers reader_buffers(PARS_STATUS *ps)
{
    return {&ps->cmo_pars_recbuf, &ps->cmo_pars_qbuffp, &ps->cmo_pars_merge_textp, &ps->cmo_pars_textp};
}

Buffers slot_buffers(PFILE *pfilep)
{
    return {&pfilep->pfile_recbuf, &pfilep->pfile_qbuffp, &pfilep->pfile_merge_text, &pfilep->pfile_textp};
}

} // namespace

int cm_get_open_pfile(CMO *cmop)
{
    PFILE *tablep = pfile_table(cmop);
    if (!tablep) return -1;
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
        if (tablep[i].pfile_state == PFILE_STATE_FREE) return i;
    return -1;
}

PFILE *cm_save_pars_status(CMO *cmop, PFILE *pfilep)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (!pfilep) {
        const int i = cm_get_open_pfile(cmop);
        if (i < 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_MAX_PFILE_NUMBER exceeded", "", "");
            return nullptr;
        }
        pfilep = &cmopars_pfiles(cmop)[i];
        pfilep->pfile_state = PFILE_STATE_SAVED;
        pfilep->pfile_fname = ps->cmo_pars_fname;
        pfilep->pfile_nfp = ps->cmo_pars_dealfp;
        pfilep->pfile_parser_datap = nullptr;
        pfilep->pfile_recbuf = nullptr;
        pfilep->pfile_qbuffp = nullptr;
        pfilep->pfile_merge_text = nullptr;
        pfilep->pfile_textp = nullptr;
    }
    pfilep->pfile_upcase = ps->cmo_pars_upcase;
    pfilep->pfile_source_kind = ps->cmo_pars_source_kind;
    pfilep->pfile_merge_state = ps->cmo_pars_merge_state;
    pfilep->pfile_hide_errmsgs = cm_cmoerrp(cmop)->cmoerr_hide_errmsgs;
    pfilep->pfile_pars_state = cmopars_ps(cmop)->cmo_pars_state;
    pfilep->pfile_lineno = ps->cmo_pars_lineno;
    pfilep->pfile_reccap = ps->cmo_pars_reccap;

    move_buffers(cmop, reader_buffers(ps), slot_buffers(pfilep));

    pfilep->pfile_pos = ps->cmo_pars_pos[CMO_POS_CUR];
    pfilep->pfile_fill = ps->cmo_pars_fill[CMO_POS_CUR];
    /* Saved while merge text is read, the base text's place must come back
    ** with it: the reader returns there when the merge text ends. */
    pfilep->pfile_base_pos = ps->cmo_pars_pos[CMO_POS_BASE];
    pfilep->pfile_base_fill = ps->cmo_pars_fill[CMO_POS_BASE];
    pfilep->pfile_recp = ps->cmo_pars_cursorp;
    return pfilep;
}

void cm_forget_parked_file(CMO *cmop, const NORVAFILE *nfp)
{
    PFILE *tablep = cmopars_pfiles(cmop);
    if (!tablep || !nfp) return;
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
        if (tablep[i].pfile_state == PFILE_STATE_SAVED && tablep[i].pfile_nfp == nfp) tablep[i].pfile_nfp = nullptr;
}

void cm_restore_pars_status(CMO *cmop, PFILE *pfilep, int release)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (!pfilep) return;
    ps->cmo_pars_upcase = (unsigned char)pfilep->pfile_upcase;
    ps->cmo_pars_lineno = pfilep->pfile_lineno;
    ps->cmo_pars_reccap = pfilep->pfile_reccap;

    move_buffers(cmop, slot_buffers(pfilep), reader_buffers(ps));
    ps->cmo_pars_fname = pfilep->pfile_fname;
    ps->cmo_pars_prepared_fname = pfilep->pfile_fname;
    ps->cmo_pars_dealfp = pfilep->pfile_nfp;
    ps->cmo_pars_parser_datap = pfilep->pfile_parser_datap;

    ps->cmo_pars_pos[CMO_POS_CUR] = pfilep->pfile_pos;
    ps->cmo_pars_fill[CMO_POS_CUR] = pfilep->pfile_fill;
    if (pfilep->pfile_merge_state == CMO_MERGE_READING) {
        ps->cmo_pars_pos[CMO_POS_BASE] = pfilep->pfile_base_pos;
        ps->cmo_pars_fill[CMO_POS_BASE] = pfilep->pfile_base_fill;
    }
    ps->cmo_pars_source_kind = (unsigned char)pfilep->pfile_source_kind;
    ps->cmo_pars_merge_state = (unsigned char)pfilep->pfile_merge_state;
    ps->cmo_pars_cursorp = pfilep->pfile_recp;
    cm_cmoerrp(cmop)->cmoerr_hide_errmsgs = pfilep->pfile_hide_errmsgs;
    cmopars_ps(cmop)->cmo_pars_state = (unsigned char)(pfilep->pfile_pars_state);

    if (release) {
        pfilep->pfile_fname = nullptr;
        pfilep->pfile_nfp = nullptr;
        pfilep->pfile_state = PFILE_STATE_FREE;
    }
}
