/*
** Internal header of the system utilities: the seams through which tests
** reach the C library. Production never changes them.
*/
#ifndef NORVA_SYS_INTERNAL_H
#define NORVA_SYS_INTERNAL_H

#include <cstddef>

/* The C library allocator as the system allocator reaches it. */
typedef struct NORVASYS_CLIB {
    void *(*clib_malloc)(size_t size);
    void *(*clib_calloc)(size_t n, size_t size);
    void *(*clib_realloc)(void *p, size_t size);
    void (*clib_free)(void *p);
} NORVASYS_CLIB;

/* Replaces the allocator table (NULL puts the C library back); returns the
** previous table. */
const NORVASYS_CLIB *norvasys_set_clib(const NORVASYS_CLIB *tablep);

/* The table in force. */
const NORVASYS_CLIB *norvasys_clib(void);

/* 1 while the table in force is the C library's own (no table put under
** the system allocator). */
int norvasys_clib_is_default(void);

/* The fast forms of the CRC-32 register update (start value and result
** un-inverted, as add_crc32): slice-by-8, and carry-less-multiply folding
** where the processor has it (otherwise slice-by-8). Every result equals
** the table form's. */
#include <cstdint>
uint32_t norvasys_crc32_slice8(uint32_t crc, const unsigned char *p, size_t n);
uint32_t norvasys_crc32_clmul(uint32_t crc, const unsigned char *p, size_t n);
bool norvasys_crc32_has_clmul();


/* ------------------------------------------------------------------ */
/* Helpers shared by the system utilities' modules.                    */
/* ------------------------------------------------------------------ */

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "sys/commutil_mem.h"

namespace norva {

/* Owns one block of the system allocator until released: a routine that
** makes several blocks releases what it made when a later step fails, also
** when an error callback leaves by a jump. */
class SysBlock {
public:
    SysBlock(void *p, int64_t size, NORVASYS *sysp) : p_(p), size_(size), sysp_(sysp) {}
    SysBlock(const SysBlock &) = delete;
    SysBlock &operator=(const SysBlock &) = delete;
    ~SysBlock()
    {
        if (p_) norvasys_free(p_, size_, sysp_, nullptr);
    }
    void *get() const { return p_; }
    void *release()
    {
        void *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    void *p_;
    int64_t size_;
    NORVASYS *sysp_;
};

} // namespace norva

/* ------------------------------------------------------------------ */
/* The file system as the file wrappers reach it.                      */
/*                                                                     */
/* The case-folding wrappers, the checked open and close, the writer   */
/* and the directory builder are the one place where files are         */
/* touched; they reach the C library through this table, so that a    */
/* test can inject an I/O fault. Other modules that read or write an   */
/* open FILE may use the table's stream entries too.                   */
/* ------------------------------------------------------------------ */

typedef struct NORVASYS_IO {
    FILE *(*io_fopen)(const char *path, const char *mode);
    int (*io_fclose)(FILE *fp);
    size_t (*io_fread)(void *buf, size_t size, size_t n, FILE *fp);
    size_t (*io_fwrite)(const void *buf, size_t size, size_t n, FILE *fp);
    char *(*io_fgets)(char *buf, int n, FILE *fp);
    int (*io_fflush)(FILE *fp);
    int (*io_fseeko)(FILE *fp, off_t offset, int whence);
    off_t (*io_ftello)(FILE *fp);
    int (*io_access)(const char *path, int mode);
    int (*io_stat)(const char *path, struct stat *stp);
    int (*io_unlink)(const char *path);
    int (*io_mkdir)(const char *path, mode_t mode);
} NORVASYS_IO;

/* Replaces the file-system table (NULL puts the C library back); returns
** the previous table. */
const NORVASYS_IO *norvasys_set_io(const NORVASYS_IO *tablep);

/* The table in force. */
const NORVASYS_IO *norvasys_io(void);

/* The C library's own table, for a test table that fails some entries and
** passes the others on. */
const NORVASYS_IO *norvasys_io_default(void);

/* ---- The clock of today's date ---- */

#include <ctime>

/* What the date routines take as "now". */
typedef time_t (*NORVASYS_NOWFCN)(void);

/* Replaces the clock (NULL puts time() back); returns the previous one. */
NORVASYS_NOWFCN norvasys_set_now(NORVASYS_NOWFCN fcn);

/* The clock in force. */
time_t norvasys_now(void);

#endif
