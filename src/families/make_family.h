// Building a response family from its name, its link name and the list of
// its settings (`spec`, keyed by setting name) that the R side prepares.
#ifndef SYLVANIX_FAMILIES_MAKE_FAMILY_H
#define SYLVANIX_FAMILIES_MAKE_FAMILY_H

#include "families/family.h"

#include <memory>
#include <string>
#include <vector>

namespace sylvanix {

// What a family's constructor row receives.
struct FamilyArgs {
    const std::string& family;
    const std::string& link;
    const arma::vec& y;
    const arma::vec& w;
    const Rcpp::List& spec;
};

using FamilyBuilder = std::unique_ptr<Family> (*)(const FamilyArgs& args);

// Optional keys: the default when the list has no names or no element of that
// name; otherwise the first such element, converted (a bad value is an error,
// not a default).
double opt_double(const Rcpp::List& spec, const char* name, double dflt);
bool opt_bool(const Rcpp::List& spec, const char* name, bool dflt);

// The plain family of that name, refreshed, with an R link attached where the
// row allows one.
std::unique_ptr<Family> build_family(const std::string& family,
                                     const std::string& link,
                                     const arma::vec& y, const arma::vec& w,
                                     const Rcpp::List& spec);

// Wraps f in a family whose single predictor goes through a link given as R
// functions when the specification carries one; otherwise returns f.
std::unique_ptr<Family> attach_r_link(std::unique_ptr<Family> f,
                                      const Rcpp::List& spec);

// build_family, then the varying-coefficient wrap when basis has columns.
std::unique_ptr<Family> make_family(const std::string& family,
                                    const std::string& link,
                                    const arma::vec& y, const arma::vec& w,
                                    const Rcpp::List& spec,
                                    const arma::mat& basis);

// The data-augmentation variant of the same model, or null when none applies.
std::unique_ptr<Family> augmented_family(
    const std::string& family, const std::string& link, const arma::vec& y,
    const arma::vec& w, const Rcpp::List& spec,
    const std::vector<std::string>& augment, const arma::mat& basis);

}  // namespace sylvanix

#endif
