/*
** Interface workers: the typical rule set of an information-only deal that
** carries no payment rules. Each paying class (no sub-classes, not pseudo)
** earns its coupon, and the collections are paid sequentially to its blocks;
** in a deal with collateral groups each group's share of the collections is
** paid to the blocks of that group. The text goes into the deal's
** AS_PAYRULE merge text, which the loader then reads as ordinary rules, and
** a debug copy is written to a file (options block setting, default
** "/temp/info_only_rules.txt"); a file that cannot be opened is ignored, and
** the file is never opened through a symbolic link.
*/
#include "engine/workers/cmoisubs_rules.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "sys/porttext_path.h"

namespace {

const char kRule[] = "------------\n";

bool paying_class(const CLASS *k) { return k->class_n_subclasses == 0 && k->class_pseudo_kind == 0; }

/* A block's group number; a block without GROUP counts as group 0. */
int group_of(const BLOCK *b) { return b->pb_groupno > 0 ? b->pb_groupno : 0; }

/* The deal's blocks in block-number order. */
std::vector<const BLOCK *> deal_blocks(const CMO *cmop)
{
    std::vector<const BLOCK *> v;
    for (const BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) v.push_back(b);
    std::stable_sort(v.begin(), v.end(), [](const BLOCK *a, const BLOCK *b) { return a->pb_blockno < b->pb_blockno; });
    return v;
}

bool class_has_group(const CLASS *k, int g)
{
    for (int i = 0; i < k->class_nblocks; i++)
        if (k->class_vblkp[i] && group_of(k->class_vblkp[i]) == g) return true;
    return false;
}

const char *debug_path(const CMO *cmop)
{
    const QELMMISC *miscp = cmop->cmo_qelmmiscp;
    if (miscp && miscp->qelmmisc_info_only_rules_fn && miscp->qelmmisc_info_only_rules_fn[0])
        return miscp->qelmmisc_info_only_rules_fn;
    return CM_INFO_ONLY_RULES_DEFAULT_FN;
}

void write_debug_copy(const CMO *cmop, const char *text)
{
    FILE *fp = locase_fopen_nofollow_w(debug_path(cmop));
    if (!fp) return;
    fputs(text, fp);
    fclose(fp);
}

} // namespace

void cm_build_pay_sequential(CMO *cmop, std::string &buf, const BLOCK *blkp, int *count)
{
    if (!blkp) {
        buf += ")\n";
        buf += kRule;
        return;
    }
    if (blkp->pb_notional_kind) return;
    if (*count > 0) buf += ',';
    buf += dbgname_from_blockno(cmop, blkp->pb_blockno);
    (*count)++;
}

void cm_build_pay_sequential_blocks(CMO *cmop, std::string &buf, const CLASS *classp, int groupno)
{
    buf += "pay:  SEQUENTIAL(";
    int count = 0;
    if (classp) {
        for (int i = 0; i < classp->class_nblocks; i++) {
            const BLOCK *b = classp->class_vblkp[i];
            if (b && group_of(b) == groupno) cm_build_pay_sequential(cmop, buf, b, &count);
        }
    } else {
        for (const BLOCK *b : deal_blocks(cmop)) cm_build_pay_sequential(cmop, buf, b, &count);
    }
    cm_build_pay_sequential(cmop, buf, nullptr, &count);
}

void cm_build_set_of_typical_rules(CMO *cmop)
{
    std::string buf = "\nCMO BLOCK PAYMENT RULES\n\n";
    buf += kRule;
    char line[512];
    for (const CLASS *k = cmop->cmo_first_classp; k; k = k->class_nextp) {
        if (!paying_class(k)) continue;
        snprintf(line, sizeof line, "pay:  COUPON(\"%s\")\n", cm_longname(k->class_name));
        buf += line;
        buf += kRule;
    }
    const int maxg = cmop->cmo_max_groupno;
    if (maxg != 0) {
        buf += "calculate:  #CollectFrac = COLLECTION / COLL_P\n";
        buf += kRule;
        const std::vector<const BLOCK *> blocks = deal_blocks(cmop);
        for (int g = 0; g <= maxg; g++) {
            const BLOCK *first = nullptr;
            for (const BLOCK *b : blocks)
                if (group_of(b) == g) {
                    first = b;
                    break;
                }
            if (!first) continue;
            if (g == 0) {
                snprintf(line, sizeof line, "Info-only deal has collateral groups, but %s not assigned a GROUP number",
                         dbgname_from_blockno(cmop, first->pb_blockno));
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, line, "", "");
                return;
            }
            snprintf(line, sizeof line, "calculate:  V1 = COLL_P(%d) * #CollectFrac\n", g);
            buf += line;
            buf += kRule;
            for (const CLASS *k = cmop->cmo_first_classp; k; k = k->class_nextp) {
                if (!paying_class(k) || !class_has_group(k, g)) continue;
                buf += "from: CASH_ACCOUNT( 100. )\n";
                buf += "calculate:  #CollectSave = COLLECTION\n";
                buf += "subject to: CEILING( V1 )\n";
                cm_build_pay_sequential_blocks(cmop, buf, k, g);
                buf += "calculate:  V1 = V1 - (#CollectSave - COLLECTION )\n";
                buf += kRule;
            }
        }
    } else {
        for (const CLASS *k = cmop->cmo_first_classp; k; k = k->class_nextp) {
            if (!paying_class(k)) continue;
            buf += "from: CASH_ACCOUNT( 100. )\n";
            cm_build_pay_sequential_blocks(cmop, buf, k, 0);
        }
    }
    if (!cmop->cmo_first_classp) cm_build_pay_sequential_blocks(cmop, buf, nullptr, 0);
    cm_addto_cmomerge(cmop, CMO_MERGE_AS_PAYRULE, buf.c_str());
    const MERGETEXT *mp = cmop->cmo_merge_textp[CMO_MERGE_AS_PAYRULE];
    write_debug_copy(cmop, mp && mp->mergetext_text ? mp->mergetext_text : buf.c_str());
}
