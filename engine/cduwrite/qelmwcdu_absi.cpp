/*
** The ABS summary information blocks of an update file. Item types came
** with successive library versions and a reader rejects names it does not
** know, so the items are sorted into one block per version, each guarded
** so that only a reader of that version or later reads it. A built-in item
** goes to the block of the last version that lists its type; a deal-defined
** type (above the last built-in one) to the "3.4D" block; a type no version
** lists to the unguarded base block.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "sys/commutil_num.h"
#include "sys/commutil_str.h"

namespace {

// Writes a deal's summary items in one pass of the item list per block; the call for block 0
// writes its own block and then calls itself for each later one. In a pass, eligible picks the
// items through cm_absi_support, which reads two tables paired by block number: the version names
// and the type lists. Each chosen item becomes one piece of text made of its name, an optional
// footnote, its entity and its value. All output goes through the WCDU_STATE, whose line buffer is
// also lent to the hook that may supply a prefix for a group's items.
enum { FOREX_PAIRS_CODE = 142, LAST_BUILTIN_TYPE = 342, PRINC_PHASE_TYPE = 72, RECORD_ITEMS = 51, HOOK_PREFIX_SIZE = 120 };

// These values of absi_trancheno_type decide how absi_entity is read: as a list number, as a
// vector index, or, for hedge legs and claim buckets, as two numbers packed into one.
enum {
    KIND_TRANCHE = 0, KIND_GROUP, KIND_CREDIT, KIND_CLASS, KIND_SYMVAR, KIND_TRIGGER, KIND_INDEX,
    KIND_HEDGELEG, KIND_FOREX, KIND_EXPENSE, KIND_HEDGE, KIND_CLAIMBUCKET
};

// Each list must end in -1, because the scan stops only at a negative number. l0 is never scanned,
// since block 0 takes what no later block claims. l5 and l23 are empty but hold their places, so
// that the lists stay in step with the version names.
const int l0[] = {-1};
const int l1[] = {205, 206, 207, -1};
const int l2[] = {208, -1};
const int l3[] = {210, 211, -1};
const int l4[] = {43, 44, 46, 47, 48, -1};
const int l5[] = {-1};
const int l6[] = {219, 220, 221, 222, 223, 224, 225, -1};
const int l7[] = {226, 68, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, -1};
const int l8[] = {45, -1};
const int l9[] = {238, 239, 240, 241, 242, 243, 244, 245, -1};
const int l10[] = {246, 247, 248, 249, 250, 251, 252, 253, 254, 255, 256, 257, -1};
const int l11[] = {258, 259, 261, 262, 263, 184, 260, -1};
const int l12[] = {264, 265, 266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279, 280, -1};
const int l13[] = {292, 293, 294, 295, 296, -1};
const int l14[] = {209, 212, -1};
const int l15[] = {289, 290, 291, 297, 298, 299, 300, 301, -1};
const int l16[] = {307, 308, 309, 310, 311, -1};
const int l17[] = {312, 313, 314, 315, 316, 317, 318, 319, 320, 321, -1};
const int l18[] = {324, 325, 326, -1};
const int l19[] = {328, -1};
const int l20[] = {329, 330, 331, 332, 333, 334, 335, 336, 337, 338, -1};
const int l21[] = {339, 340, 341, -1};
const int l22[] = {342, -1};
const int l23[] = {-1};
const int l24[] = {283, 284, 285, 286, 287, 288, -1};

// An item's absi_footnote_method is a position in its type's list, so the order of the words is
// data: method 1 is DIRECT in cpr_notes but NEWDEF in cdr_notes. The closing nullptr ends the
// search in word_at.
const char *const cpr_notes[] = {"COLLAT", "DIRECT", "UNSCHED_PRIN", "PRIN_COLLECTIONS", nullptr};
const char *const cdr_notes[] = {"LIQ", "NEWDEF", "DIRECT", nullptr};
const char *const prin_liq_notes[] = {"DIRECT", "RECOV_LOSS_CALC", nullptr};
const char *const prin_loss_notes[] = {"DIRECT", "DIRECT_PCT", "ACCUM_LOSS_DIFF", nullptr};
const char *const accum_loss_notes[] = {"DIRECT", "DIRECT_PCT", "LOSS_ROLL", nullptr};
const char *const prin_recov_notes[] = {"DIRECT", "ACCUM_RECOV_DIFF", nullptr};
const char *const severity_notes[] = {"DIRECT", "LOSS_LIQ_CALC", nullptr};
const char *const crr_notes[] = {"DIRECT", "CPR_CDR_DIFF", nullptr};
const char *const prin_recov_accum_notes[] = {"DIRECT", "RECOV_ROLL", nullptr};
const char *const prin_liq_accum_notes[] = {"DIRECT", "LIQ_ROLL", nullptr};
const char *const prin_default_new_notes[] = {"DIRECT", "ACCUM_DEF_DIFF", nullptr};

const char *const princphase_names[] = {"REVOLVE", "ACCUM", "AMORT"};

/* The guard format and the word list of an item type's footnote, or NULL. */
const char *footnote_guard(int type, const char *const **words)
{
    // Each text is itself a printf format: the word is padded to 5 characters and cut at 35, so
    // LIQ goes out with two blanks after it. The version is the one the footnote needs, which can
    // be later than the version guarding the item's block.
    const char *const v33e = " {#VERCOMP}{3.3e}{%-5.35s}{} ";
    const char *const v33f = " {#VERCOMP}{3.3f}{%-5.35s}{} ";
    const char *const v33g = " {#VERCOMP}{3.3g}{%-5.35s}{} ";
    const char *const v33i = " {#VERCOMP}{3.3i}{%-5.35s}{} ";
    const char *const v34b = " {#VERCOMP}{3.4b}{%-5.35s}{} ";
    switch (type) {
    case 34: *words = cpr_notes; return v33e;
    case 33: case 61: *words = cdr_notes; return v33f;
    case 62: *words = cpr_notes; return v33f;
    case 247: *words = cdr_notes; return v33g;
    case 67: *words = cpr_notes; return v33g;
    case 87: *words = prin_liq_notes; return v33i;
    case 256: *words = prin_loss_notes; return v33i;
    case 4: *words = accum_loss_notes; return v33i;
    case 89: *words = prin_recov_notes; return v33i;
    case 236: case 237: case 250: *words = severity_notes; return v33i;
    case 35: case 63: case 253: *words = crr_notes; return v33i;
    case 291: *words = prin_recov_accum_notes; return v33i;
    case 219: *words = prin_liq_accum_notes; return v33i;
    case 307: *words = prin_default_new_notes; return v34b;
    default: return nullptr;
    }
}

