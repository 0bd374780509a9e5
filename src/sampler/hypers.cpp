/*
 * Sets up a forest's hyperparameters from its settings and redraws them during sampling. The split
 * proportions s over the allowed groups are drawn from their Dirichlet posterior given split
 * counts, alpha by slice sampling, and sigma_mu from its prior given the leaf values. s and log_s
 * are always updated together. update_shared_s redraws them once on the pooled counts of several
 * forests and copies the lead's result to the others.
 */
#include "sampler/hypers.h"

#include <cmath>
#include <limits>

#include "numeric/helpers.h"
#include "sampler/tree.h"

namespace sylvanix {

namespace {

// Returns the groups whose mask entry is positive, in increasing order; mask (0, 2, 1) gives {1,
// 2}. A mask of the wrong length, or one with no positive entry, allows every group.
arma::Col<unsigned> allowed_groups(const arma::vec& split_mask, unsigned G) {
  arma::Col<unsigned> allowed;
  if (split_mask.n_elem == G) {
    unsigned count = 0;
    for (unsigned j = 0; j < G; ++j) count += split_mask[j] > 0.0;
    allowed.set_size(count);
    unsigned k = 0;
    for (unsigned j = 0; j < G; ++j) {
      if (split_mask[j] > 0.0) allowed[k++] = j;
    }
  }
  if (allowed.n_elem == 0) {
    allowed.set_size(G);
    for (unsigned j = 0; j < G; ++j) allowed[j] = j;
  }
  return allowed;
}

}  // namespace

Hypers::Hypers(const arma::sp_mat& group_map, const HypersSettings& settings)
    : gamma(settings.gamma),
      beta(settings.beta),
      alpha(settings.alpha),
      alpha_scale(settings.alpha_scale),
      alpha_shape_1(settings.alpha_shape_1),
      alpha_shape_2(settings.alpha_shape_2),
      update_s(settings.update_s),
      update_alpha(settings.update_alpha),
      sigma_mu(settings.sigma_mu),
      sigma_mu_scale(settings.sigma_mu),
      sigma_mu_df(settings.sigma_mu_df),
      update_sigma_mu(settings.update_sigma_mu),
      soft(settings.soft),
      bandwidth(settings.bandwidth),
      update_bandwidth(settings.update_bandwidth),
      bandwidth_every(settings.bandwidth_every),
      bandwidth_with_leaves(settings.bandwidth_with_leaves),
      joint_leaves(settings.joint_leaves),
      scale_bandwidths(settings.scale_bandwidths),
      change_any_node(settings.change_any_node),
      gate(settings.gate),
      adapt_step(false),
      scale_log_step(0.05),
      scale_num_adapt(0),
      width_scale_log_step(0.02),
      width_scale_num_adapt(0),
      num_groups(static_cast<unsigned>(group_map.n_cols)),
      group_map(group_map) {
  const unsigned G = num_groups;
  allowed = allowed_groups(settings.split_mask, G);
  const unsigned P = allowed.n_elem;
  // A given prior is fixed: its proportions are never redrawn.
  const bool prior_given = settings.split_prior.n_elem == G;
  if (prior_given) {
    s = settings.split_prior / arma::accu(settings.split_prior);
  } else {
    // The proportions are uniform over the allowed groups and zero elsewhere. With G = 4 and
    // allowed {1, 3}, s = (0, 0.5, 0, 0.5), and log_s is -inf on the zeros.
    s.zeros(G);
    for (unsigned j = 0; j < P; ++j) s[allowed[j]] = 1.0 / P;
  }
  log_s = arma::log(s);
  // A non-positive or NaN alpha_scale falls back to the number of allowed groups.
  if (!(alpha_scale > 0.0)) alpha_scale = static_cast<double>(P);
  // With fewer than two allowed groups there is nothing to redistribute.
  if (P < 2 || prior_given) {
    update_s = false;
    update_alpha = false;
  }
}

std::array<unsigned, 2> Hypers::sample_var() const {
  const int g = sample_class(s);
  const int j = sample_class_col(group_map, g);
  return {static_cast<unsigned>(g), static_cast<unsigned>(j)};
}

void Hypers::update_s_param(const arma::Col<unsigned>& counts) {
  const arma::uword P = allowed.n_elem;
  arma::vec ell(P);
  for (arma::uword j = 0; j < P; ++j) {
    // Each entry's shape is alpha/P plus that group's count. ell is handled on the log scale, as
    // its normalisation with log_sum_exp below shows.
    ell[j] = rlgam(alpha / P + static_cast<double>(counts(allowed(j))));
  }
  // Proportions that cannot be normalised (a non-finite shape) keep the
  // current ones rather than turning every later draw into NaN.
  const double total = log_sum_exp(ell);
  if (!std::isfinite(total) || ell.has_nan()) return;
  ell -= total;
  // Proportions far below the smallest double stay distinct on the log scale.
  log_s.fill(-std::numeric_limits<double>::infinity());
  s.zeros();
  for (arma::uword j = 0; j < P; ++j) {
    log_s(allowed(j)) = ell[j];
    s(allowed(j)) = std::exp(ell[j]);
  }
}

void Hypers::update_alpha_param() {
  const double P = static_cast<double>(allowed.n_elem);
  // m is the mean of log s over the allowed groups, the only statistic of s the symmetric
  // Dirichlet likelihood needs.
  const double m = arma::mean(log_s.elem(arma::conv_to<arma::uvec>::from(allowed)));
  const double rho = alpha_scale;
  const double a1 = alpha_shape_1;
  const double a2 = alpha_shape_2;
  // Dirichlet(a/P, ..., a/P) likelihood of s times a Beta(a1, a2) prior on
  // x = a / (a + rho).
  auto log_f = [=](double x) {
    if (x <= 0.0 || x >= 1.0) return -std::numeric_limits<double>::infinity();
    // This maps x back to a: x = 0.5 with rho = 4 gives a = 4.
    const double a = rho * x / (1.0 - x);
    return m * a + R::lgammafn(a) - P * R::lgammafn(a / P) + (a1 - 1.0) * std::log(x) +
           (a2 - 1.0) * std::log1p(-x);
  };
  const double x = slice_sampler(alpha / (alpha + rho), log_f, 0.1, 0.0, 1.0, 100);
  // x rounds to 1 for a concentration beyond what the scale can resolve;
  // alpha then keeps its value instead of becoming infinite.
  const double next = rho * x / (1.0 - x);
  if (next > 0.0 && std::isfinite(next)) alpha = next;
}

void Hypers::update_sigma_mu_param(const std::vector<Tree*>& forest) {
  if (forest.empty()) return;
  std::vector<double> mus;
  for (Tree* t : forest) collect_leaf_params(t->root, mus);
  // Wraps the vector's memory without copying, so mus must outlive v.
  const arma::vec v(mus.data(), mus.size(), false, true);
  // The draw is conditioned on the sum of squares and the count of all leaf values across the
  // forest.
  sigma_mu = sigma_mu_prior().draw_given(sum_of_squares(v), static_cast<double>(v.n_elem), sigma_mu);
}

bool Hypers::same_allowed(const Hypers& other) const {
  if (allowed.n_elem != other.allowed.n_elem) return false;
  for (arma::uword j = 0; j < allowed.n_elem; ++j) {
    if (allowed[j] != other.allowed[j]) return false;
  }
  return true;
}

void Hypers::copy_s_from(const Hypers& other) {
  if (&other == this) return;
  s = other.s;
  log_s = other.log_s;
  alpha = other.alpha;
}

double Hypers::split_probability(int depth) const {
  // Computes gamma / (1 + depth)^beta. With the defaults 0.95 and 2, a root splits with
  // probability 0.95 and a depth-1 node with 0.2375.
  return gamma * std::pow(1.0 + depth, -beta);
}

void update_shared_s(const std::vector<std::vector<Tree*>>& forests,
                     std::vector<std::unique_ptr<Hypers>>& hypers) {
  std::vector<std::size_t> members;
  for (std::size_t f = 0; f < hypers.size(); ++f) {
    if (hypers[f] && hypers[f]->update_s) members.push_back(f);
  }
  if (members.size() < 2) return;
  Hypers& lead = *hypers[members[0]];
  arma::Col<unsigned> counts(lead.num_groups, arma::fill::zeros);
  // Counts are pooled over every member's trees into one vector sized by the lead's num_groups.
  for (const std::size_t f : members) {
    for (Tree* t : forests.at(f)) get_var_counts(t->root, counts);
  }
  lead.update_s_param(counts);
  if (lead.update_alpha) lead.update_alpha_param();
  for (std::size_t k = 1; k < members.size(); ++k) hypers[members[k]]->copy_s_from(lead);
}

}  // namespace sylvanix
