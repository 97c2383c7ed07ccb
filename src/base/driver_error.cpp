/*
 * Gives each DriverError kind a fixed code text and a French display text. Most kinds show a
 * prefix followed by the error's own message. MCF_NAK and MCF_TIMEOUT show fixed text, since they
 * carry no message.
 */
#include "base/driver_error.hpp"

namespace norvex {

std::string_view DriverError::code() const {
    switch (kind_) {
    case Kind::DEVICE_NOT_CONNECTED: return "DEVICE_NOT_CONNECTED";
    case Kind::SERIAL_ERROR: return "SERIAL_ERROR";
    case Kind::MCF_NAK: return "MCF_NAK";
    case Kind::MCF_TIMEOUT: return "MCF_TIMEOUT";
    case Kind::MCF_APP_ERROR: return "MCF_APP_ERROR";
    case Kind::VALIDATION_ERROR: return "VALIDATION_ERROR";
    case Kind::INTERNAL_ERROR: return "INTERNAL_ERROR";
    }
    // Reached only for a kind_ outside the listed enumerators, since every listed one returns
    // above.
    return "INTERNAL_ERROR";
}

std::string driver_error_message(const DriverError& error) {
    // The blank before ':' is a plain U+0020; accented letters are single code points.
    std::string_view prefix;
    switch (error.kind()) {
    case DriverError::Kind::DEVICE_NOT_CONNECTED: prefix = "Module MCF non connecté : "; break;
    case DriverError::Kind::SERIAL_ERROR: prefix = "Erreur série : "; break;
    // Whole text returned; there is no message to append for this kind.
    case DriverError::Kind::MCF_NAK: return "MCF : requête invalide (NAK)";
    case DriverError::Kind::MCF_TIMEOUT: return "Timeout : pas de réponse du MCF dans les 30s";
    case DriverError::Kind::MCF_APP_ERROR: prefix = "Erreur MCF : "; break;
    case DriverError::Kind::VALIDATION_ERROR: prefix = "Validation : "; break;
    case DriverError::Kind::INTERNAL_ERROR: prefix = "Erreur interne : "; break;
    }
    // For example, validation_error("montant") gives "Validation : montant". A kind outside the
    // enumerators leaves prefix empty, so the message alone is returned.
    std::string text(prefix);
    text += error.message();
    return text;
}

}  // namespace norvex