const char *word_at(const char *const *words, int i)
{
    // Walking from the start instead of indexing makes a position past the end of the list give
    // NULL, and the item then goes out without a footnote.
    for (int k = 0; words[k]; k++)
        if (k == i) return words[k];
    return nullptr;
}

std::string quoted(const char *name) { return std::string("\"") + cm_longname(name ? name : "") + "\" "; }

HEDGE *hedge_by_no(CMO *cmop, int n)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        if (hp->hedge_no == n) return hp;
    return nullptr;
}

HEDGE_LEG *leg_by_no(HEDGE *hp, int n)
{
    // A NULL hedge counts as one without legs, so the caller can pass on a failed hedge lookup and
    // test only the leg.
    for (HEDGE_LEG *lp = hp ? hp->hedge_legs : nullptr; lp; lp = lp->hleg_next)
        if (lp->hleg_no == n) return lp;
    return nullptr;
}

CREDIT_ENHANCEMENT *credit_by_no(CMO *cmop, int n)
{
    return n >= 0 && n < cmop->cmo_ncredits && cmop->cmo_vcredp ? cmop->cmo_vcredp[n] : nullptr;
}

[[noreturn]] void bad_kind(CMO *cmop, int kind)
{
    const std::string k = " " + std::to_string(kind);
    // The deal's own error exit comes first; the second call keeps the noreturn promise should the
    // first one come back.
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_WRITE_CDU_ABS_SUMMARY_INFO: bad trnotype", k.c_str(), "");
    cm_dead_errdie("QELM_WRITE_CDU_ABS_SUMMARY_INFO: bad trnotype");
}

