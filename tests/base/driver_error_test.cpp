/*
 * Checks each DriverError factory against the code it reports and the French text that
 * driver_error_message builds from it. Each factory is checked once, including an empty detail and
 * a detail holding quotes and a line break, which must come through unchanged.
 */
#include <gtest/gtest.h>

#include "base/driver_error.hpp"

namespace norvex {
namespace {

// One table row: the error a factory made, the code it must report and the exact text it must
// display.
struct ErrorCase {
    DriverError error;
    std::string_view code;
    std::string_view display;
};

TEST(DriverError, CodeAndFrenchDisplayText) {
    const ErrorCase cases[] = {
        {DriverError::device_not_connected("COM7"), "DEVICE_NOT_CONNECTED", "Module MCF non connecté : COM7"},
        {DriverError::serial_error(""), "SERIAL_ERROR", "Erreur série : "},
        {DriverError::mcf_nak(), "MCF_NAK", "MCF : requête invalide (NAK)"},
        {DriverError::mcf_timeout(), "MCF_TIMEOUT", "Timeout : pas de réponse du MCF dans les 30s"},
        {DriverError::mcf_app_error("E:12"), "MCF_APP_ERROR", "Erreur MCF : E:12"},
        {DriverError::validation_error("isf : champ obligatoire"), "VALIDATION_ERROR",
         "Validation : isf : champ obligatoire"},
        {DriverError::internal_error("a \"b\"\nc"), "INTERNAL_ERROR", "Erreur interne : a \"b\"\nc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        // The code is streamed with a failed check so that the message shows which row's text did
        // not match.
        EXPECT_EQ(driver_error_message(c.error), c.display) << c.code;
    }
}

}  // namespace
}  // namespace norvex
