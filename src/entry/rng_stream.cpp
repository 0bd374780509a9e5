// The next L'Ecuyer-CMRG stream, the one parallel::nextRNGStream() gives:
// each of the generator's two components advanced by 2^127 steps, a 3 x 3
// matrix product modulo the component's modulus. Computed here so that a fit
// does not load the parallel package (about 2 MB resident) only to derive
// its chains' streams.
#include "routines.h"

#include <cstdint>

namespace {

constexpr std::uint64_t kModulus1 = 4294967087u;
constexpr std::uint64_t kModulus2 = 4294944443u;

// L'Ecuyer, Simard, Chen and Kelton (2002), RngStreams: A1 and A2 to the power 2^127.
constexpr std::uint64_t kJump1[3][3] = {{2427906178u, 3580155704u, 949770784u},
                                        {226153695u, 1230515664u, 3580155704u},
                                        {1988835001u, 986791581u, 1230515664u}};
constexpr std::uint64_t kJump2[3][3] = {{1464411153u, 277697599u, 1610723613u},
                                        {32183930u, 1464411153u, 1022607788u},
                                        {2824425944u, 32183930u, 2093834863u}};

// Every state word is below its modulus (< 2^32), so a product plus a
// running sum reduced below the modulus stays within 64 bits.
void jump(const std::uint64_t (&a)[3][3], std::uint64_t modulus, const int* state, int* out) {
    for (int i = 0; i < 3; ++i) {
        std::uint64_t sum = 0;
        for (int j = 0; j < 3; ++j)
            sum = (sum + a[i][j] * static_cast<std::uint32_t>(state[j])) % modulus;
        out[i] = static_cast<int>(static_cast<std::uint32_t>(sum));
    }
}

}  // namespace

Rcpp::IntegerVector sylvanix_next_rng_stream(Rcpp::IntegerVector seed) {
    if (seed.size() != 7) Rcpp::stop("A L'Ecuyer-CMRG seed has 7 integers.");
    Rcpp::IntegerVector out(7);
    out[0] = seed[0];
    jump(kJump1, kModulus1, seed.begin() + 1, out.begin() + 1);
    jump(kJump2, kModulus2, seed.begin() + 4, out.begin() + 4);
    return out;
}
