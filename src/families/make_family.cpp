/*
 * Builds a Family from its name by searching a fixed name table, then optionally wraps it in a
 * link given as R functions (attach_r_link) and in a varying-coefficient basis (wrap_basis). Each
 * built family has refresh_eta_free called before any wrap, and the link wrapper is refreshed
 * again once it exists. augmented_family follows the same path through a second table whose rows
 * also match on link and on a condition over y and w; it returns null when the family was not
 * requested, when an R link is present, or when no row matches. opt_double and opt_bool read
 * optional settings from spec, with has_name and first_named doing the lookup over the list's
 * names.
 */
#include "families/make_family.h"

#include "families/augmented/linked_family.h"
#include "families/augmented/r_family.h"
#include "families/gamma_ls.h"
#include "families/gaussian.h"
#include "families/gaussian_ls.h"
#include "families/beta.h"
#include "families/binomial.h"
#include "families/gamma.h"
#include "families/multinom.h"
#include "families/negbin.h"
#include "families/ordbeta.h"
#include "families/ordinal.h"
#include "families/poisson.h"
#include "families/tweedie.h"
#include "families/varying.h"
#include "families/zero_inflated.h"

#include <cstring>

namespace sylvanix {

namespace {

// One row per family name; a new family adds its row (and its header). Rows
// with r_link accept a link given as R functions in the specification.
struct FamilyRow {
    const char* name;
    FamilyBuilder build;
    bool r_link;
};

// Kept in the order in which names are listed for users; names are distinct,
// so the order does not change which row matches.
const FamilyRow kFamilyRows[] = {
    {"custom", build_custom_family, false},
    {"gaussian", build_gaussian_family, true},
    {"gaussian_ls", build_gaussian_ls_family, false},
    {"Gamma_ls", build_gamma_ls_family, false},
    {"binomial", build_binomial_family, true},
    {"poisson", build_poisson_family, true},
    {"negbin", build_negbin_family, true},
    {"Gamma", build_gamma_family, true},
    {"ordinal", build_ordinal_family, false},
    {"multinomial", build_multinom_family, false},
    {"zip", build_zip_family, false},
    {"zinb", build_zinb_family, false},
    {"beta", build_beta_family, true},
    {"tweedie", build_tweedie_family, true},
    {"ordbeta", build_ordbeta_family, false},
};

// Conditions on the data under which an augmented variant is exact.
enum class DataCondition {
    unit_weights,         // every weight exactly 1
    positive_weights,     // every weight > 0
    unit_weights_binary,  // unit weights and every response exactly 0 or 1
};

// link == nullptr matches any link. The first row whose name, link and data
// condition hold is used.
struct AugmentedRow {
    const char* family;
    const char* link;
    DataCondition condition;
    FamilyBuilder build;
};

// A function-local static, so the table is built on the first call and shared by every later call.
const std::vector<AugmentedRow>& augmented_rows() {
    static const std::vector<AugmentedRow> rows = {};
    return rows;
}

// A list without names has a null names attribute, so that case returns false before the loop.
// Names are compared by exact string equality, and a name that appears twice still gives a single
// true.
bool has_name(const Rcpp::List& spec, const char* name) {
    SEXP names = Rf_getAttrib(spec, R_NamesSymbol);
    if (Rf_isNull(names)) return false;
    for (R_xlen_t j = 0; j < Rf_xlength(names); ++j) {
        if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0) return true;
    }
    return false;
}

// Returns the element at the first matching name, so later duplicates are ignored, and R_NilValue
// when none matches. A null names attribute has length 0 here, so an unnamed list also gives
// R_NilValue; augmented_family relies on this when it tests link_theta without calling has_name.
SEXP first_named(const Rcpp::List& spec, const char* name) {
    SEXP names = Rf_getAttrib(spec, R_NamesSymbol);
    for (R_xlen_t j = 0; j < Rf_xlength(names); ++j) {
        if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0) {
            return VECTOR_ELT(spec, j);
        }
    }
    return R_NilValue;
}

