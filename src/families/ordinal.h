// Ordered categorical responses: P(y = c) = F(cut_c - eta) - F(cut_{c-1} - eta)
// with F the logistic, standard normal or complementary log-log distribution
// function. The free functions serve every ordinal family, plain or augmented.
#ifndef SYLVANIX_FAMILIES_ORDINAL_H
#define SYLVANIX_FAMILIES_ORDINAL_H

#include "families/concrete.h"
#include "families/make_family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// Link codes: 0 logit, 1 probit, 2 complementary log-log.
double link_cdf(double x, int link);
double link_pdf(double x, int link);
double link_pdf_slope(double x, int link);  // derivative of link_pdf
double link_log_pdf(double x, int link);
// log(F(hi) - F(lo)) computed without cancellation; -Inf unless lo < hi.
double log_cdf_diff(double lo, double hi, int link);

double ordinal_log_prob(int c, double eta, const arma::vec& cuts, int J, int link);

// Observation indices per category code 0 ... J - 1; other codes are skipped.
std::vector<std::vector<int>> group_by_category(const arma::vec& y, int J);

// Slice-samples cuts[1] ... cuts[J - 2] in turn; cuts[0] fixes the location.
void update_ordinal_cuts(arma::vec& cuts, int J, int link,
                         const std::vector<std::vector<int>>& groups,
                         const arma::vec& w, const arma::rowvec& eta,
                         double cut_alpha, double cut_anchor, bool cut_prior);

// The keys every ordinal family reads from its specification list.
struct OrdinalSettings {
    int num_cat;
    arma::vec cuts;
    bool update_cuts;
    double cut_alpha;
    double cut_anchor;
    bool cut_prior;
};

OrdinalSettings read_ordinal_settings(const Rcpp::List& spec);

class OrdinalFamily : public Concrete<OrdinalFamily> {
public:
    int link;
    int num_cat;
    arma::vec cuts;
    bool update_cuts;
    double cut_alpha;
    double cut_anchor;
    bool cut_prior;
    std::vector<std::vector<int>> by_category;

    OrdinalFamily(const arma::vec& y, const arma::vec& w, int link, int num_cat,
                  const arma::vec& cuts, bool update_cuts, double cut_alpha,
                  double cut_anchor, bool cut_prior);

    double logdens_unit(int i, const double* row) const override;
    void score_info_unit(int i, const double* row, int k, double* score,
                         double* info) const override;
    void update_aux(const arma::mat& eta) override;
    std::vector<std::string> aux_names() const override;
    arma::vec aux_values() const override;
    void set_aux(const arma::vec& v) override;
    arma::vec report_shift(const arma::mat& eta) const override;
    arma::vec aux_values_shifted(const arma::vec& c) const override;
};

std::unique_ptr<Family> build_ordinal_family(const FamilyArgs& args);

}  // namespace sylvanix

#endif
