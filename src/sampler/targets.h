// Log posteriors of one leaf value or two sibling leaf values, with the
// normal approximations the moves draw proposals from.
//
// A target has one of three forms: quadratic (the family is exactly normal
// in the predictor), exponential (a*x + b*exp(r*x) + c, log-link families on
// hard trees) or general. The closed forms are prepared with one pass over
// the cell and then cost nothing per observation; the general form goes back
// to the data through the context on every evaluation.
#ifndef SYLVANIX_SAMPLER_TARGETS_H
#define SYLVANIX_SAMPLER_TARGETS_H

#include <utility>
#include <vector>

#include "sampler/cell.h"
#include "sampler/context.h"

namespace sylvanix {

class Target2;

// Normal with mean (mean1, mean2) and precision [[p11, p12], [p12, p22]].
struct Laplace2 {
  double mean1, mean2;
  double p11, p12, p22;
  double log_det;

  double log_dens(double a, double b) const;
  // Two standard normals, first for the first value.
  void draw(double out[2]) const;
};

class Target1 {
public:
  Context* context;
  const Cell* cell;
  // Null: relative to the current predictors, with the cell holding `at`.
  const std::vector<double>* base;
  double at;
  int form;  // 0 general, 1 quadratic, 2 exponential
  double f0, g0, h0;
  double rate, lin, coef, offset;

  Target1(Context& ctx, const Cell* cell, const std::vector<double>* base, double at);
  // The parent's own target when t, the target of its two children, is
  // quadratic: with both leaves at x every observation sees x, so the
  // parent's sums are the children's added and no pass over the data is needed.
  static Target1 merged(const Target2& t, double at);
  double log_f(double x) const;
  // (mean, sd)
  std::pair<double, double> laplace() const;
  double exp_score(double x) const;
  double exp_info(double x) const;

private:
  Target1(Context& ctx, const Cell* cell, const std::vector<double>* base, double at,
          bool prepare_now);
  void prepare();
};

// The two leaf children of a parent cell, whose observations' shares in
// the children are left_w and right_w.
class Target2 {
public:
  Context* context;
  const Cell* cell;
  const std::vector<double>* base;
  const std::vector<double>* left_w;
  const std::vector<double>* right_w;
  int form;
  double f0;
  double g0[2];
  double h0[3];
  double rate, lin1, lin2, coef1, coef2, offset;

  Target2(Context& ctx, const Cell* cell, const std::vector<double>& base,
          const std::vector<double>& left_w, const std::vector<double>& right_w);
  // The targets of a node's children under its rule (shares left_w,
  // right_w) and under a proposed one (other_*), relative to one base: the
  // same as two constructions, in one pass over the data where the targets
  // are quadratic.
  static std::pair<Target2, Target2> both_rules(Context& ctx, const Cell* cell,
                                                const std::vector<double>& base,
                                                const std::vector<double>& left_w,
                                                const std::vector<double>& right_w,
                                                const std::vector<double>& other_left_w,
                                                const std::vector<double>& other_right_w);
  // A quadratic target from sums already taken (log posterior f0, score g
  // and information H at a = b = 0, priors included); it has no base.
  static Target2 quadratic(Context& ctx, const Cell* cell, double f0, const double g[2],
                           const double H[3]);
  double log_f(double a, double b) const;
  Laplace2 laplace() const;

private:
  Target2(Context& ctx, const Cell* cell);
  void prepare();
};

// Newton fits of the log posterior, from 0.
std::pair<double, double> fit_laplace1(Context& ctx, const Cell* cell,
                                       const std::vector<double>& base);
std::pair<double, double> fit_laplace1_at(Context& ctx, const Cell* cell, double at);
Laplace2 fit_laplace2(Context& ctx, const Cell* cell, const std::vector<double>& base,
                      const std::vector<double>& left_w,
                      const std::vector<double>& right_w);

// The normal a quadratic log posterior with score g and information h at x
// is: (mean, sd); the prior scale when h is not a usable information.
std::pair<double, double> quadratic_laplace(double x, double g, double h, double sigma);

// Mode of a*x + b*exp(r*x) - d*x^2/2, and the information there.
double exp_mode(double a, double b, double r, double d, double& info);
Laplace2 pair_laplace(const double g[2], const double H[3], double sigma);

}  // namespace sylvanix

#endif
