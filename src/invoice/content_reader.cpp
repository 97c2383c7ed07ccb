/*
 * Maps an already parsed ParsedJson value onto a BillInput, using the same field tables and fault
 * texts as the body reader. It stops at the first fault and keeps only its bare message. Records
 * are read from objects by key or from arrays by position, and list members call back into
 * read_record for each element.
 */
#include "invoice/content_reader.hpp"

#include <array>
#include <type_traits>

#include "invoice/bill_fields.hpp"

namespace norvex {

namespace {

namespace bf = bill_fields;

// Maps a parsed value onto the records; the first fault ends the reading.
class ContentReader {
public:
    std::string error;

    template <class R>
    bool read_record(const ParsedJson& v, R& record) {
        const auto& fields = bf::Record<R>::fields;
        if (const auto* members = v.as_object()) {
            std::array<bool, std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>> seen{};
            for (const auto& m : *members) {
                const std::size_t index = bf::find_field<R>(m.key);
                // Members whose key is not in the table are ignored.
                if (index == fields.size()) continue;
                // Parsed objects keep every member in order, duplicates included, so a repeated
                // known key is caught here.
                if (seen[index]) return fail(bf::duplicate_field(fields[index].name));
                if (!read_field(m.value, record, fields[index])) return false;
                seen[index] = true;
            }
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!seen[i] && fields[i].required()) return fail(bf::missing_field(fields[i].name));
            }
            return true;
        }
        if (const auto* items = v.as_array()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // Running out of items is allowed only at or past min_array_length; before that it
                // is a length fault naming the record.
                if (i == items->size()) {
                    if (i >= bf::Record<R>::min_array_length) break;
                    return fail(bf::invalid_length(i, bf::Record<R>::with_count));
                }
                if (!read_field((*items)[i], record, fields[i])) return false;
            }
            // Unlike the body reader, extra items are a length fault. Three payment items give
            // "invalid length 3, expected 2 elements in sequence".
            if (items->size() > fields.size()) {
                const std::size_t n = fields.size();
                return fail(bf::invalid_length(items->size(), std::to_string(n) +
                                                                  (n == 1 ? " element in sequence" : " elements in sequence")));
            }
            return true;
        }
        return fail(bf::invalid_type(describe_json_value(v), bf::Record<R>::expecting));
    }

private:
    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }

    template <class R>
    bool read_field(const ParsedJson& v, R& record, const bf::Field<R>& field) {
        return std::visit([&](auto member) { return read_member(v, record.*member); }, field.member);
    }

    bool read_member(const ParsedJson& v, std::string& out) {
        if (const auto* s = v.as_string()) {
            out = *s;
            return true;
        }
        return fail(bf::invalid_type(describe_json_value(v), bf::expecting_text));
    }
    bool read_member(const ParsedJson& v, std::optional<std::string>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        std::string text;
        if (!read_member(v, text)) return false;
        out = std::move(text);
        return true;
    }
    bool read_member(const ParsedJson& v, double& out) {
        // Each of the three parsed number kinds is accepted and converted to double; any other
        // kind is a type fault naming f64.
        if (const auto* u = std::get_if<std::uint64_t>(&v.value)) {
            out = static_cast<double>(*u);
        } else if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
            out = static_cast<double>(*i);
        } else if (const auto* d = std::get_if<double>(&v.value)) {
            out = *d;
        } else {
            return fail(bf::invalid_type(describe_json_value(v), bf::expecting_number));
        }
        return true;
    }
    bool read_member(const ParsedJson& v, std::optional<double>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        double number = 0;
        if (!read_member(v, number)) return false;
        out = number;
        return true;
    }
    template <class E>
    bool read_member(const ParsedJson& v, std::vector<E>& out) {
        const auto* items = v.as_array();
        if (!items) return fail(bf::invalid_type(describe_json_value(v), bf::expecting_list));
        // Items are appended one by one, so on a fault the list keeps the elements read before it.
        out.reserve(items->size());
        for (const auto& item : *items) {
            E element;
            if (!read_record(item, element)) return false;
            out.push_back(std::move(element));
        }
        return true;
    }
};

}  // namespace

Expected<BillInput, std::string> read_bill_input_content(const ParsedJson& payload) {
    ContentReader reader;
    BillInput bill;
    // Only the message survives; the partly filled bill is dropped.
    if (!reader.read_record(payload, bill)) return std::move(reader.error);
    return bill;
}

}  // namespace norvex
