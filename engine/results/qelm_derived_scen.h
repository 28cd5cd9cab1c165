/*
** Derived scenarios: a scenario of the deal's result store built as the
** fraction-weighted blend of scenarios already run
** (engine/results/qelm_derived_scen.cpp).
*/
#ifndef QELM_DERIVED_SCEN_H
#define QELM_DERIVED_SCEN_H

#include "engine/api/qelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameters of a derived scenario, the host's: n component scenarios
** with their numbers and weights (each above 0, together 1). */
typedef struct QELMDSP {
    int qelmdsp_n_comp_scenarios;
    int *qelmdsp_v_comp_ith_scenario;
    double *qelmdsp_v_comp_scenario_frac;
} QELMDSP;

/* Builds scenario ith_scenario of the result store as the weighted blend of
** the component scenarios, so that statistics and queries can be asked of
** it; the current scenario is kept. 0 done, 1 refused or failed (the
** message in the deal's error block). */
int qelm_create_derived_ith_scenario(QELM *qelmp, int ith_scenario, const QELMDSP *dspp);

#ifdef __cplusplus
}
#endif

#endif
