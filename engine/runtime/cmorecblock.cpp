/*
** Record blocks (see cmorecblock.h).
**
** A block is CMO_RECBLOCK_BYTES long and aligned to its size, so the block
** of any pointer is the pointer with its low bits cleared. Whether that
** block is one of ours is answered by a fixed open-addressed table of the
** blocks' addresses: written under the mutex, read without it, so that
** freeing a record takes no lock. A block is entered in the table before
** its first record is handed out and leaves it before it goes back to the
** C library.
**
** A block's live count is its records in use, plus its records not yet
** handed out and one more while it is a thread's carving block: a block
** taken for carving starts at its record count plus one, so handing out a
** record changes nothing and costs no locked instruction (one a record,
** waiting on every store before it, was a good part of a pool line's
** cost). Any thread may take one off as it frees a record; the carving
** thread takes off the records it did not hand out, and its own one, when
** it lets the block go. Whoever takes the count to zero hands the block to
** the kept list (or back to the C library past the bound). A carving block
** whose count is back to its unhanded records plus one holds no record in
** use, so its thread starts again from its first record.
*/
#include "engine/runtime/cmorecblock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "sys/sys_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define CMO_RECBLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CMO_RECBLOCK_ASAN 1
#endif
#endif

#ifdef CMO_RECBLOCK_ASAN
#include <sanitizer/asan_interface.h>
#define RECBLOCK_POISON(p, n) __asan_poison_memory_region((p), (n))
#define RECBLOCK_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define RECBLOCK_POISON(p, n) ((void)(p), (void)(n))
#define RECBLOCK_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr uintptr_t kBlockBytes = CMO_RECBLOCK_BYTES;
constexpr int64_t kAlign = 16;
constexpr int64_t kHeadBytes = 64;              /* the head, then the records */
constexpr int64_t kMaxRecord = kBlockBytes / 8; /* larger records are not carved */
constexpr int kTableBits = 16;
constexpr size_t kTableSize = (size_t)1 << kTableBits;
constexpr int64_t kMaxBlocks = (int64_t)kTableSize / 2; /* the table at most half full */
constexpr uintptr_t kGone = 1;                           /* a table entry whose block left */

struct BlockHead {
    std::atomic<int64_t> live;
    BlockHead *next; /* on the kept list */
    int64_t record;  /* record size it is carved in */
    int64_t count;   /* records it holds */
};
static_assert(sizeof(BlockHead) <= (size_t)kHeadBytes, "the block head fits before the first record");

std::atomic<uintptr_t> g_table[kTableSize];
std::mutex g_mutex;
BlockHead *g_kept = nullptr; /* under g_mutex */
int64_t g_kept_n = 0;        /* under g_mutex */
int64_t g_blocks = 0;        /* in the table; under g_mutex */

size_t slot_of(uintptr_t base)
{
    return (size_t)(((uint64_t)(base / kBlockBytes) * 0x9E3779B97F4A7C15ull) >> (64 - kTableBits));
}

bool in_table(uintptr_t base)
{
    size_t i = slot_of(base);
    for (size_t n = 0; n < kTableSize; n++, i = (i + 1) & (kTableSize - 1)) {
        const uintptr_t v = g_table[i].load(std::memory_order_acquire);
        if (v == base) return true;
        if (v == 0) return false;
    }
    return false;
}

/* Under g_mutex. */
void table_add(uintptr_t base)
{
    size_t i = slot_of(base);
    while (true) {
        const uintptr_t v = g_table[i].load(std::memory_order_relaxed);
        if (v == 0 || v == kGone) break;
        i = (i + 1) & (kTableSize - 1);
    }
    g_table[i].store(base, std::memory_order_release);
    g_blocks++;
}

/* Under g_mutex. */
void table_remove(uintptr_t base)
{
    size_t i = slot_of(base);
    for (size_t n = 0; n < kTableSize; n++, i = (i + 1) & (kTableSize - 1)) {
        const uintptr_t v = g_table[i].load(std::memory_order_relaxed);
        if (v == 0) return;
        if (v == base) {
            g_table[i].store(kGone, std::memory_order_release);
            g_blocks--;
            return;
        }
    }
}

char *records_of(BlockHead *b) { return reinterpret_cast<char *>(b) + kHeadBytes; }

void poison_records(BlockHead *b) { RECBLOCK_POISON(records_of(b), (size_t)(kBlockBytes - kHeadBytes)); }

