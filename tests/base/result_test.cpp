/*
 * Checks how Expected<T, E> chooses between a value and an error: a bare argument becomes
 * whichever side it converts to, and unexpected(...) forces the error side. The static_asserts
 * check that Result is the DriverError alias and that ambiguous bare values are refused at compile
 * time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace norvex {
namespace {

using Numbers = Expected<std::vector<int>, std::string>;
using Same = Expected<std::string, std::string>;
using Detected = Expected<std::optional<std::string>, std::string>;  // E converts to T

// Where a bare value could be read either way, it must not compile at all.
static_assert(!std::is_convertible_v<std::string, Detected>);
static_assert(!std::is_convertible_v<const char*, Detected>);
// A const char* converts both to bool and to std::string, so it could be either a value or an
// error.
static_assert(!std::is_convertible_v<const char*, Expected<bool, std::string>>);
static_assert(std::is_same_v<Result<int>, Expected<int, DriverError>>);
static_assert(std::is_same_v<Result<void>, Expected<void, DriverError>>);

TEST(Expected, AValueOrAnErrorFromWhatIsGiven) {
    Numbers numbers = std::vector<int>{1, 2};
    ASSERT_TRUE(numbers.ok());
    EXPECT_EQ(numbers->size(), 2u);
    // A std::string cannot become a vector<int>, so it lands on the error side.
    Numbers refused = std::string("no numbers");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no numbers");

    // When T and E are the same type, a bare value is a value; only unexpected makes an error.
    Same value = "v";
    Same error = unexpected("e");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, "v");
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error(), "e");

    Detected port = std::optional<std::string>("COM3");
    // An empty optional is still a held value, not an error.
    Detected none = std::nullopt;
    Detected failed = unexpected(std::string("no list"));
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(*port, "COM3");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no list");
}

TEST(Expected, VoidHoldsOnlyTheError) {
    Expected<void, std::string> done;
    EXPECT_TRUE(done.ok());
    // With no value type, a bare argument can only be the error.
    Expected<void, std::string> refused = "refused";
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "refused");

    Result<void> outcome;
    outcome = DriverError::mcf_timeout();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), DriverError::mcf_timeout());
}

TEST(Expected, MovesTheValueAndTheErrorOut) {
    Expected<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(7);
    // The rvalue overload hands over the move-only pointer.
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);

    Result<std::unique_ptr<int>> failed = DriverError::serial_error("gone");
    DriverError error = std::move(failed).error();
    EXPECT_EQ(error, DriverError::serial_error("gone"));
}

}  // namespace
}  // namespace norvex
