// The JSON mapping of the invoice records, shared by the request body reader
// and the cloud payload reader: keys, field order, which fields are required,
// and the texts of the mapping faults.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invoice/records.hpp"

namespace norvex::bill_fields {

// One pointer-to-member alternative per kind of value a record holds. Both readers visit it to
// choose their read_member overload, so a new member type needs an alternative here and an
// overload in each reader.
template <class R>
using Member = std::variant<std::string R::*, std::optional<std::string> R::*, double R::*, std::optional<double> R::*,
                            std::vector<ProductInput> R::*, std::vector<PaymentInput> R::*,
                            std::vector<AdditionalInfoEntryInput> R::*>;

template <class R>
struct Field {
    std::string_view name;
    Member<R> member;
    // A list that is empty when its key is missing (or, in the array form,
    // when the array stops before it).
    bool defaults_to_empty = false;

    // A plain string, number or list is required unless marked defaults_to_empty. Optional members
    // are never required, and a missing key leaves them empty.
    bool required() const {
        if (defaults_to_empty) return false;
        return std::holds_alternative<std::string R::*>(member) || std::holds_alternative<double R::*>(member) ||
               std::holds_alternative<std::vector<ProductInput> R::*>(member) ||
               std::holds_alternative<std::vector<PaymentInput> R::*>(member) ||
               std::holds_alternative<std::vector<AdditionalInfoEntryInput> R::*>(member);
    }
};

// Declared only. find_field and both readers compile only for the record types that have a
// specialization below.
template <class R>
struct Record;

template <>
struct Record<BillInput> {
    using B = BillInput;
    static constexpr std::string_view expecting = "struct BillInput";
    // The count in this text matches the size of the field array below, and the two must change
    // together.
    static constexpr std::string_view with_count = "struct BillInput with 20 elements";
    // The order of the fields is also the position order of the array form: element i is read into
    // fields[i]. Reordering them changes which array element fills which member.
    static inline const std::array<Field<B>, 20> fields{{
        {"operator_id", &B::operator_id},
        {"operator_name", &B::operator_name},
        {"client_type", &B::client_type},
        {"client_ifu", &B::client_ifu},
        {"client_name", &B::client_name},
        {"client_address", &B::client_address},
        {"client_phone", &B::client_phone},
        {"client_email", &B::client_email},
        {"client_rccm", &B::client_rccm},
        {"isf", &B::isf},
        {"invoice_number", &B::invoice_number},
        {"price_mode", &B::price_mode},
        {"vt", &B::vt},
        {"rt", &B::rt},
        {"rn", &B::rn},
        {"receipt_nature", &B::receipt_nature},
        {"psvb", &B::psvb},
        {"products", &B::products},
        {"payments", &B::payments},
        {"supplementary_info", &B::supplementary_info, true},
    }};
    // The array form may stop before supplementary_info.
    static constexpr std::size_t min_array_length = 19;
};

template <>
struct Record<ProductInput> {
    using P = ProductInput;
    static constexpr std::string_view expecting = "struct ProductInput";
    static constexpr std::string_view with_count = "struct ProductInput with 11 elements";
    static inline const std::array<Field<P>, 11> fields{{
        {"label", &P::label},
        {"internal_code", &P::internal_code},
        {"tax", &P::tax},
        {"price", &P::price},
        {"quantity", &P::quantity},
        {"itype", &P::itype},
        {"specific_tax_rate", &P::specific_tax_rate},
        {"specific_tax_total", &P::specific_tax_total},
        {"specific_tax_desc", &P::specific_tax_desc},
        {"original_price", &P::original_price},
        {"price_change_explanation", &P::price_change_explanation},
    }};
    // Equal to the field count, so a product array must list all eleven values, with null standing
    // for an empty optional.
    static constexpr std::size_t min_array_length = 11;
};

template <>
struct Record<PaymentInput> {
    using P = PaymentInput;
    static constexpr std::string_view expecting = "struct PaymentInput";
    static constexpr std::string_view with_count = "struct PaymentInput with 2 elements";
    static inline const std::array<Field<P>, 2> fields{{
        {"mode", &P::mode},
        {"amount", &P::amount},
    }};
    static constexpr std::size_t min_array_length = 2;
};

template <>
struct Record<AdditionalInfoEntryInput> {
    using A = AdditionalInfoEntryInput;
    static constexpr std::string_view expecting = "struct AdditionalInfoEntryInput";
    static constexpr std::string_view with_count = "struct AdditionalInfoEntryInput with 2 elements";
    static inline const std::array<Field<A>, 2> fields{{
        {"lid", &A::lid},
        {"content", &A::content},
    }};
    static constexpr std::size_t min_array_length = 2;
};

// Index of the field named exactly `key`, or the field count when none is.
template <class R>
std::size_t find_field(std::string_view key) {
    // Names are compared exactly, case included. The not-found value is fields.size(), which
    // callers test against to skip unknown keys.
    const auto& fields = Record<R>::fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == key) return i;
    }
    return fields.size();
}

inline constexpr std::string_view expecting_text = "a string";
inline constexpr std::string_view expecting_number = "f64";
inline constexpr std::string_view expecting_list = "a sequence";

// For example, invalid_type("map", expecting_number) gives "invalid type: map, expected f64".
inline std::string invalid_type(std::string_view shown, std::string_view expected) {
    std::string out = "invalid type: ";
    out += shown;
    out += ", expected ";
    out += expected;
    return out;
}

// For example, invalid_length(1, Record<PaymentInput>::with_count) gives "invalid length 1,
// expected struct PaymentInput with 2 elements".
inline std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The name is wrapped in backticks: missing_field("isf") gives "missing field `isf`".
inline std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

inline std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

}  // namespace norvex::bill_fields