/* The currency pair numbered n among the deal's pairs, named as the deal
** names it: its second currency's code, "_", its first's. Nothing when the
** pair is not listed or the request fails. */
std::string forex_text(WCDU_STATE *ws, int n)
{
    QELM *qelmp = ws->ws_qelmp;
    if (QELM_ADDL_INFO *infop = qelmp->qelm_addl_infop) {
        addlinfo_reset_retvals(qelmp, infop, nullptr);
        infop->inpval_int = 0;
    }
    if (qelm_addl_info(qelmp, FOREX_PAIRS_CODE, 0) != 0 || !qelmp->qelm_addl_infop) return "";
    // The record is fetched from the handle again, because it may have been absent before the
    // request.
    const QELM_ADDL_INFO *infop = qelmp->qelm_addl_infop;
    for (int i = 0; infop->retval_vptr && i < infop->retval_int; i++) {
        const auto *fp = static_cast<const FOREX_DATA *>(infop->retval_vptr[i]);
        if (!fp || fp->forex_serial != n || !fp->forex_fromp || !fp->forex_top) continue;
        const char *first = fp->forex_fromp->currency_code, *second = fp->forex_top->currency_code;
        return std::string("\"") + (second ? second : "") + "_" + (first ? first : "") + "\" ";
    }
    return "";
}

/* The entity text of an item ("" for none). */
std::string entity_text(WCDU_STATE *ws, const ABS_SUMMARY_INFO *ap)
{
    CMO *cmop = ws->ws_cmop;
    QELM *qelmp = ws->ws_qelmp;
    const int n = ap->absi_entity;
    // A negative number means no entity and is settled before the kind is looked at, so such an
    // item never reaches bad_kind.
    if (n < 0) return "";
    switch (ap->absi_trancheno_type) {
    case KIND_TRANCHE:
        // The number equal to qelm_ntranches is accepted, so the name vector needs one entry more
        // than that count.
        if (n > qelmp->qelm_ntranches || !qelmp->qelm_vtr_name) return "";
        return quoted(qelmp->qelm_vtr_name[n]);
    case KIND_GROUP:
        if (n <= 0) return "";
        return std::string(cm_entity_name(cmop, CMO_ENTITY_GROUP, n)) + " ";
    case KIND_CREDIT: {
        CREDIT_ENHANCEMENT *cp = credit_by_no(cmop, n);
        return cp ? quoted(cp->cred_name) : "";
    }
    case KIND_CLASS:
        if (n >= cmop->cmo_vclasses_n || !cmop->cmo_vclasses || !cmop->cmo_vclasses[n]) return "";
        return quoted(cmop->cmo_vclasses[n]->class_name);
    case KIND_SYMVAR:
        return "";
    case KIND_TRIGGER: {
        TRIGGER *tp = cm_trigno_p(cmop, n);
        return tp ? quoted(tp->trig_name) : "";
    }
    case KIND_HEDGE: {
        HEDGE *hp = hedge_by_no(cmop, n);
        return hp ? quoted(hp->hedge_name) : "";
    }
    case KIND_HEDGELEG: {
        // The hedge is the remainder by 1000 and the leg the quotient: 2003 is leg 2 of hedge 3.
        HEDGE *hp = hedge_by_no(cmop, n % 1000);
        HEDGE_LEG *lp = leg_by_no(hp, n / 1000);
        if (!lp) return "";
        return std::string("\"") + cm_longname(hp->hedge_name) + "," + cm_longname(lp->hleg_name) + "\" ";
    }
    case KIND_CLAIMBUCKET: {
        // The credit is the remainder by 384 and the bucket index the quotient: 1157 = 3 * 384 + 5
        // is bucket 3 of credit 5.
        CREDIT_ENHANCEMENT *cp = credit_by_no(cmop, n % 384);
        if (!cp) return "";
        for (CLAIM_BUCKET *bp = (CLAIM_BUCKET *)cp->cred_claim_buckets; bp; bp = bp->cbt_next)
            if (bp->cbt_index == n / 384)
                return std::string("\"") + cm_longname(cp->cred_name) + "," + cm_longname(bp->cbt_name) + "\" ";
        return "";
    }
    case KIND_FOREX:
        return forex_text(ws, n);
    default:
        bad_kind(cmop, ap->absi_trancheno_type);
    }
}

