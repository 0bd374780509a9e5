#include "entry/record_store.h"

#include <R_ext/Rallocators.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define SYLVANIX_HAVE_MMAP 1
#endif

namespace sylvanix {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Room in front of the records for what R puts before a vector's data: the
// allocator's record and the vector header, 80 bytes in 64-bit R 4.x.
constexpr std::size_t kHeaderRoom = 4096;

#ifdef SYLVANIX_HAVE_MMAP

// Mapped directly rather than taken from malloc, whose large blocks may come
// from a heap, and starting on a huge-page boundary so that the kernel may
// fault the records in 2 MB at a time where it has huge pages.
char* map_aligned(std::size_t bytes) {
    const std::size_t padded = bytes + kHugePage;
    void* p = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* raw = static_cast<char*>(p);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
    char* start = raw + (((at + kHugePage - 1) & ~(kHugePage - 1)) - at);
    if (start > raw) munmap(raw, static_cast<std::size_t>(start - raw));
    char* end = start + bytes;
    if (raw + padded > end) munmap(end, static_cast<std::size_t>(raw + padded - end));
#ifdef MADV_HUGEPAGE
    madvise(start, bytes, MADV_HUGEPAGE);
#endif
    return start;
}

void unmap(char* p, std::size_t bytes) { munmap(p, bytes); }

// The first `used` bytes of [p, p + bytes) in a mapping of new_bytes. Linux
// moves the pages themselves (the new range inherits the huge-page advice).
char* grow(char* p, std::size_t used, std::size_t bytes, std::size_t new_bytes) {
#if defined(__linux__) && defined(MREMAP_FIXED)
    (void)used;
    if (mremap(p, bytes, new_bytes, 0) != MAP_FAILED) return p;
    char* dest = map_aligned(new_bytes);
    if (mremap(p, bytes, new_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, dest) == MAP_FAILED) {
        unmap(dest, new_bytes);
        throw std::bad_alloc();
    }
    return dest;
#else
    char* dest = map_aligned(new_bytes);
    std::memcpy(dest, p, used);
    unmap(p, bytes);
    return dest;
#endif
}

// Returns the whole pages past the first `needed` bytes.
void shrink(char*& p, std::size_t& bytes, std::size_t needed) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t keep = (needed + page - 1) / page * page;
    if (keep >= bytes) return;
    munmap(p + keep, bytes - keep);
    bytes = keep;
}

#else

char* map_aligned(std::size_t bytes) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<char*>(p);
}

void unmap(char* p, std::size_t) { std::free(p); }

char* grow(char* p, std::size_t, std::size_t, std::size_t new_bytes) {
    void* q = std::realloc(p, new_bytes);
    if (!q) throw std::bad_alloc();
    return static_cast<char*>(q);
}

void shrink(char*& p, std::size_t& bytes, std::size_t needed) {
    if (void* q = std::realloc(p, needed)) {
        p = static_cast<char*>(q);
        bytes = needed;
    }
}

#endif

// R's custom allocator asked for the vector: it gets the store's memory,
// placed so that the data R lays out after its header is the records, when
// the header fits the room left for it; otherwise a plain block, into which
// the records are then copied. The allocator record R keeps with the vector
// then carries what the free function must release.
struct Handover {
    char* base;
    std::size_t bytes;
    std::size_t values;
    bool adopted;
};

struct Adopted {
    char* base;
    std::size_t bytes;
};

double adopted_total = 0.0;

void* adopt_store(R_allocator_t* allocator, std::size_t bytes) {
    Handover* h = static_cast<Handover*>(allocator->data);
    const std::size_t data_bytes = h->values * sizeof(double);
    if (!h->adopted && bytes >= data_bytes && bytes - data_bytes <= kHeaderRoom) {
        Adopted* a = new (std::nothrow) Adopted{h->base, h->bytes};
        if (a) {
            h->adopted = true;
            adopted_total += static_cast<double>(h->bytes);
            allocator->data = a;
            return h->base + kHeaderRoom - (bytes - data_bytes);
        }
    }
    void* p = std::malloc(bytes);
    if (p) allocator->data = nullptr;  // left as it was for R's retry on failure
    return p;
}

void free_store(R_allocator_t* allocator, void* p) {
    Adopted* a = static_cast<Adopted*>(allocator->data);
    if (!a) {
        std::free(p);
        return;
    }
    unmap(a->base, a->bytes);
    delete a;
}

}  // namespace

double* RecordStore::values() const { return reinterpret_cast<double*>(base_ + kHeaderRoom); }

void RecordStore::reserve(std::size_t values) {
    const std::size_t needed = kHeaderRoom + values * sizeof(double);
    if (needed <= bytes_) return;
    std::size_t grown = std::max(2 * bytes_, kHugePage);
    while (grown < needed) grown *= 2;
    base_ = base_ ? grow(base_, kHeaderRoom + size_ * sizeof(double), bytes_, grown)
                  : map_aligned(grown);
    bytes_ = grown;
}

void RecordStore::append(const double* src, std::size_t n) {
    if (n == 0) return;
    reserve(size_ + n);
    std::memcpy(values() + size_, src, n * sizeof(double));
    size_ += n;
}

Rcpp::NumericVector RecordStore::adopted_vector() {
    shrink(base_, bytes_, kHeaderRoom + size_ * sizeof(double));
    Handover h{base_, bytes_, size_, false};
    R_allocator_t allocator{adopt_store, free_store, nullptr, &h};
    const R_xlen_t n = static_cast<R_xlen_t>(size_);
    Rcpp::NumericVector out = Rcpp::unwindProtect([&] { return Rf_allocVector3(REALSXP, n, &allocator); });
    if (h.adopted) {
        // should R have put its data elsewhere in the block
        if (out.begin() != values()) std::memmove(out.begin(), values(), size_ * sizeof(double));
        base_ = nullptr;
        bytes_ = size_ = 0;
    }
    return out;
}

Rcpp::NumericVector RecordStore::take_vector(bool adopt) {
    if (size_ == 0) {
        release();
        return Rcpp::NumericVector(0);
    }
    Rcpp::NumericVector out = adopt ? adopted_vector()
                                    : Rcpp::NumericVector(Rcpp::no_init(static_cast<R_xlen_t>(size_)));
    // Not adopted (R lays a single value out itself): copied.
    if (base_) {
        std::memcpy(out.begin(), values(), size_ * sizeof(double));
        release();
    }
    return out;
}

void RecordStore::release() {
    if (base_) unmap(base_, bytes_);
    base_ = nullptr;
    bytes_ = size_ = 0;
}

double adopted_bytes() { return adopted_total; }

}  // namespace sylvanix
