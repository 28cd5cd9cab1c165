/*
** The cluster link record of a pool (the pool's pi_clusterp): what a pool
** made for a cluster of pools keeps of them. The clustering
** (engine/clustering/cmoclust_accum.h) makes and releases it; the deal
** model reads its member pools (the pass-through children's handles, the
** loan-history pool names).
**
** Ownership: the record owns its member pools, its accumulation record and
** its schedule; the host's data is released through the host's destructor
** (cm_free_pi_clusterp).
*/
#ifndef CMOCOLLAT_CLUSTER_H
#define CMOCOLLAT_CLUSTER_H

#include <cstdint>

struct POOL_INFO;
struct PCL;

/* The host's destructor of a cluster's host data (cluster_user_free_fcn
** in this shape). */
typedef void (*PICL_USER_FREE_FCN)(void *userp);

/* What a pool made for a cluster keeps of it (the pool's pi_clusterp):
** its member pools, the host's data for the cluster, the accumulation
** record, the aggregate amortisation schedule, and for a deal-level
** average pool the averages over the deal's pools. */
typedef struct PI_CLUSTER {
    struct POOL_INFO *picl_mpip;  /* owned member pools, linked by pi_nextp */
    void *picl_userp;             /* the host's data; freed through picl_user_free_fcn */
    struct PCL *picl_pclp;        /* owned */
    int32_t picl_nsched;          /* the schedule's length: last period */
    double *picl_vsched;          /* owned, picl_nsched + 1 entries: entry i the scheduled principal of period i */
    double picl_coupon;
    double picl_servfee;
    int32_t picl_remterm;
    int32_t picl_no_prin;         /* 1: no pool of the cluster carried principal */
    PICL_USER_FREE_FCN picl_user_free_fcn;
    double picl_xrs_wac[11];      /* a group's weighted-average pool: per XRS band of the group, the gross
                                  ** rate weighted by the band's balance (engine/collatrun/cmowavg.cpp) */
} PI_CLUSTER;

#endif
