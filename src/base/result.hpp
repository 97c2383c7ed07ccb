// A value or an error. Expected<T, E> carries the local error kind of a layer
// (a port fault, a JSON fault, a failure text); Result<T> is Expected<T,
// DriverError>, what every device and request operation returns.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/driver_error.hpp"

namespace norvex {

// An error marked as such, for an Expected whose value could also be built
// from a bare E (the same type, or one E converts to).
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

namespace detail {
template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<Unexpected<E>> = true;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
    template <class U>
    static constexpr bool is_wrapper =
        std::is_same_v<std::remove_cvref_t<U>, Expected> || detail::is_unexpected_v<std::remove_cvref_t<U>>;
    // What could be taken for either a value or an error is neither: a bare
    // error is accepted only where E does not convert to T, and otherwise
    // comes through unexpected(); a value that also converts to E is refused
    // unless T and E are one type.
    static constexpr bool bare_error = !std::is_convertible_v<const E&, T>;

public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
        requires(!is_wrapper<U> && std::is_convertible_v<U &&, T> &&
                 (std::is_same_v<T, E> || !std::is_convertible_v<U &&, E>))
    Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G = E>
        requires(bare_error && !is_wrapper<G> && std::is_convertible_v<G &&, E> && !std::is_convertible_v<G &&, T>)
    Expected(G&& error) : v_(std::in_place_index<1>, std::forward<G>(error)) {}
    template <class G>
        requires std::is_constructible_v<E, G &&>
    Expected(Unexpected<G> error) : v_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success with no value, or the error.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G = E>
        requires(!std::is_same_v<std::remove_cvref_t<G>, Expected> &&
                 !detail::is_unexpected_v<std::remove_cvref_t<G>> && std::is_convertible_v<G &&, E>)
    Expected(G&& error) : error_(std::in_place, std::forward<G>(error)) {}
    template <class G>
        requires std::is_constructible_v<E, G &&>
    Expected(Unexpected<G> error) : error_(std::in_place, std::move(error.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    E& error() & { assert(!ok()); return *error_; }
    const E& error() const& { assert(!ok()); return *error_; }
    E&& error() && { assert(!ok()); return *std::move(error_); }

private:
    std::optional<E> error_;
};

template <class T>
using Result = Expected<T, DriverError>;

}  // namespace norvex
