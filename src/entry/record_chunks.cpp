#include "entry/record_chunks.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define SYLVANIX_HAVE_MMAP 1
#endif

namespace sylvanix {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// One huge page: recent kernels align a mapping of that length to one (an
// unaligned chunk only misses the advice), and the records are held twice
// for at most a chunk while they are copied out.
constexpr std::size_t kChunkBytes = kHugePage;
constexpr std::size_t kChunkValues = kChunkBytes / sizeof(double);

// The chunks are mapped directly rather than taken from malloc, whose
// large blocks may come from a heap that keeps freed pages resident.
double* map_chunk() {
#ifdef SYLVANIX_HAVE_MMAP
    void* p = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    advise_huge_pages(p, kChunkBytes);
    return static_cast<double*>(p);
#else
    return new double[kChunkValues];
#endif
}

void unmap_chunk(double* p) {
#ifdef SYLVANIX_HAVE_MMAP
    munmap(p, kChunkBytes);
#else
    delete[] p;
#endif
}

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(SYLVANIX_HAVE_MMAP) && defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the range: the advice applies to the
    // pages it covers, and memory around the range is not ours to change.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void RecordChunks::add_chunk() {
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(map_chunk());
    last_used_ = 0;
}

void RecordChunks::append(const double* src, std::size_t n) {
    while (n > 0) {
        if (chunks_.empty() || last_used_ == kChunkValues) add_chunk();
        const std::size_t m = std::min(n, kChunkValues - last_used_);
        std::copy(src, src + m, chunks_.back() + last_used_);
        last_used_ += m;
        size_ += m;
        src += m;
        n -= m;
    }
}

void RecordChunks::move_to(double* dst) {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const std::size_t m = c + 1 < chunks_.size() ? kChunkValues : last_used_;
        dst = std::copy(chunks_[c], chunks_[c] + m, dst);
        unmap_chunk(chunks_[c]);
        chunks_[c] = nullptr;
    }
    chunks_.clear();
    size_ = last_used_ = 0;
}

void RecordChunks::release() {
    for (double* p : chunks_)
        if (p) unmap_chunk(p);
    chunks_.clear();
    size_ = last_used_ = 0;
}

}  // namespace sylvanix
