/*
** The library's own parse-control callbacks. A host installs one of them
** as the options block's altu_parse_control_fcn (a deal's SETTINGS
** "USE_OPTIMIZED_PARSING_RULES..." install qelm_use_optimized_parse_control_fcn
** themselves). While a deal is read they may switch it to deal mode 7, the
** pre-calculated weighted-average mode, which takes the collateral from the
** update file's pre-calculated WAVG pools instead of loan by loan.
**
** The callbacks act at stage 1 only and raise nothing. They read the
** handle as it stands at the call: the loader refreshes the asset type
** before each call; the deal mode, the deal kind and the topmost handle are
** the handle's own fields.
*/

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

namespace {

enum {
    PRECALC_WAVG_MODE = 7,
    ASSET_WL = 0,
    ASSET_HOMEEQUITY = 3,
    ASSET_MANUHOUSE = 4,
    ASSET_EQUIPMENT = 6,
    ASSET_STUDENTLOANS = 7,
    ASSET_CLN = 19,
    ASSET_CDO = 20,
    ASSET_REVERSEMORTGAGE = 28,
    OPT_PARSE_CHILDREN = 1, /* "USE_OPTIMIZED_PARSING_RULES", "..._IN_CHILD" */
    OPT_PARSE_THIS_DEAL = 2 /* "USE_OPTIMIZED_PARSING_RULES_THIS_DEAL" */
};

QELM *topmost(QELM *qelmp) { return qelmp->qelm_topmost_qelmp ? qelmp->qelm_topmost_qelmp : qelmp; }

unsigned parsing_flags(const QELM *qelmp) { return qelmp && qelmp->qelm_cmop ? qelmp->qelm_cmop->cmo_optimized_parsing : 0; }

/* The asset types and WL deal kinds that open faster from the
** pre-calculated weighted-average pools. */
int typical_rule(QELM *qelmp, int *ctrlp)
{
    if (!qelmp) return 0;
    const int asset = qelmp->qelm_asset_type;
    if (asset < 0 || asset > ASSET_REVERSEMORTGAGE) return 0;
    bool switch_mode = false;
    switch (asset) {
    case ASSET_HOMEEQUITY:
    case ASSET_MANUHOUSE:
    case ASSET_EQUIPMENT:
    case ASSET_STUDENTLOANS:
    case ASSET_REVERSEMORTGAGE: switch_mode = true; break;
    case ASSET_WL: {
        const int kind = qelmp->qelm_deal_kind;
        switch_mode = kind == 0 || kind == 1 || kind == 2 || kind == 8 || kind == 9 || kind == 10;
        break;
    }
    default: break;
    }
    if (!switch_mode) return 0;
    ctrlp[0] = PRECALC_WAVG_MODE;
    return 1;
}

/* The common steps; with_own_flag: the deal's own "..._THIS_DEAL" flag
** switches it; with_typical: a CLN or CDO reference deal applies the
** typical rule. */
int parse_control(QELM *qelmp, int stage, int *ctrlp, bool with_own_flag, bool with_typical)
{
    if (!qelmp || stage != 1 || qelmp->qelm_settle_mode == PRECALC_WAVG_MODE) return 0;
    QELM *top = topmost(qelmp);
    QELM *refp = ctrlp[2] == 0 ? top : qelmp;
    if (ctrlp[2] == 0 && qelmp != top && (parsing_flags(top) & OPT_PARSE_CHILDREN))
        return typical_rule(qelmp, ctrlp);
    if (with_own_flag && (parsing_flags(qelmp) & OPT_PARSE_THIS_DEAL)) {
        qelmp->qelm_cmop->cmo_deal_mode_before_ctrl = ctrlp[0];
        ctrlp[0] = PRECALC_WAVG_MODE;
        return 1;
    }
    if (with_typical && (refp->qelm_asset_type == ASSET_CLN || refp->qelm_asset_type == ASSET_CDO))
        return typical_rule(qelmp, ctrlp);
    return 0;
}

} // namespace

int qelm_default_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    (void)userp;
    return parse_control(qelmp, stage, ctrlp, true, false);
}

/* A function of its own, not an alias: the collateral reader recognises
** the hook the deal's SETTINGS installed by its address. */
int qelm_use_optimized_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    (void)userp;
    return parse_control(qelmp, stage, ctrlp, true, false);
}

int qelm_typical_parse_control_fcn(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    (void)userp;
    return parse_control(qelmp, stage, ctrlp, true, true);
}

int qelm_typical_parse_control_fcn2(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    (void)userp;
    return parse_control(qelmp, stage, ctrlp, false, true);
}

int qelm_typical_parse_control_common(QELM *qelmp, int stage, int *ctrlp, void *userp)
{
    (void)stage;
    (void)userp;
    return typical_rule(qelmp, ctrlp);
}