// Example: y = (0, 1, 1) with w = (1, 1, 2) fails unit_weights_binary at i = 2 on its weight, even
// though every response is binary, while positive_weights holds.
bool holds(DataCondition c, const arma::vec& y, const arma::vec& w) {
    switch (c) {
        case DataCondition::unit_weights:
            return arma::all(w == 1.0);
        case DataCondition::positive_weights:
            return arma::all(w > 0.0);
        case DataCondition::unit_weights_binary:
            for (arma::uword i = 0; i < y.n_elem; ++i) {
                if (w(i) != 1.0 || (y(i) != 0.0 && y(i) != 1.0)) return false;
            }
            return true;
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

// Callers call this only when basis has columns; make_family also checks its row count first.
std::unique_ptr<Family> wrap_basis(std::unique_ptr<Family> f,
                                   const Rcpp::List& spec,
                                   const arma::mat& basis) {
    return wrap_varying(std::move(f), varying_spec(spec, basis));
}

}  // namespace

// Without an element of that name the default is returned; otherwise Rcpp::as converts the first
// such element and raises an error when the conversion fails.
double opt_double(const Rcpp::List& spec, const char* name, double dflt) {
    if (!has_name(spec, name)) return dflt;
    return Rcpp::as<double>(first_named(spec, name));
}

bool opt_bool(const Rcpp::List& spec, const char* name, bool dflt) {
    if (!has_name(spec, name)) return dflt;
    return Rcpp::as<bool>(first_named(spec, name));
}

std::unique_ptr<Family> build_family(const std::string& family,
                                     const std::string& link,
                                     const arma::vec& y, const arma::vec& w,
                                     const Rcpp::List& spec) {
    // args holds references to the caller's arguments and lives only for this call.
    const FamilyArgs args{family, link, y, w, spec};
    // Linear search by exact name, and the first match is built. 'Gamma' and 'Gamma_ls' are
    // distinct strings, so each selects its own row.
    for (const FamilyRow& row : kFamilyRows) {
        if (family != row.name) continue;
        std::unique_ptr<Family> f = row.build(args);
        // Refreshed before any link wrap so the inner family's eta-free terms are current;
        // attach_r_link then refreshes the wrapper too.
        f->refresh_eta_free();
        return row.r_link ? attach_r_link(std::move(f), spec) : std::move(f);
    }
    // Reached only when no row's name equals family.
    Rcpp::stop("Unsupported family '%s'.", family);
}

std::unique_ptr<Family> attach_r_link(std::unique_ptr<Family> f,
                                      const Rcpp::List& spec) {
    // Without a link_theta key, f is returned unwrapped whatever its predictor count.
    if (!has_name(spec, "link_theta")) return f;
    // This check runs before the function test, so a link_theta of any type stops the build for a
    // family with more than one predictor.
    if (f->num_predictors != 1) {
        Rcpp::stop(
            "a link supplied from R needs a family with one additive "
            "predictor; this one has %d.",
            f->num_predictors);
    }
    SEXP theta = first_named(spec, "link_theta");
    // A link_theta that is not a function leaves f unwrapped.
    if (!Rf_isFunction(theta)) return f;
    // Taken by name without a check, so it is R_NilValue when absent.
    SEXP dtheta = first_named(spec, "link_dtheta");
    auto linked = std::make_unique<LinkedFamily>(std::move(f), theta, dtheta);
    linked->refresh_eta_free();
    return linked;
}

std::unique_ptr<Family> make_family(const std::string& family,
                                    const std::string& link,
                                    const arma::vec& y, const arma::vec& w,
                                    const Rcpp::List& spec,
                                    const arma::mat& basis) {
    std::unique_ptr<Family> f = build_family(family, link, y, w, spec);
    // With no basis columns the plain family is returned, whatever the basis row count.
    if (basis.n_cols == 0) return f;
    // Otherwise the basis must have exactly one row per observation.
    if (basis.n_rows == y.n_elem) return wrap_basis(std::move(f), spec, basis);
    Rcpp::stop("the varying-coefficient basis has %d rows and the response "
               "has %d.",
               static_cast<int>(basis.n_rows), static_cast<int>(y.n_elem));
}

std::unique_ptr<Family> augmented_family(
    const std::string& family, const std::string& link, const arma::vec& y,
    const arma::vec& w, const Rcpp::List& spec,
    const std::vector<std::string>& augment, const arma::mat& basis) {
    bool asked = false;
    // The family must appear in augment, compared by exact name.
    for (const std::string& a : augment) asked = asked || a == family;
    if (!asked) return nullptr;
    // The augmented variants model the family's own link; one given from R
    // would be dropped.
    if (Rf_isFunction(first_named(spec, "link_theta"))) return nullptr;
    for (const AugmentedRow& row : augmented_rows()) {
        if (family != row.family) continue;
        // A row with a null link accepts any link.
        if (row.link != nullptr && link != row.link) continue;
        if (!holds(row.condition, y, w)) continue;
        std::unique_ptr<Family> f = row.build({family, link, y, w, spec});
        f->refresh_eta_free();
        // Refreshed before the optional basis wrap, as in build_family.
        if (basis.n_cols == 0) return f;
        return wrap_basis(std::move(f), spec, basis);
    }
    return nullptr;
}

}  // namespace sylvanix
