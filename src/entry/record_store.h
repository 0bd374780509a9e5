// An append-only store of doubles for the records of the kept forests, which
// ends as the R vector of the result without being copied. Kept draws write
// tens of MB per chain at small n: on a virtual machine every fresh page
// costs a fault and the kernel's zeroing, and a copy into a separate R
// vector doubled both. The store takes its memory straight from the system,
// with room for R's vector header in front of the records, and grows it by
// remapping (no copy where the system can move pages); R then adopts that
// memory as the vector through a custom allocator. R's collector does not
// count such memory, so the R side collects in full once enough of it has
// been handed over (see run_chains()).
#ifndef SYLVANIX_ENTRY_RECORD_STORE_H
#define SYLVANIX_ENTRY_RECORD_STORE_H

#include <Rcpp.h>

#include <cstddef>

namespace sylvanix {

class RecordStore {
public:
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore() { release(); }

    void append(const double* src, std::size_t n);
    std::size_t size() const { return size_; }

    // The records as an R numeric vector; the store is empty afterwards.
    // Adopted memory is not counted by R's collector, so a vector that R will
    // drop at once is better a copy that it counts (and so frees sooner).
    Rcpp::NumericVector take_vector(bool adopt);

private:
    double* values() const;
    Rcpp::NumericVector adopted_vector();
    void reserve(std::size_t values);
    void release();

    char* base_ = nullptr;   // the memory; the records start kHeaderRoom bytes in
    std::size_t bytes_ = 0;  // its length
    std::size_t size_ = 0;   // values stored
};

// Bytes handed over to R so far in this session.
double adopted_bytes();

}  // namespace sylvanix

#endif
