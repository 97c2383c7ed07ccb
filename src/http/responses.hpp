// The answers that handlers build: a JSON document, or a driver error as its
// status and {"code","message"} body.
#pragma once

#include <string>

#include "base/driver_error.hpp"
#include "http/message.hpp"
#include "json/value.hpp"

namespace norvex::http {

// An answer with a compact JSON body and content-type application/json.
HttpResponse json_response(unsigned status, const JsonValue& body);
// The same with the JSON text already written.
HttpResponse json_response(unsigned status, std::string body);

// The error answer of a handler: the kind's status and {"code","message"}.
HttpResponse driver_error_response(DriverError error);

}  // namespace norvex::http
