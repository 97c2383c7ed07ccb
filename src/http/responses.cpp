// JSON answers and the status of each driver error kind.
#include "http/responses.hpp"

namespace norvex::http {

HttpResponse json_response(unsigned status, const JsonValue& body) { return json_response(status, to_json(body)); }

HttpResponse json_response(unsigned status, std::string body) {
    HttpResponse response{status, {}, std::move(body)};
    // Room for the headers the router's layers add on the way out.
    response.headers.reserve(4);
    response.headers.emplace_back("content-type", "application/json");
    return response;
}

HttpResponse driver_error_response(DriverError error) {
    unsigned status = 500;
    switch (error.kind()) {
    case DriverError::Kind::DEVICE_NOT_CONNECTED:
    case DriverError::Kind::SERIAL_ERROR: status = 503; break;
    case DriverError::Kind::MCF_NAK:
    case DriverError::Kind::VALIDATION_ERROR: status = 400; break;
    case DriverError::Kind::MCF_TIMEOUT: status = 504; break;
    case DriverError::Kind::MCF_APP_ERROR: status = 422; break;
    case DriverError::Kind::INTERNAL_ERROR: status = 500; break;
    }
    JsonValue::Object body;
    body.emplace("code", JsonValue(error.code()));
    body.emplace("message", JsonValue(driver_error_message(error)));
    return json_response(status, JsonValue(std::move(body)));
}

}  // namespace norvex::http
