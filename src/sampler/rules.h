// Split-rule proposals. A rule is drawn from its prior by Node::draw_rule
// (a group from the split proportions, a column of that group, a missing
// route, then a cut inside the range the ancestors leave, or a subset of the
// levels that can still reach the node). The members live on Node
// (node.h); this header adds the bit-set helpers the rules and gates share.
#ifndef SYLVANIX_SAMPLER_RULES_H
#define SYLVANIX_SAMPLER_RULES_H

#include <cstdint>
#include <vector>

#include "sampler/tree.h"

namespace sylvanix {

// Words needed for a bit set of L levels.
inline int level_words(int L) { return (L + 31) / 32; }

// Whether level code c is in the set; codes beyond the set are not.
inline bool level_set(const std::uint32_t* words, std::size_t num_words, int c) {
  std::size_t w = static_cast<std::size_t>(c) / 32;
  return w < num_words && ((words[w] >> (c % 32)) & 1u) != 0;
}

}  // namespace sylvanix

#endif
