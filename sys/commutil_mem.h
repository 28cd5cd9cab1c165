/*
** System block, memory and the error callback.
**
** Every module allocates, reallocates and frees through these routines and
** reports allocation and copy failures through one error path,
** norvasys_errdie. Each allocating routine takes an optional system block
** (error callback, its context, optional memory hook) and an optional plain
** error function.
**
** Ownership: a block returned here belongs to the caller, who frees it with
** norvasys_free and the same system block (or, for blocks made without a
** system block, with any free routine of this module).
*/
#ifndef NORVA_COMMUTIL_MEM_H
#define NORVA_COMMUTIL_MEM_H

#include <cstddef>
#include <cstdint>

/* A plain error function: owners pass one that does not return. */
typedef void (*NORVASYS_ERRFCN)(const char *msg);

/* Optional allocator of a system block. */
typedef struct NORVASYS_MEMHOOK {
    /* (hook context, old block, old size, new size, zero flag) -> block or NULL */
    void *(*norvasys_memhook_fcn)(void *ctx, void *oldp, int64_t old_size, int64_t new_size, int zero);
    void *norvasys_memhook_ctx;
} NORVASYS_MEMHOOK;

/* The system block. */
typedef struct NORVASYS {
    /* (callback context, message, error function); owners' callbacks do not return */
    void (*norvasys_errfcn)(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn);
    void *norvasys_errctx;
    NORVASYS_MEMHOOK *norvasys_memhookp;
} NORVASYS;

/* "ERROR: Not enough memory to run." -- never freed. */
extern const char *NORVA_OUT_OF_MEMORY_MSG;

/* ---- Error path ---- */
void norvasys_errdie(const char *msg, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* ---- Allocation ---- */
void *norvasys_sizemalloc_exact(int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void *norvasys_sizemalloc_raw(int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void *norvasys_realloc(void *p, int64_t old_size, int64_t new_size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void norvasys_free(void *p, int64_t size, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void nonnull_free(void *pp); /* pp: address of a pointer */
void norvasys_errmsg_free(char **msgpp, NORVASYS *sysp);

/* ---- Copies in new memory ---- */
char *norvasys_cpymalloc(const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
int64_t *norvasys_cpymalloc_datevect(int n, const int64_t *src, NORVASYS *sysp);
double *norvasys_cpymalloc_dblvect(int n, const double *src, NORVASYS *sysp);
int *norvasys_cpymalloc_intvect(int n, const int *src, NORVASYS *sysp);
char *norvasys_cpymalloc_charvect(int n, int width, const char *src, NORVASYS *sysp);

/* ---- Copies into a caller's growable buffer ---- */
char **norvasys_str_array_cpy_realloc(char **dst, char *const *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
void **norvasys_ptr_array_cpy_realloc(void **dst, void *const *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
double *norvasys_double_array_cpy_realloc(double *dst, const double *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
int64_t *norvasys_long_array_cpy_realloc(int64_t *dst, const int64_t *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
int *norvasys_int_array_cpy_realloc(int *dst, const int *src, int n, int *capp, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);
char *norvasys_cpy_realloc(char *dst, const char *src, int *sizep, NORVASYS *sysp, NORVASYS_ERRFCN errfcn);

/* ---- Debug allocator (self-contained) ---- */
int chk_mem_start(void);
void chk_mem_end(void);
int64_t chk_mem_stat(int index);
void *chk_malloc(int64_t size);
void chk_free(void *p);
void *chk_realloc(void *p, int64_t size);

/* ---- Inert entry points ---- */
int generic_getrc(int *rowp, int *colp);
void generic_clear(void);
void generic_initialize(void);
void generic_shutdown(void);
void generic_printc(int c);
void generic_print(const char *text);
char *generic_gets(char *buf, int n);
void generic_addstr(const char *text);
void generic_addstr_colors(const char *text, int fg, int bg);
void generic_refresh(void);
void generic_move(int row, int col);
void generic_setrc(int row, int col);
void jet_print_mode(int mode);
void norvasys_thread_trace(const char *text);
int norvasys_list_files(const char *dir, const char *pattern);

#endif
