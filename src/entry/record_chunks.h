// An append-only store of doubles for the records of the kept forests. Kept
// draws write tens of MB per chain at small n, and on first touch every
// 4 kB page of fresh memory costs a page fault that took longer than
// writing the page (a third of a chain's recording at n = 506). The store
// takes its memory straight from the system in chunks whose pages the
// kernel may fault in 2 MB at a time, and returns each chunk as soon as it
// is copied out, so that at most one chunk of the records is held twice.
#ifndef SYLVANIX_ENTRY_RECORD_CHUNKS_H
#define SYLVANIX_ENTRY_RECORD_CHUNKS_H

#include <cstddef>
#include <vector>

namespace sylvanix {

// Asks for [p, p + bytes) to be backed by huge pages where the system has
// them; a no-op elsewhere. The memory must not be in use by anything that
// relies on its page size.
void advise_huge_pages(void* p, std::size_t bytes);

class RecordChunks {
public:
    RecordChunks() = default;
    RecordChunks(const RecordChunks&) = delete;
    RecordChunks& operator=(const RecordChunks&) = delete;
    ~RecordChunks() { release(); }

    void append(const double* src, std::size_t n);
    std::size_t size() const { return size_; }

    // Copies the records to dst in order, returning each chunk once copied.
    void move_to(double* dst);

private:
    void add_chunk();
    void release();

    std::vector<double*> chunks_;
    std::size_t size_ = 0;
    std::size_t last_used_ = 0;  // values in the last chunk
};

}  // namespace sylvanix

#endif