std::string value_text(const ABS_SUMMARY_INFO *ap)
{
    if (ap->absi_type == PRINC_PHASE_TYPE) {
        // The phase may be stored as an integer or as a double; a double is cut towards zero, so
        // 1.0 gives ACCUM. Outside 0 to 2 no value is written.
        const int i = ap->absi_value_is_int ? ap->absi_value.i : (int)ap->absi_value.d;
        return i >= 0 && i < 3 ? princphase_names[i] : "";
    }
    // The largest double takes 309 digits before the point under %f, so 400 bytes hold every value
    // with its sign and six decimals.
    char buf[400];
    snprintf(buf, sizeof buf, "%f", ap->absi_value.d);
    trim_float_decimals(buf, 0);
    return buf;
}

bool eligible(const ABS_SUMMARY_INFO *ap, int block, int advanced)
{
    return ap->absi_has_value && !ap->absi_need_xtf && !(advanced > 0 && ap->absi_writer_flag) &&
           cm_absi_support(ap, block, absi_cmover_list, absi_cmover_str);
}

} // namespace

// The position here is the block number and must match absi_cmover_list. The order also decides
// which block is the last to list a type, so a new version needs its entry at the same place in
// both tables.
const char *const absi_cmover_str[ABSI_N_BLOCKS] = {
    "3.0F",  "3.0G1", "3.1B1", "3.1B2", "3.1B", "3.1D2", "3.2B1", "3.2B2", "3.2C2", "3.2D", "3.2G", "3.3A", "3.3B",
    "3.3D1", "3.3D",  "3.3E",  "3.3F",  "3.3G", "3.3I",  "3.4",   "3.4A",  "3.4B",  "3.4C", "3.4D", "VODOZIZ1"};
const int *const absi_cmover_list[ABSI_N_BLOCKS] = {l0,  l1,  l2,  l3,  l4,  l5,  l6,  l7,  l8,  l9,  l10, l11, l12,
                                                     l13, l14, l15, l16, l17, l18, l19, l20, l21, l22, l23, l24};

int cm_absi_support(const ABS_SUMMARY_INFO *ap, int block, const int *const *lists, const char *const *versions)
{
    // This branch returns without the test of later blocks below, so it relies on 3.4D being the
    // highest version in the table. The strstr test keeps these types out of the last block, whose
    // name is not a version. A new built-in type must raise LAST_BUILTIN_TYPE, or it is taken for
    // a deal-defined one.
    if (ap->absi_type > LAST_BUILTIN_TYPE)
        return norvasys_version_cmp(versions[block], "3.4D") >= 0 && !strstr(versions[block], "VODOZIZ");
    if (block > 0) {
        bool listed = false;
        for (const int *t = lists[block]; *t >= 0; t++)
            if (*t == ap->absi_type) listed = true;
        if (!listed) return 0;
    }
    // A later block that takes the type wins. Type 205 is listed for block 1, so block 0 refuses
    // it; type 327 is in no list, so block 0 keeps it.
    for (int later = block + 1; later < ABSI_N_BLOCKS; later++)
        if (cm_absi_support(ap, later, lists, versions)) return 0;
    return 1;
}

