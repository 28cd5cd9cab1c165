/*
** The rate indexes a parent takes over from the child tranche that backs
** one of its pools: the child's subnames registered in the parent with
** their histories, the parent's names and fall-back from the child, and
** the index list of the pool's group.
*/
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/reftab/cmoidx.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* The use flag registered in the parent, from the child's use value u and
** the caller's flag f. */
int inherited_use(int u, int f)
{
    if (u == 4 || u == 16 || u == 20) return 16;
    if (u == 32 || u == 64 || u == 96) return 64;
    int r = f;
    if (u & (4 | 16)) r += 16;
    if (u & (32 | 64)) r += 64;
    return r;
}

bool stored_history(int use) { return (use & (8 | 16 | 64)) && !(use & (1 | 2 | 4)); }

char *copy_text(CMO *cmop, const char *s) { return s ? norvasys_cpymalloc(s, &cmop->cmo_sys, nullptr) : nullptr; }

void replace_text(CMO *cmop, char *&dst, const char *src)
{
    if (dst) norvasys_free(dst, 0, &cmop->cmo_sys, nullptr);
    dst = copy_text(cmop, src);
}

/* The child's monthly history merged into the parent's subname: the
** range covers both, and of two values for a month the larger is kept. */
void take_history(CMO *parentp, INDEX_HIST *ph, const INDEX_HIST *ch)
{
    cmo_merge_vectors_with_start_dates(parentp, &ph->cmih_vindexhist, &ph->cmih_max_nindexhist, &ph->cmih_start_date,
                                       &ph->cmih_end_date, ch->cmih_vindexhist, ch->cmih_max_nindexhist,
                                       ch->cmih_start_date, ch->cmih_end_date, 0);
}

bool has_resolved_subname(const INDEX_INFO *recp, const char *name)
{
    for (const INDEX_FCAST_SUBNAME *fp = recp->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
        if (!strcmp(fp->ifs_name, name)) return true;
    return false;
}

} // namespace

void inherit_daughters_indexes(CMO *parentp, int indexno, INDEX_INFO *, CMO *childp, INDEX_INFO *crec, int flag)
{
    const int use = inherited_use(crec->cmi_referenced_by_flag, flag);
    INDEX_INFO *prec = cm_deal_index_info(parentp, indexno);
    if (!prec) {
        cm_index_errdieno(parentp, indexno);
        return;
    }
    const bool parent_was_unused = prec->cmi_used == 0;
    for (const INDEX_HIST *ch = crec->cmi_subnamep; ch; ch = ch->cmih_next) {
        const char *name = ch->cmih_subname;
        prec = cm_deal_index_info(parentp, indexno);
        if (prec->cmi_n_subnames > 0 && prec->cmi_subnamep && (!name[0] || !strcmp(name, "NONAME")))
            name = prec->cmi_subnamep->cmih_subname;
        INDEX_HIST *ph = nullptr;
        cm_set_index_used2(parentp, indexno, name, nullptr, use, 0, &ph);
        if (ph && stored_history(ph->cmih_use) && ch->cmih_vindexhist && ch->cmih_max_nindexhist > 0)
            take_history(parentp, ph, ch);
    }
    /* In index mode 2 the parent takes each forecast-resolution subname of
    ** the child that it lacks: registered under "NONAME" with that name. */
    if (parentp->cmo_idx_mode == 2)
        for (const INDEX_FCAST_SUBNAME *fp = crec->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
            if (!has_resolved_subname(cm_deal_index_info(parentp, indexno), fp->ifs_name))
                cm_set_index_used2(parentp, indexno, CMO_SUBNAME_NONAME, fp->ifs_name, use, 0, nullptr);
    prec = cm_deal_index_info(parentp, indexno);
    prec->cmi_needs_history |= crec->cmi_needs_history;
    prec->cmi_inherited = 1;
    if (parent_was_unused && indexno <= 25) {
        replace_text(parentp, prec->cmi_name, crec->cmi_name);
        replace_text(parentp, prec->cmi_fullname, crec->cmi_fullname ? crec->cmi_fullname : crec->cmi_name);
    }
    if (crec->cmi_fallback) cm_inherit_unknown_initial_index(parentp, indexno);
    (void)childp;
}

void cm_link_child_indexes(CMO *parentp, POOL_INFO *pip, CMO *childp, TRANCHE *trp)
{
    GROUP *gp = parentp->cmo_vgroupp && pip->pi_groupno >= 0 && pip->pi_groupno <= parentp->cmo_max_groupno
                    ? parentp->cmo_vgroupp[pip->pi_groupno]
                    : nullptr;
    for (int i = 0; i < trp->t_n_index_deps; ++i) {
        const int no = trp->t_index_deps[i];
        if (no >= 0) {
            INDEX_INFO *crec = cm_deal_index_info(childp, no);
            if (!crec) {
                cm_index_errdieno(childp, no);
                return;
            }
            INDEX_INFO *prec = cm_deal_index_info(parentp, no);
            if (!prec) {
                cm_index_errdieno(parentp, no);
                return;
            }
            if (crec->cmi_used) inherit_daughters_indexes(parentp, no, prec, childp, crec, INDEX_USE_CHILD);
        }
        if (!gp) continue;
        const int32_t before = gp->group_n_indexnos;
        if (no < 0)
            cmo_check_zone_index_dependency(parentp, &gp->group_n_indexnos, &gp->group_v_indexnos);
        else
            cmo_add_int_to_vector(parentp, no, &gp->group_v_indexnos, &gp->group_n_indexnos, 4);
        if (gp->group_n_indexnos == before) continue;
        /* The parallel text list: the tranche's name for each new entry. */
        gp->group_v_index_texts = (char **)norvasys_realloc(gp->group_v_index_texts, (int64_t)before * (int64_t)sizeof(char *),
                                                            (int64_t)gp->group_n_indexnos * (int64_t)sizeof(char *),
                                                            &parentp->cmo_sys, nullptr);
        for (int32_t k = before; k < gp->group_n_indexnos; ++k) gp->group_v_index_texts[k] = copy_text(parentp, cm_longname(trp->t_name));
        gp->group_n_index_texts = gp->group_n_indexnos;
    }
}

void cm_free_group_index_list(CMO *cmop, GROUP *gp)
{
    for (int32_t k = 0; k < gp->group_n_index_texts; ++k)
        if (gp->group_v_index_texts[k]) norvasys_free(gp->group_v_index_texts[k], 0, &cmop->cmo_sys, nullptr);
    if (gp->group_v_index_texts) norvasys_free(gp->group_v_index_texts, 0, &cmop->cmo_sys, nullptr);
    if (gp->group_v_indexnos) norvasys_free(gp->group_v_indexnos, 0, &cmop->cmo_sys, nullptr);
    gp->group_v_index_texts = nullptr;
    gp->group_v_indexnos = nullptr;
    gp->group_n_index_texts = gp->group_n_indexnos = 0;
}
