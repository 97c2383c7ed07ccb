// A value or a DriverError: what every device and request operation returns.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/driver_error.hpp"

namespace norvex {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(DriverError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    DriverError& error() & { assert(!ok()); return std::get<1>(v_); }
    const DriverError& error() const& { assert(!ok()); return std::get<1>(v_); }
    DriverError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, DriverError> v_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

// Success with no value.
template <>
class [[nodiscard]] Result<void> : public Result<Unit> {
public:
    Result() : Result<Unit>(Unit{}) {}
    Result(DriverError error) : Result<Unit>(std::move(error)) {}
};

}  // namespace norvex
