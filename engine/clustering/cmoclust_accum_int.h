/*
** Internal steps of the cluster accumulation records, shared by
** cmoclust_accum.cpp (the driver), cmoclust_arm.cpp (ARM stage sums) and
** cmoclust_serv.cpp (servicing-record sums). Not part of the engine's
** named interface.
*/
#ifndef CMOCLUST_ACCUM_INT_H
#define CMOCLUST_ACCUM_INT_H

#include "engine/clustering/cmoclust_accum.h"

/* A zero-filled block of the deal's memory context (plain for NULL). */
void *cm_cluster_zalloc(CMO *cmop, int64_t size);
void cm_cluster_release(CMO *cmop, void *p, int64_t size);

/* ARM step of adding a pool that has stages: w its weight, hmbs_fee the
** HMBS servicing fee taken off margins, caps and floors (0 but for HMBS
** targets), first whether it is the cluster's first pool. */
void cm_cluster_accum_arm(CMO *cmop, POOL_INFO *pip, PCL *pclp, double w, double hmbs_fee, bool first);

/* ARM step of the conversion: b the ARM balance, b_sched the step-up
** balance, b_noindex the DUMMY-index balance (each 0 below 0.0005). */
void cm_cluster_waccum_arm(CMO *cmop, PCL *pclp, POOL_INFO *pip, double b, double b_sched, double b_noindex);

/* Releases the chained stage sum records and every record's rounding list. */
void cm_cluster_free_arm_sums(CMO *cmop, PCL *pclp);

/* Servicing step of adding a pool with a servicing record. */
void cmo_cluster_accum_pclp_piserv(CMO *cmop, POOL_INFO *pip, PCL *pclp, double w);

/* Releases the servicing sums and their companions. */
void cm_cluster_free_serv_sums(CMO *cmop, PCL *pclp);

/* Penalty step of adding a pool with a penalty record, and of the
** conversion; the release of the summed record. */
void cm_cluster_accum_ym(CMO *cmop, POOL_INFO *pip, PCL *pclp, double w);
void cm_cluster_waccum_ym(CMO *cmop, PCL *pclp, POOL_INFO *pip, double W);
void cm_cluster_free_ym_sums(CMO *cmop, PCL *pclp);

#endif
