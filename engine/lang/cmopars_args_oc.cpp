/*
** Argument binding of the OC-structure functions OC_INFO and OC_CALC: the
** group whose OC structure is read (written as "group,"), the item, and a
** class of that structure given by its position in the structure's class
** list.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_args_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

const char *const cmo_ocinfo_types[] = {"CLASS_INIT_TARGPCT", "INIT_OCT", "FLOOR_OCT", "STEPDOWN_MONTH", nullptr};
const char *const cmo_occalc_types[] = {"STEPDOWN",         "STEPUP_TRIGGER",  "SPEC_OCT", "CUR_ENDOC",
                                        "CLASS_TARG_ALLOC", "CLASS_SEQ_ALLOC", nullptr};

namespace {

enum { OCINFO_CLASS_INIT_TARGPCT = 0, OCCALC_SPEC_OCT = 2, OCCALC_CLASS_TARG_ALLOC = 4, OCCALC_CLASS_SEQ_ALLOC = 5 };

/* The item keyword of list, then the class argument when the item takes one. */
int oc_item(CMO *cmop, const char *const *list, int mode, bool (*takes_class)(int), int *pos_out)
{
    char *kw = cmopars_skip_space(cmop);
    const int pos = cmoargs::quoted_keyword(cmop, list, true, mode, kw);
    if (pos < 0) return -1;
    cmoargs::replace_here(cmop, kw, pos);
    *pos_out = pos;
    if (!takes_class(pos)) return 0;
    pars_exact_char(cmop, ',');
    return cm_pars_args(cmop, 81, mode) < 0 ? -1 : 0;
}

bool ocinfo_takes_class(int pos) { return pos == OCINFO_CLASS_INIT_TARGPCT; }
bool occalc_takes_class(int pos) { return pos == OCCALC_CLASS_TARG_ALLOC || pos == OCCALC_CLASS_SEQ_ALLOC; }

/* OC_INFO (78) and OC_CALC (79): the group, the item and its class; the
** current OC structure is cleared afterwards, also when a part raises. In
** try mode an argument that does not fit leaves the text as it was,
** without the group written in front. */
int family_oc_fcn(CMO *cmop, int family, int mode, char *start)
{
    const std::string before = mode ? std::string() : std::string(start);
    int r = -1;
    int pos = -1;
    cm_run_trapped(
        cmop,
        [&] {
            if (cm_pars_args(cmop, 80, mode) < 0) return;
            r = oc_item(cmop, family == 78 ? cmo_ocinfo_types : cmo_occalc_types, mode,
                        family == 78 ? ocinfo_takes_class : occalc_takes_class, &pos);
        },
        [&] { cmop->cmo_cur_ocp = nullptr; });
    cmop->cmo_cur_ocp = nullptr;
    if (r < 0) {
        return mode ? cmoargs::miss(cmop, start) : cmoargs::put_back(cmop, start, before);
    }
    if (family == 79 && (pos == OCCALC_SPEC_OCT || pos == OCCALC_CLASS_SEQ_ALLOC)) return 30;
    return 0;
}

} // namespace

namespace cmoargs {

int family_oc_group(CMO *cmop, int mode, char *start)
{
    int groupno = 0;
    if (pars_maybe_word(cmop, "GROUP")) {
        groupno = cm_pars_group(cmop);
        pars_exact_char(cmop, ',');
    }
    GROUP *groupp = groupno >= 0 && groupno <= cmop->cmo_max_groupno && cmop->cmo_vgroupp
                        ? cmop->cmo_vgroupp[groupno]
                        : nullptr;
    if (!groupp) {
        cm_group_errdieno(cmop, groupno);
        return -1;
    }
    if (!groupp->group_oc_structure)
        return refuse(cmop, mode, start, cmopars_fmt("OC structure for group %d not defined", groupno));
    char text[32];
    const int len = snprintf(text, sizeof text, "%d,", groupno);
    cm_pars_replace_tknp(cmop, start, cmopars_cursor(cmop), text, len);
    cmopars_cursor(cmop) = start + len;
    cmop->cmo_cur_ocp = groupp->group_oc_structure;
    return 80;
}

int family_oc_class(CMO *cmop, int mode, char *start)
{
    const std::string name = quoted_name(cmop);
    CLASS *classp = get_class_classp_choice(cmop, name.c_str());
    if (!classp) return refuse(cmop, mode, start, cmopars_fmt("bad CLASS name %s", name.c_str()));
    const OC_STRUCTURE *ocp = cmop->cmo_cur_ocp;
    int at = -1;
    for (int i = 0; ocp && i < ocp->oc_nclasses; i++)
        if (ocp->oc_classes[i] == classp) {
            at = i;
            break;
        }
    if (at < 0)
        return refuse(cmop, mode, start,
                      cmopars_fmt("CLASS %s not part of OC structure for group %d", name.c_str(),
                                  ocp ? ocp->oc_groupno : -1));
    replace_here(cmop, start, at);
    return 81;
}

int family_oc(CMO *cmop, int family, int mode, char *start)
{
    switch (family) {
    case 80: return family_oc_group(cmop, mode, start);
    case 81: return family_oc_class(cmop, mode, start);
    default: return family_oc_fcn(cmop, family, mode, start);
    }
}

} // namespace cmoargs
