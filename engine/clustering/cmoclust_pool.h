/*
** Cluster pools (engine/clustering/cmoclust_pool.cpp).
**
** The pieces that turn a cluster of like pools into the one pool that
** stands for it: the pool's name within its group and the aggregate
** amortisation schedule of its members.
**
** Ownership: the schedule is kept in the pool's cluster link record
** (PI_CLUSTER, picl_vsched with picl_nsched + 1 entries) and released with
** it (cm_free_pi_clusterp).
*/
#ifndef CMOCLUST_POOL_H
#define CMOCLUST_POOL_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* ---- Pools clustering leaves alone ---- */

/* 1 when the pool is kept out of clustering as it is: backed by a child
** deal, drawing while the deal's parameters never cluster draws, with
** balloon extensions, with penalty terms while the parameters never
** cluster them, with a VECTOR day count, loan phases, a servicing record
** that stands apart, has variable scheduled flows, day counts per stage,
** next-payment extensions or formulas that do not scale, months without
** amortisation given as a code, MIXED amortisation, a pseudo asset, a
** PNOTE tied to a tranche, or in a deal set CLUSTER_INDEPENDENT. */
int cm_cluster_set_aside(CMO *cmop, const struct POOL_INFO *pip);

/* ---- Naming ---- */

/* Names the pool "WA" + two digits of its group + the group's count of
** cluster pools so far, raised by one (counters: one per group number 0 to
** ngroups - 1; a group outside them is fatal). */
void cm_cluster_name_pool(CMO *cmop, struct POOL_INFO *pip, int32_t *counters, int32_t ngroups);

/* ---- Aggregate amortisation schedule ---- */

/* Builds the scheduled principal of the members kept in the pool's cluster
** link record, period 1 lying in month start_month (1-12) of start_year.
** A pool with a balloon takes the members' summed payment as its payment
** and keeps no schedule; otherwise the link keeps the schedule, the pool's
** remaining term becomes its length, its original term is raised to it,
** and a pool without amortisation becomes a regular one. A member that is
** itself a cluster pool without a schedule leaves the pool with none.
** Each member's pi_curbal is set to its balance. */
void cm_cluster_build_amort_sched(CMO *cmop, struct POOL_INFO *pip, int start_year, int start_month);

/* The monthly rate of period t (1 = the month of start_month, start_year)
** at the gross rate g (percent) for the day-count method (the methods of
** DAYCOUNT_*; any other counts 30 days of a 360-day year). February has 29
** days from the first January after the start on in years divisible by 4;
** the 28-day methods 5 and 6 never count 29. */
double cm_cluster_sched_period_rate(int method, double g, int start_year, int start_month, int t);

/* ---- Clustering a deal's pools ---- */

/* Replaces cmo_mpip by its clustered list under the deal's cluster
** parameters (cmo_clusterp; none counts as all zero): pools alike in every
** dimension become one weighted-average pool, then come the pools set aside,
** in their order. A gross-rate bound vector with one gross-rate group is
** refused (a serious error; the bounds are then ignored). */
void cm_cluster_pools(CMO *cmop);

/* ---- The optimal mega-pool (engine/clustering/cmoclust_mega.cpp) ---- */

/* Builds cmo_opt_mpip: the deal's pools clustered with the optimal
** parameters, keeping the cluster pools (with their aggregate schedules)
** and a copy of the record of every other pool, pools without a balance
** left out (the last is kept when the list would be empty). cmo_mpip
** comes back with the same pools in the same order, also when an error
** passes through. An existing list stands unless a group now takes part
** that did not when it was built. At the extended checking level the pools
** the entries stand for are counted against the deal's. */
void cm_make_opt_mpip(CMO *cmop);
/* Releases cmo_opt_mpip: its own pools whole, copies as records. */
void cm_free_opt_mpip(CMO *cmop);

/* ---- Building the cluster pools ---- */

/* Turns each run of clusterable pools (pools[starts[k]] up to
** pools[starts[k + 1]], k < nclusters) into one weighted-average pool and
** makes cmo_mpip the cluster pools in cluster order followed by the
** set-aside pools in their order. A deal read with one pool keeps a
** cluster of that pool alone. Members are kept under their cluster pool
** (cluster_with_details, cluster_with_amort_sched) or released. Every
** pool given is in cmo_mpip on entry; an error on the way leaves cmo_mpip
** and its links as they were and releases what was made. A weighted-
** average term above the longest pool's is clamped to it, and the first
** such clamp is raised afterwards as a serious error. */
void cm_cluster_make_pools(CMO *cmop, struct POOL_INFO *const *pools, const int32_t *starts, int32_t nclusters,
                           struct POOL_INFO *const *setaside, int32_t nsetaside);

/* Puts every asset that another asset of the pool list refers to before
** the first asset that refers to it; fatal when a referenced asset is not
** in the list or is not marked as referenced. */
void cm_cluster_order_asset_refs(CMO *cmop);

#endif
