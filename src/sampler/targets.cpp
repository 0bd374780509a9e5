/*
 * Builds the log posterior of one leaf value (Target1) or two sibling leaf values (Target2), plus
 * the normal approximations the moves draw from. Construction takes the value, score and
 * information from the Context at an expansion point. When closed_form_possible allows, prepare
 * turns these into coefficients, so later log_f and laplace calls never touch the data. Otherwise
 * form stays 0, each call goes back to the Context, and laplace runs a Newton fit (newton1 or
 * fit_laplace2). Targets store the addresses of the caller's cell, base and share vectors, so
 * those must outlive them.
 */
#include "sampler/targets.h"

#include <algorithm>
#include <cmath>

#include "sampler/eta_edit.h"

namespace sylvanix {

namespace {

constexpr double log_2pi = 1.8378770664093456;

// Closed forms apply to exactly normal families, and to log-link families
// on hard cells, where a leaf's observations see its value undiluted.
bool closed_form_possible(const Context& ctx) {
  // The closed-form switch overrides everything: with it off, every target stays general even for
  // exact families.
  if (!ctx.closed_forms()) return false;
  if (ctx.exact()) return true;
  const int form = ctx.target_form();
  return (form == 2 || form == 3) && !ctx.selection().soft;
}

// The family's rate is +1 or -1 for the plain exponential forms, so r^2 is
// their curvature scale too; any other form has no exponential term.
inline double exp_rate_of(const Context& ctx) {
  return ctx.family().exp_rate(ctx.forest());
}

}  // namespace

// ---- Laplace2 ------------------------------------------------------------

double Laplace2::log_dens(double a, double b) const {
  const double da = a - mean1;
  const double db = b - mean2;
  // For a two-dimensional normal the constant is -log(2*pi) once, not halved, and 0.5*log_det is
  // the log of the precision's square root.
  return 0.5 * log_det - log_2pi -
         0.5 * (p11 * da * da + 2.0 * p12 * da * db + p22 * db * db);
}

void Laplace2::draw(double out[2]) const {
  // Factors the precision as L L^T with L lower triangular and solves L^T (x - mean) = z, so x has
  // covariance P^-1; p11 must be positive.
  const double l11 = std::sqrt(p11);
  const double l21 = p12 / l11;
  // The floor keeps the square root finite when rounding leaves the Schur complement zero or
  // slightly negative.
  const double l22 = std::sqrt(std::max(p22 - l21 * l21, 1e-300));
  const double z1 = norm_rand();
  const double z2 = norm_rand();
  out[1] = mean2 + z2 / l22;
  out[0] = mean1 + (z1 - l21 * z2 / l22) / l11;
}

Laplace2 pair_laplace(const double g[2], const double H[3], double sigma) {
  const double det = H[0] * H[2] - H[1] * H[1];
  if (det > 0.0 && valid(det) && valid(g[0]) && valid(g[1])) {
    // g and H are taken at (0, 0), so one Newton step H^-1 g is the mean and H itself is the
    // precision.
    return {(g[0] * H[2] - H[1] * g[1]) / det, (g[1] * H[0] - H[1] * g[0]) / det,
            H[0], H[1], H[2], std::log(det)};
  }
  // An unusable H falls back to independent prior-scale values centred at 0, with precision
  // 1/sigma^2 each.
  const double p = 1.0 / (sigma * sigma);
  return {0.0, 0.0, p, 0.0, p, std::log(p * p)};
}

// Newton from 0 on f(x) = a*x + b*exp(r*x) - d*x^2/2, with score f' and information -f''. For
// example, b = 0, a = 2, d = 4 steps to x = 0.5, where the score is 0, and returns info 4.
double exp_mode(double a, double b, double r, double d, double& info) {
  double x = 0.0;
  for (int iter = 1; iter <= 200; ++iter) {
    const double e = b * std::exp(r * x);
    const double score = r * e + a - d * x;
    const double inf = d - r * r * e;
    // A non-positive information means the function is not concave here, so Newton would head away
    // from a maximum; it stops and reports the information at the current x.
    if (!(inf > 0.0) || !valid(score) || !valid(inf)) break;
    // Convergence is measured in posterior standard deviations: the score is compared against
    // sqrt(info).
    if (std::fabs(score) <= 1e-12 * std::sqrt(inf)) {
      info = inf;
      return x;
    }
    const double next = x + score / inf;
    if (!valid(next)) break;
    // The last permitted step is taken without a further test, and the information is reported at
    // the point returned.
    if (iter == 200) {
      info = d - r * r * b * std::exp(r * next);
      return next;
    }
    x = next;
  }
  info = d - r * r * b * std::exp(r * x);
  return x;
}

// ---- Target1 -------------------------------------------------------------

Target1::Target1(Context& ctx, const Cell* cell, const std::vector<double>* base,
                 double at)
    : Target1(ctx, cell, base, at, closed_form_possible(ctx)) {}

Target1::Target1(Context& ctx, const Cell* cell, const std::vector<double>* base,
                 double at, bool prepare_now)
    : context(&ctx), cell(cell), base(base), at(at), form(0), f0(0.0), g0(0.0),
      h0(0.0), rate(0.0), lin(0.0), coef(0.0), offset(0.0) {
  if (prepare_now) prepare();
}

// t's likelihood is L + G1 a + G2 b - (H11 a^2 + 2 H12 a b + H22 b^2) / 2 at
// leaf values (a, b); at a = b = x it is L + S x - Q x^2 / 2 with S = G1 + G2
// and Q = H11 + 2 H12 + H22, and the parent's one prior term replaces the two.
Target1 Target1::merged(const Target2& t, double at) {
  // Only a quadratic pair can be merged without data; any other form builds, and so prepares, the
  // parent's target from scratch.
  if (t.form != 1) return Target1(*t.context, t.cell, t.base, at);
  Target1 out(*t.context, t.cell, t.base, at, false);
  const Context& ctx = *t.context;
  const double prec = ctx.prior_precision();
  // t.f0 holds two prior terms at 0 and h0's diagonal holds the prior precision; both are removed
  // to leave the likelihood alone.
  const double L = t.f0 - 2.0 * ctx.log_prior(0.0);
  const double S = t.g0[0] + t.g0[1];
  const double Q = (t.h0[0] - prec) + 2.0 * t.h0[1] + (t.h0[2] - prec);
  out.form = 1;
  // The result is expanded about at, and the prior's score there is -prec*at, the same convention
  // prepare uses.
  out.f0 = L + S * at - 0.5 * Q * at * at + ctx.log_prior(at);
  out.g0 = S - Q * at - prec * at;
  out.h0 = Q + prec;
  return out;
}

void Target1::prepare() {
  Context& ctx = *context;
  if (base != nullptr) {
    // f0, g0 and h0 are the log posterior, its score and its information at x = at, with the prior
    // included.
    ctx.log_f_score_info(cell, *base, at, f0, g0, h0);
  } else {
    ctx.log_f_score_info_at(cell, at, at, f0, g0, h0);
  }
  if (ctx.exact()) {
    form = 1;
    return;
  }
  const double m = ctx.prior_precision();
  const double u = g0 + m * at;        // likelihood score
  const double d = m - h0;             // likelihood second derivative
  const double ll = f0 - ctx.log_prior(at);
  const double r = exp_rate_of(ctx);
  const double v = r * r;
  rate = r;
  // Matches lin*x + coef*exp(r*x) + offset to the likelihood's value, slope u and curvature d at
  // at. Check: the curvature is coef*r^2*exp(r*at) = d, and the slope is lin + r*coef*exp(r*at) =
  // u - d/r + d/r = u.
  lin = u - d / r;
  coef = d * std::exp(-r * at) / v;
  offset = ll - lin * at - d / v;
  // If any coefficient is not valid, form stays 0 and every evaluation goes back to the data.
  if (valid(lin) && valid(coef) && valid(offset)) form = 2;
}

double Target1::log_f(double x) const {
  if (form == 1) {
    const double dx = x - at;
    // Quadratic form is a Taylor expansion about at, exact only for exact families.
    return f0 + g0 * dx - 0.5 * h0 * dx * dx;
  }
  if (form == 2) {
    return context->log_prior(x) + lin * x + offset + coef * std::exp(rate * x);
  }
  if (base != nullptr) return context->log_f(cell, *base, x);
  double la, lb;
  // Without a base, the cell is evaluated with its value moved from at to x, and only the first
  // returned value is kept.
  context->log_f_pair_at(cell, at, x, at, la, lb);
  return la;
}

std::pair<double, double> quadratic_laplace(double x, double g, double h, double sigma) {
  // One Newton step from x; exact when the log posterior is quadratic.
  if (h > 0.0 && valid(h) && valid(g)) return {x + g / h, 1.0 / std::sqrt(h)};
  return {x, sigma};
}

std::pair<double, double> Target1::laplace() const {
  const double sigma = context->sigma_mu();
  if (form == 1) return quadratic_laplace(at, g0, h0, sigma);
  if (form == 2) {
    double info;
    const double m = exp_mode(lin, coef, rate, context->prior_precision(), info);
    // With no concave mode, a draw falls back to the prior scale centred at 0.
    if (info > 0.0 && valid(info)) return {m, 1.0 / std::sqrt(info)};
    return {0.0, sigma};
  }
  if (base != nullptr) return fit_laplace1(*context, cell, *base);
  return fit_laplace1_at(*context, cell, at);
}

double Target1::exp_score(double x) const {
  // These are the exponential form's derivatives and mean anything only when form is 2; otherwise
  // rate, coef and lin are 0.
  return rate * coef * std::exp(rate * x) + lin - x * context->prior_precision();
}

double Target1::exp_info(double x) const {
  return context->prior_precision() - rate * rate * coef * std::exp(rate * x);
}

// ---- Target2 -------------------------------------------------------------

Target2::Target2(Context& ctx, const Cell* cell, const std::vector<double>& base,
                 const std::vector<double>& left_w, const std::vector<double>& right_w)
    : context(&ctx), cell(cell), base(&base), left_w(&left_w), right_w(&right_w),
      form(0), f0(0.0), g0{0.0, 0.0}, h0{0.0, 0.0, 0.0}, rate(0.0), lin1(0.0),
      lin2(0.0), coef1(0.0), coef2(0.0), offset(0.0) {
  // Sums are taken at a = b = 0, so log_f and laplace for form 1 are centred there.
  if (closed_form_possible(ctx)) prepare();
}

Target2::Target2(Context& ctx, const Cell* cell)
    : context(&ctx), cell(cell), base(nullptr), left_w(nullptr), right_w(nullptr),
      form(1), f0(0.0), g0{0.0, 0.0}, h0{0.0, 0.0, 0.0}, rate(0.0), lin1(0.0),
      lin2(0.0), coef1(0.0), coef2(0.0), offset(0.0) {}

Target2 Target2::quadratic(Context& ctx, const Cell* cell, double f0, const double g[2],
                           const double H[3]) {
  Target2 t(ctx, cell);
  t.f0 = f0;
  t.g0[0] = g[0];
  t.g0[1] = g[1];
  t.h0[0] = H[0];
  t.h0[1] = H[1];
  t.h0[2] = H[2];
  return t;
}

std::pair<Target2, Target2> Target2::both_rules(Context& ctx, const Cell* cell,
                                                const std::vector<double>& base,
                                                const std::vector<double>& left_w,
                                                const std::vector<double>& right_w,
                                                const std::vector<double>& other_left_w,
                                                const std::vector<double>& other_right_w) {
  // The shared pass is used only when both targets would be quadratic; otherwise this is exactly
  // two ordinary constructions.
  if (!closed_form_possible(ctx) || !ctx.exact()) {
    return {Target2(ctx, cell, base, left_w, right_w),
            Target2(ctx, cell, base, other_left_w, other_right_w)};
  }
  std::pair<Target2, Target2> out{Target2(ctx, cell), Target2(ctx, cell)};
  Target2& t = out.first;
  Target2& u = out.second;
  t.base = u.base = &base;
  t.left_w = &left_w;
  t.right_w = &right_w;
  u.left_w = &other_left_w;
  u.right_w = &other_right_w;
  ctx.log_f_score_info2_twice(cell, base, left_w, right_w, other_left_w, other_right_w, t.f0,
                              t.g0, t.h0, u.f0, u.g0, u.h0);
  return out;
}

void Target2::prepare() {
  Context& ctx = *context;
  ctx.log_f_score_info2(cell, *base, *left_w, *right_w, 0.0, 0.0, f0, g0, h0);
  if (ctx.exact()) {
    form = 1;
    return;
  }
  // Separate exponential terms need leaves that share no observation.
  if (h0[1] != 0.0) return;
  const double m = ctx.prior_precision();
  const double d1 = m - h0[0];
  const double d2 = m - h0[2];
  const double r = exp_rate_of(ctx);
  const double v = r * r;
  rate = r;
  lin1 = g0[0] - d1 / r;
  lin2 = g0[1] - d2 / r;
  coef1 = d1 / v;
  coef2 = d2 / v;
  // At 0, exp(0) = 1, so subtracting coef1, coef2 and both priors at 0 makes log_f(0, 0) equal f0.
  offset = f0 - coef1 - coef2 - 2.0 * ctx.log_prior(0.0);
  if (valid(lin1) && valid(lin2) && valid(coef1) && valid(coef2) && valid(offset)) {
    form = 2;
  }
}

double Target2::log_f(double a, double b) const {
  if (form == 1) {
    return f0 + g0[0] * a + g0[1] * b -
           0.5 * (2.0 * h0[1] * a * b + h0[0] * a * a + h0[2] * b * b);
  }
  if (form == 2) {
    return lin1 * a + offset + lin2 * b + coef1 * std::exp(rate * a) +
           coef2 * std::exp(rate * b) + context->log_prior(a) + context->log_prior(b);
  }
  return context->log_f2(cell, *base, *left_w, *right_w, a, b);
}

Laplace2 Target2::laplace() const {
  const double sigma = context->sigma_mu();
  if (form == 1) return pair_laplace(g0, h0, sigma);
  if (form == 2) {
    const double m = context->prior_precision();
    double i1, i2;
    const double m1 = exp_mode(lin1, coef1, rate, m, i1);
    const double m2 = exp_mode(lin2, coef2, rate, m, i2);
    // With H diagonal, pair_laplace's mean g_i/H_i gives back each leaf's own mode m_i.
    const double g[2] = {m1 * i1, m2 * i2};
    const double H[3] = {i1, 0.0, i2};
    return pair_laplace(g, H, sigma);
  }
  return fit_laplace2(*context, cell, *base, *left_w, *right_w);
}

// ---- Newton fits ---------------------------------------------------------

namespace {

// Damped Newton on a leaf value from 0; score_info(x, g, h) evaluates the
// log posterior's score and information at x. Exact families need one step.
template <class ScoreInfo>
std::pair<double, double> newton1(const Context& ctx, ScoreInfo score_info) {
  const double sigma = ctx.sigma_mu();
  // Exact families are quadratic, so one step reaches the mode.
  const int max_iter = ctx.exact() ? 1 : 50;
  double x = 0.0, g, h;
  score_info(x, g, h);
  for (int iter = 0;;) {
    if (!(h > 0.0)) return {x, sigma};
    if (!valid(g)) break;
    double step = g / h;
    if (!ctx.exact()) {
      const double root_h = std::sqrt(h);
      if (std::fabs(g) <= 0.01 * root_h) break;
      // Non-exact steps are clamped to four posterior sds so a flat start cannot throw x far.
      step = std::min(std::max(step, -4.0 / root_h), 4.0 / root_h);
    }
    const double next = x + step;
    if (!valid(next)) break;
    score_info(next, g, h);
    x = next;
    // On the last iteration the information just evaluated must still be positive for its sd to be
    // used.
    if (++iter == max_iter) {
      if (h > 0.0) break;
      return {x, sigma};
    }
  }
  // An infinite h would give sd 0, so the prior scale is used instead.
  return {x, h <= DBL_MAX ? 1.0 / std::sqrt(h) : sigma};
}

}  // namespace

std::pair<double, double> fit_laplace1(Context& ctx, const Cell* cell,
                                       const std::vector<double>& base) {
  return newton1(ctx, [&](double x, double& g, double& h) {
    ctx.score_info(cell, base, x, g, h);
  });
}

std::pair<double, double> fit_laplace1_at(Context& ctx, const Cell* cell, double at) {
  return newton1(ctx, [&](double x, double& g, double& h) {
    ctx.score_info_at(cell, at, x, g, h);
  });
}

Laplace2 fit_laplace2(Context& ctx, const Cell* cell, const std::vector<double>& base,
                      const std::vector<double>& left_w,
                      const std::vector<double>& right_w) {
  // For exact families the loop makes one step and then evaluates once more at the new point, two
  // passes in all.
  const int max_iter = ctx.exact() ? 1 : 50;
  double a = 0.0, b = 0.0, g[2], H[3];
  // Whether g and H were evaluated at the current (a, b): a stop before any
  // step can reuse them instead of a final pass over the cell.
  bool current = false;
  for (int iter = 0; iter < max_iter;) {
    ctx.score_info2(cell, base, left_w, right_w, a, b, g, H);
    current = true;
    const double det = H[0] * H[2] - H[1] * H[1];
    if (!(det > 0.0) || !valid(det)) break;
    const double s1 = (g[0] * H[2] - g[1] * H[1]) / det;
    const double s2 = (H[0] * g[1] - H[1] * g[0]) / det;
    // lambda is g^T H^-1 g, the squared Newton decrement; below 1e-4 the remaining gain is too
    // small to pursue.
    const double lambda = g[0] * s1 + g[1] * s2;
    if (!valid(lambda) || (!ctx.exact() && lambda <= 1e-4)) break;
    if (!valid(a + s1) || !valid(b + s2)) break;
    a += s1;
    b += s2;
    current = false;
    ++iter;
  }
  if (!current) ctx.score_info2(cell, base, left_w, right_w, a, b, g, H);
  const double det = H[0] * H[2] - H[1] * H[1];
  if (det > 0.0 && valid(det)) return {a, b, H[0], H[1], H[2], std::log(det)};
  const double p = ctx.prior_precision();
  // The fit keeps its mean but falls back to independent prior precision when the final H is not
  // positive definite.
  return {a, b, p, 0.0, p, std::log(p * p)};
}

}  // namespace sylvanix