/* Back to the C library; out of the table first, so that no pointer into
** the memory the C library hands out next reads as a record. */
void give_back(BlockHead *b)
{
    RECBLOCK_UNPOISON(records_of(b), (size_t)(kBlockBytes - kHeadBytes));
    std::free(b);
}

/* The last record of b (and its carving reference) is gone. */
void block_empty(BlockHead *b)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_kept_n < CMO_RECBLOCK_KEEP_MAX) {
            b->next = g_kept;
            g_kept = b;
            g_kept_n++;
            return;
        }
        table_remove(reinterpret_cast<uintptr_t>(b));
    }
    give_back(b);
}

/* Takes n off b's live count; the one that takes it to zero empties it. */
void drop_refs(BlockHead *b, int64_t n)
{
    if (b->live.fetch_sub(n, std::memory_order_acq_rel) == n) block_empty(b);
}

/* An empty block for records of the given size, kept or new; NULL when
** none can be had. */
BlockHead *take_block(int64_t record)
{
    BlockHead *b = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_kept) {
            b = g_kept;
            g_kept = b->next;
            g_kept_n--;
        } else if (g_blocks >= kMaxBlocks) {
            return nullptr;
        }
    }
    if (!b) {
        void *mem = std::aligned_alloc(kBlockBytes, kBlockBytes);
        if (!mem) return nullptr;
        b = static_cast<BlockHead *>(mem);
        poison_records(b);
        std::lock_guard<std::mutex> lock(g_mutex);
        table_add(reinterpret_cast<uintptr_t>(b));
    }
    b->next = nullptr;
    b->record = record;
    b->count = (int64_t)(kBlockBytes - kHeadBytes) / record;
    new (&b->live) std::atomic<int64_t>(b->count + 1);
    return b;
}

/* The calling thread's carving block and the records it has handed out
** of it; its share of the live count (the records not handed out and its
** own one) is dropped when it takes another block or the thread ends. */
struct Carver {
    BlockHead *block = nullptr;
    int64_t used = 0;
    void drop()
    {
        if (block) drop_refs(block, block->count - used + 1);
        block = nullptr;
        used = 0;
    }
    /* Every record handed out of the carving block has been freed. */
    bool all_back() const
    {
        return block->live.load(std::memory_order_acquire) == block->count - used + 1;
    }
    /* Starts again from the first record of a carving block that holds
    ** none in use: the records handed out count as not handed out again.
    ** No other thread holds a record of it, so none changes the count. */
    void restart()
    {
        if (used > 0) block->live.fetch_add(used, std::memory_order_relaxed);
        used = 0;
    }
    ~Carver() { drop(); }
};

thread_local Carver t_carver;

} // namespace

void *cmo_recblock_alloc(int64_t size)
{
    if (size < 1 || size > kMaxRecord || !norvasys_clib_is_default()) return nullptr;
    const int64_t record = (size + kAlign - 1) / kAlign * kAlign;
    Carver &c = t_carver;
    if (c.block && c.block->record == record && c.all_back()) c.restart();
    if (!c.block || c.block->record != record || c.used >= c.block->count) {
        c.drop();
        c.block = take_block(record);
        if (!c.block) return nullptr;
    }
    char *p = records_of(c.block) + c.used * record;
    c.used++;
    RECBLOCK_UNPOISON(p, (size_t)size);
    std::memset(p, 0, (size_t)size);
    return p;
}

int cmo_recblock_serves_deals(void)
{
#ifdef CMO_RECBLOCK_ASAN
    return 0;
#else
    return 1;
#endif
}

int cmo_recblock_free(void *p)
{
    if (!p) return 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~(kBlockBytes - 1);
    if (!in_table(base)) return 0;
    auto *b = reinterpret_cast<BlockHead *>(base);
    RECBLOCK_POISON(p, (size_t)b->record);
    drop_refs(b, 1);
    return 1;
}

void cmo_recblock_release_kept(void)
{
    Carver &c = t_carver;
    c.drop();
    BlockHead *list = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        list = g_kept;
        g_kept = nullptr;
        g_kept_n = 0;
        for (BlockHead *b = list; b; b = b->next) table_remove(reinterpret_cast<uintptr_t>(b));
        /* With no block left, the marks of the blocks gone are cleared too,
        ** so that look-ups stay short. */
        if (g_blocks == 0)
            for (auto &e : g_table) e.store(0, std::memory_order_relaxed);
    }
    while (list) {
        BlockHead *next = list->next;
        give_back(list);
        list = next;
    }
}

int64_t cmo_recblock_kept_count(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_kept_n;
}

int64_t cmo_recblock_block_count(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_blocks;
}