// Meant to be entered with block 0. An advanced number above 0 is added to each record's keyword,
// as in " ADVANCED 2", and leaves out the items that have absi_writer_flag set.
void qelm_write_cdu_abs_summary_info(WCDU_STATE *ws, int block, int advanced)
{
    QELM *qelmp = ws->ws_qelmp;
    CMO *cmop = ws->ws_cmop;
    if (qelmp->qelm_months_ahead > 0) return;
    ABS_SUMMARY_INFO *first = cmop->cmo_abs_summary_info;
    bool any = false;
    // This first pass keeps a block without items from writing even its comment lines.
    for (ABS_SUMMARY_INFO *ap = first; ap && !any; ap = ap->absi_next) any = eligible(ap, block, advanced);
    if (any) {
        const std::string adv = advanced > 0 ? " ADVANCED " + std::to_string(advanced) : std::string();
        wcdu_puts(ws, "!\n");
        int count = 0;
        bool header = true;
        for (ABS_SUMMARY_INFO *ap = first; ap; ap = ap->absi_next) {
            if (!eligible(ap, block, advanced)) continue;
            std::string prefix;
            if (ap->absi_trancheno_type == KIND_GROUP && ap->absi_entity > 0) {
                const int g = ap->absi_entity;
                GROUP *gp = cm_groupp_or_die(cmop, g);
                const bool xrs = gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
                // Groups of these two pseudo kinds are written only when group_named_in_base is
                // set.
                if (xrs && !gp->group_named_in_base) continue;
                /* The hook gets the line buffer (empty text, the group
                ** number one byte on); only the first 118 characters it
                ** leaves count as its prefix. */
                char *buf = ws->ws_line;
                memset(buf, 0, 32);
                snprintf(buf + 1, 31, "%d", g);
                wcdu_hook(ws, "CONTEXSEN:", buf);
                if (buf[0]) prefix = std::string(buf, strnlen(buf, HOOK_PREFIX_SIZE - 2)) + " ";
                if (prefix.empty() && gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) prefix = "IFDEF #CMOVER_3.2F ";
                // A prefix guards one group's items, so the item needs a record of its own. The
                // flag stays set after a prefixed header, which makes the next item open a new
                // record too; only an unprefixed header is shared by the items after it.
                if (!prefix.empty()) header = true;
            }
            if (header) {
                if (count > 0) {
                    wcdu_puts(ws, "\n!\n");
                    count = 0;
                }
                if (block > 0) {
                    if (!strcmp(absi_cmover_str[block], "VODOZIZ1"))
                        wcdu_puts(ws, "!!For Norva severity calcs only\nIFDEF #_VODOZIZ _\nIFDEF #_FEATURE_\"QELMABSI_INTERNAL1\" ");
                    else
                        wcdu_printf(ws, "IFDEF #CMOVER_%s ", absi_cmover_str[block]);
                }
                if (!prefix.empty())
                    wcdu_puts(ws, prefix.c_str());
                else
                    header = false;
                wcdu_printf(ws, "ABS_SUMMARY_INFO%s", adv.c_str());
            }
            // A record holds at most 51 items: with 60 items under one header, the 52nd starts a
            // second record, which ends with 9.
            if (count >= RECORD_ITEMS) {
                wcdu_printf(ws, "\nABS_SUMMARY_INFO%s", adv.c_str());
                count = 1;
            } else {
                count++;
            }
            std::string piece;
            {
                char buf[64];
                // The piece starts by ending the line before it with " _", so the header and the
                // items are written without a line end of their own.
                snprintf(buf, sizeof buf, " _\n %-5.35s ", ap->absi_name ? ap->absi_name : "");
                piece = buf;
            }
            const char *const *words = nullptr;
            if (ap->absi_footnote_method >= 0) {
                const char *guard = footnote_guard(ap->absi_type, &words);
                const char *word = guard ? word_at(words, ap->absi_footnote_method) : nullptr;
                if (word) {
                    char buf[128];
                    snprintf(buf, sizeof buf, guard, word);
                    piece += buf;
                }
            }
            piece += entity_text(ws, ap);
            piece += value_text(ap);
            wcdu_puts(ws, piece.c_str());
        }
        wcdu_puts(ws, "\n!\n");
    }
    // This stands outside the test for items, so later blocks are written even when the base block
    // is empty. Only block 0 loops, which keeps the recursion one level deep.
    if (block == 0)
        for (int b = 1; b < ABSI_N_BLOCKS; b++) qelm_write_cdu_abs_summary_info(ws, b, advanced);
}
