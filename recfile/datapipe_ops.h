/*
** Record files: whole-file operations, the amortisation-fraction utility
** and the contract of database drivers.
**
** The whole-file operations take an open source DATAPIPE and write new
** record files: a copy sorted on a field, the merge of two sorted files,
** a split by the value of an expression, a conversion into another format (which also writes the index data of
** secondary keys) and a clustering that collapses groups of similar
** records into one record each. Each returns
** 0 on success and 1 on failure, after the message went to the source's
** message callback. Every output is closed before the operation returns.
** The source is rewound and read from its start; except in merge its
** position is put back at the end. No operation writes to a file it
** reads: an output that names an input file is refused. An output written
** before a failure keeps what was written.
**
** Ownership: the sources stay the caller's; the operations open and close
** their outputs themselves.
**
** Database drivers: a host installs a DBCONN_FCN in dbconn_fcn_list at the
** index of its type in dbconn_dbtype_list ("NULL", "MYSQL", "ACCESS",
** "MYSQL51") before it opens a database name. The layer checks every table
** name, column name and select condition before a driver sees any SQL
** text built from them (see dp_dbconn_valid_ident and
** dp_dbconn_valid_select): a name that fails the check ends the open with
** a message, before the connect, so that no table whose name failed is
** ever dropped. Texts put into string literals have their quotes doubled
** (and, for the MySQL types, their backslashes). Operations:
**   1 connect (server, user, password, database from datapipe_dbconn);
**   2 disconnect (at close);
**   3 run dbconn_sql; flag 1: a failure is expected and must be ignored;
**     after a select, set dbconn_result to the row count (0 or less when
**     not known); the further argument is the handle, or for an insert a
**     pointer to the int64_t size of the text with its terminator;
**   4 describe the columns of the last select: the handle comes with an
**     empty field table with room for datapipe_fldfmts_cap fields; set
**     datapipe_n_fields and, per field, datafldfmt_sname (a text
**     allocated with norvasys_cpymalloc on &dpp->datapipe_sys, which the
**     handle then owns), datafldfmt_reptype (DP_REP_*), datafldfmt_length
**     and datafldfmt_decimals;
**   5 fetch row dbconn_cur of the last select (further argument: pointer
**     to the int64_t record length); dbconn_result 0 when a row came;
**   6 store column dbconn_cur of the fetched row as the value of that
**     field, with the checked setters (dp_set_*val).
** A driver runs as host code: no error of the layer jumps through it, and
** it must return.
*/
#ifndef DATAPIPE_OPS_H
#define DATAPIPE_OPS_H

#include "recfile/datapipe.h"

/* ---- Whole-file operations ---- */

/* Writes the source's records ordered by field sort_fldno (empty keys
** first, equal keys in file order) as raw bytes to out_fname, scrambled
** at their new positions when the source is keyed. A source with its
** format inside its data file gets that header, without trailing blanks
** and with "=SORT_FIELD <name>" before "=END"; a source with a format
** file of its own gives records only. */
int dp_sort_datafile(DATAPIPE *srcp, const char *out_fname, int sort_fldno);

/* Merges two sources sorted on the first one's sort field into out_fname,
** whose format is the first source's header (the first source must carry
** its format inside its data file). mode 0 keeps every record (equal keys:
** the first source's first); 1 keeps one record per key, the second
** source's winning; any other mode keeps one record per key, the first
** source's winning. Both sources are left at their end. */
int dp_merge_datafile(DATAPIPE *src1p, DATAPIPE *src2p, int mode, const char *out_fname);

/* Splits the source into files named "<out_base>.<value>" by the value of
** split_expr for each record: a text upper-cased, a number truncated to an
** integer. Each output has the source's header (the source must carry its
** format inside its data file). A value that would name a file outside
** out_base's directory (one holding '/', '\\' or "..") is refused, and so
** is a record without a value. */
int dp_split_datafile(DATAPIPE *srcp, const char *out_base, const char *split_expr);

/* Converts the source into out_fname with the format file out_fmt_fname,
** leaving out records shorter than the minimum record length and those
** for which skip_expr (or NULL) is above 0. When the output's format lists
** several =INDEX_FIELD fields, each record's first index field gets its
** index data "[r,o2,...]" (oj: the record of rank r by the j-th field).
** With =MAX_INSTNO, each instance of a record is written as a record of
** its own after it. */
int dp_convert_datafile(DATAPIPE *srcp, const char *out_fname, const char *out_fmt_fname, const char *skip_expr);

/* Clusters the source's records by the clustering columns of its format
** (CL_BY, CL_ACCUM, ...) and writes one record per cluster to out_fname
** (format file out_fmt_fname); with member_files, the members of cluster
** k (from 1) also go to "<out_fname>.<k>". */
int dp_cluster_datafile(DATAPIPE *srcp, const char *out_fname, const char *out_fmt_fname, int member_files);

/* ---- Amortisation fractions ---- */

/* Derives the amortisation fractions of the initial and of reinvested
** balances of a pool from the input's REINV_BAL and PRINC_PMT fields (one
** record per period) and its INIT_BAL and REINV_PER environment values,
** and writes each input record with INIT_AMORT_FRAC and REINV_AMORT_FRAC
** to out_fname (format file out_fmt_fname). Inputs the fractions cannot be
** solved for (a reinvestment period below 1, the balance to amortise or
** the last period's reinvestment 0) are refused before the output is
** opened. 0 done, 1 failure (message to the input's callback). */
int dp_util_calc_amort_frac(DATAPIPE *inp, const char *out_fname, const char *out_fmt_fname);

/* ---- Database names ---- */

/* 1 when text is a table or column name that may stand in SQL unquoted:
** one to three parts joined by '.', each 1 to 64 characters of ASCII
** letters, digits, '_' and '$', not beginning with a digit. */
int dp_dbconn_valid_ident(const char *text);

/* 1 when text may follow a select as its condition: no statement
** separator, comment, backslash or unbalanced quote outside its quoted
** literals. An empty or NULL text is valid. */
int dp_dbconn_valid_select(const char *text);

#endif
