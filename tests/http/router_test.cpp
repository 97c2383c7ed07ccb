// The local HTTP API in process: routes, default answers, CORS, HEAD, error
// bodies and the request log, through the router with a scripted device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http/http_support.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"
#include "http/handlers.hpp"
#include "http/request_log.hpp"
#include "log/logging_test_env.hpp"

namespace norvex {
namespace {

using http::HeaderList;
using http::HttpRequest;
using http::HttpResponse;
using http_testing::FakeDevice;
using http_testing::request;
using http_testing::run_task;
using http_testing::with_cors;

const HeaderList kJson = {{"content-type", "application/json"}};

// The two ways into the router: its coroutine chain alone (`handle`), or as
// the connection serves a request: the plain chain (`handle_now`) for what
// is answered at once, the coroutine chain for what waits.
enum class Form { Coroutine, AsServed };
// Lets gtest print a Form by name in failure messages.
void PrintTo(Form form, std::ostream* out) { *out << (form == Form::Coroutine ? "Coroutine" : "AsServed"); }

class RouterTest : public ::testing::Test {
protected:
    DriverConfig config;
    FakeDevice device;
    http_testing::LogCapture quiet;  // keeps the request lines out of the test output
    Form form = Form::Coroutine;

    // A new router is built for each request. In AsServed form a handle_now answer is used as is,
    // and only a request it leaves unanswered goes through the coroutine chain, as a connection
    // does.
    HttpResponse send(HttpRequest r) {
        auto router = http::build_router(config, device.access());
        if (form == Form::AsServed)
            if (auto now = router->handle_now(r)) return *std::move(now);
        return run_task(router->handle(std::move(r)));
    }
};

// The routes, default answers, CORS and request log, whichever way in.
class EachForm : public RouterTest, public ::testing::WithParamInterface<Form> {
protected:
    // Each parameter value runs every EachForm test once, setting the form before the test body.
    EachForm() { form = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Router, EachForm, ::testing::Values(Form::Coroutine, Form::AsServed),
                         [](const auto& info) { return info.param == Form::Coroutine ? "Coroutine" : "AsServed"; });

struct RouteCase {
    const char* name;
    HttpRequest request;
    unsigned status;
    HeaderList headers;  // besides the CORS ones
    std::string body;
};

TEST_P(EachForm, RoutesAndDefaultAnswers) {
    device.now = std::chrono::system_clock::time_point(std::chrono::seconds(1738311342));  // 2025-01-31T08:15:42Z
    // Its timestamp comes from device.now above, and its keys are sorted.
    const std::string health =
        R"({"device":{"pid":"6119","vid":"03EB"},"mock":false,"status":"ok","timestamp":"2025-01-31T08:15:42+00:00","version":"1.0.0"})";
    const RouteCase cases[] = {
        {"health", request("GET", "/health"), 200, kJson, health},
        {"health with a query", request("GET", "/health?verbose=1"), 200, kJson, health},
        {"health in absolute form", request("GET", "http://127.0.0.1:38917/health"), 200, kJson, health},
        {"HEAD runs the GET handler, no body",
         request("HEAD", "/health"),
         200,
         {{"content-type", "application/json"}, {"content-length", std::to_string(health.size())}},
         ""},
        {"check", request("GET", "/check"), 200, kJson, R"({"status":"Ready"})"},
        {"trailing slash is another path", request("GET", "/health/"), 404, {}, ""},
        {"unknown path", request("GET", "/nothing"), 404, {}, ""},
        {"prefix is not a match", request("GET", "/healthz"), 404, {}, ""},
        {"authority form has no path", request("CONNECT", "127.0.0.1:38917"), 404, {}, ""},
        {"POST on a GET route", request("POST", "/health"), 405, {{"allow", "GET,HEAD"}}, ""},
        {"DELETE on a GET route", request("DELETE", "/ports"), 405, {{"allow", "GET,HEAD"}}, ""},
        {"methods are case-sensitive", request("get", "/info"), 405, {{"allow", "GET,HEAD"}}, ""},
        {"GET on /bill", request("GET", "/bill"), 405, {{"allow", "POST"}}, ""},
        {"HEAD on /bill", request("HEAD", "/bill"), 405, {{"allow", "POST"}}, ""},
    };
    for (const auto& c : cases) {
        HttpResponse r = send(c.request);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(http_testing::sorted(r.headers), with_cors(c.headers)) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    // Only the /check row reaches the device. The health, 404 and 405 rows never do.
    EXPECT_EQ(device.check_calls, 1);
}

// Only requests whose handler waits on the device or the blocking pool are
// watched for a departing client: the plain chain leaves them untouched and
// unanswered. Everything else, 404, 405 and OPTIONS on a waiting route
// included, it answers at once.
TEST_F(RouterTest, OnlyDeviceRoutesWait) {
    auto router = http::build_router(config, device.access());
    const std::pair<HttpRequest, bool> cases[] = {
        {request("GET", "/health"), false},       {request("HEAD", "/health"), false},
        {request("GET", "/check"), true},         {request("HEAD", "/check"), true},
        {request("GET", "/info?x=1"), true},      {request("GET", "/ports"), true},
        {request("POST", "/bill"), true},         {request("GET", "/bill"), false},
        {request("OPTIONS", "/bill"), false},     {request("POST", "/check"), false},
        {request("HEAD", "/bill"), false},        {request("OPTIONS", "/check"), false},
        {request("GET", "/nothing"), false},      {request("GET", "http://127.0.0.1:38917/info"), true},
    };
    std::size_t answered = 0;
    for (auto [r, waits] : cases) {
        // A nullopt means the request waits on the device or the blocking pool and is left for the
        // coroutine chain.
        std::optional<HttpResponse> now = router->handle_now(r);
        EXPECT_EQ(!now, waits) << r.method << " " << r.target;
        answered += now ? 1 : 0;
    }
    // handle_now never calls the device, even for the requests it leaves unanswered.
    EXPECT_EQ(device.check_calls + device.info_calls + device.list_calls + device.certify_calls, 0);
    EXPECT_EQ(quiet.messages("[http] ").size(), answered) << "a request line for a request left unanswered";
}

TEST_P(EachForm, PreflightOnAnyPathIsAnsweredByTheCorsLayer) {
    // A preflight answer adds the wildcard method and header permissions to the default CORS
    // headers.
    const HeaderList preflight = with_cors({{"access-control-allow-methods", "*"}, {"access-control-allow-headers", "*"}});
    for (const char* path : {"/bill", "/nothing", "/info"}) {
        // An OPTIONS request with an origin and a requested method is answered by the CORS layer,
        // with 200 even on an unknown path and no device call.
        HttpResponse r = send(request("OPTIONS", path,
                                      {{"origin", "https://app.example"}, {"access-control-request-method", "POST"}}));
        EXPECT_EQ(r.status, 200u) << path;
        EXPECT_EQ(http_testing::sorted(r.headers), preflight) << path;
        EXPECT_EQ(r.body, "") << path;
    }
    EXPECT_EQ(device.certify_calls + device.info_calls, 0);
}

// A request's task owns what it needs: kept and run only once the router
// that made it is gone, it answers as a live router does.
TEST_P(EachForm, ARequestTaskOutlivesItsRouter) {
    const std::string bill =
        R"({"isf":"A","invoice_number":"1","products":[{"label":"x","tax":"A","price":1}],"payments":[{"mode":"V","amount":1}]})";
    const HttpRequest requests[] = {
        request("GET", "/health"),          request("HEAD", "/check"),   request("GET", "/info"),
        request("GET", "/ports"),           request("POST", "/bill", kJson, bill),
        request("OPTIONS", "/bill"),        request("GET", "/nothing"),
    };
    // The router is a local of this lambda, so it is destroyed when the lambda returns, before the
    // task it made runs.
    auto task_of_a_gone_router = [&](const HttpRequest& r) {
        auto router = http::build_router(config, device.access());
        return router->handle(r);
    };
    for (const auto& r : requests) {
        HttpResponse late = run_task(task_of_a_gone_router(r));
        HttpResponse live = send(r);
        EXPECT_EQ(late.status, live.status) << r.method << " " << r.target;
        EXPECT_EQ(late.headers, live.headers) << r.method << " " << r.target;
        EXPECT_EQ(late.body, live.body) << r.method << " " << r.target;
    }
    // POST /bill reaches the device twice: once in the late task and once in the live send.
    EXPECT_EQ(device.certify_calls, 2);
}

struct CorsCase {
    const char* name;
    std::vector<std::string> configured;
    std::optional<std::string> origin;
    std::optional<std::string> allowed;  // access-control-allow-origin, or none
};

TEST_P(EachForm, CorsOriginPolicy) {
    // Origins must match exactly, and a "*" entry allows all. Entries holding control characters
    // such as \n or \x7f are skipped, TAB excepted. An empty list answers "*", while a list left
    // with no valid entry allows nobody.
    const CorsCase cases[] = {
        {"empty list, no origin", {}, std::nullopt, "*"},
        {"empty list, any origin", {}, "https://x.example", "*"},
        {"listed origin comes back", {"https://a.example", "https://b.example"}, "https://b.example", "https://b.example"},
        {"trailing slash differs", {"https://a.example"}, "https://a.example/", std::nullopt},
        {"letter case differs", {"https://a.example"}, "HTTPS://A.EXAMPLE", std::nullopt},
        {"no origin header", {"https://a.example"}, std::nullopt, std::nullopt},
        {"a star entry allows all", {"https://a.example", "*"}, "https://z.example", "*"},
        {"only entry invalid: nobody", {"https://a.example\n"}, "https://a.example", std::nullopt},
        {"invalid entry skipped, others kept", {"bad\x7f", "https://a.example"}, "https://a.example", "https://a.example"},
        {"TAB is allowed", {"a\tb"}, "a\tb", "a\tb"},
    };
    for (const auto& c : cases) {
        config.cors_origins = c.configured;
        HeaderList headers;
        if (c.origin) headers.emplace_back("origin", *c.origin);
        // Every method must answer with the same origin policy, always carry vary, and never carry
        // allow-credentials.
        for (const char* method : {"GET", "OPTIONS", "POST"}) {
            HttpResponse r = send(request(method, "/health", headers));
            const std::string* allow = r.header("access-control-allow-origin");
            EXPECT_EQ(allow ? std::optional<std::string>(*allow) : std::nullopt, c.allowed) << c.name << " " << method;
            EXPECT_TRUE(r.header("vary")) << c.name;
            EXPECT_FALSE(r.header("access-control-allow-credentials")) << c.name;
        }
    }
}

TEST_F(RouterTest, CheckAnswers200WhateverTheDeviceSays) {
    // /check always answers 200 and reports a device failure in its body, with the error's message
    // and DeviceNotConnected.
    device.check_error = DriverError::mcf_timeout();
    HttpResponse r = send(request("GET", "/check"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "{\"error\":\"Timeout : pas de réponse du MCF dans les 30s\",\"status\":\"DeviceNotConnected\"}");

    device.check_error = DriverError::device_not_connected("aucun port (VID=03EB PID=6119)");
    r = send(request("GET", "/check"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body,
              "{\"error\":\"Module MCF non connecté : aucun port (VID=03EB PID=6119)\",\"status\":\"DeviceNotConnected\"}");
}

TEST_F(RouterTest, InfoAnswersTheDeviceRecordOrTheError) {
    device.info.status.mid = "TS01";
    device.info.company_name = "Société \"A\"";
    HttpResponse r = send(request("GET", "/info"));
    EXPECT_EQ(r.status, 200u);
    // The expected body is produced by the same serializer rather than written out. The quotes in
    // the company name go through its escaping.
    EXPECT_EQ(r.body, to_json(serialize_device_info(device.info)));
    EXPECT_EQ(*r.header("content-type"), "application/json");

    device.info_error = DriverError::device_not_connected("COM9");
    r = send(request("GET", "/info"));
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, "{\"code\":\"DEVICE_NOT_CONNECTED\",\"message\":\"Module MCF non connecté : COM9\"}");
}

TEST_F(RouterTest, PortsReportListsThenDetects) {
    config.device_port = "COM7";
    // The configured port and VID are echoed as given, "0X03EB" unchanged.
    config.device_vid = "0X03EB";
    device.ports = {
        {"COM1", std::nullopt},
        {"COM4", SerialPortEntry::Usb{"03EB", "6119", "", "MCF"}},
    };
    device.detected = "COM4";
    HttpResponse r = send(request("GET", "/ports"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body,
              R"({"available":[{"path":"COM1","usb":null},{"path":"COM4","usb":{"manufacturer":"","pid":"6119","product":"MCF","vid":"03EB"}}],)"
              R"("configured":"COM7","detected":"COM4","target_pid":"6119","target_vid":"0X03EB"})");

    // An empty configured port and a failed detection are both reported as null.
    config.device_port = "";
    config.device_vid = "03EB";
    device.ports.clear();
    device.detected.reset();
    r = send(request("GET", "/ports"));
    EXPECT_EQ(r.body, R"({"available":[],"configured":null,"detected":null,"target_pid":"6119","target_vid":"03EB"})");
    // Detection runs once after each successful listing, twice so far.
    EXPECT_EQ(device.detect_calls, 2);

    device.list_error = DriverError::serial_error("Listage ports : accès refusé");
    r = send(request("GET", "/ports"));
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, "{\"code\":\"SERIAL_ERROR\",\"message\":\"Erreur série : Listage ports : accès refusé\"}");
    // A failed listing answers 503 and skips detection.
    EXPECT_EQ(device.detect_calls, 2) << "no detection after a failed listing";
}

TEST(DriverErrorResponse, StatusCodeAndBodyPerKind) {
    struct Case {
        DriverError error;
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {DriverError::device_not_connected("COM3"), 503,
         "{\"code\":\"DEVICE_NOT_CONNECTED\",\"message\":\"Module MCF non connecté : COM3\"}"},
        {DriverError::serial_error("x"), 503, "{\"code\":\"SERIAL_ERROR\",\"message\":\"Erreur série : x\"}"},
        {DriverError::mcf_nak(), 400, "{\"code\":\"MCF_NAK\",\"message\":\"MCF : requête invalide (NAK)\"}"},
        {DriverError::mcf_timeout(), 504,
         "{\"code\":\"MCF_TIMEOUT\",\"message\":\"Timeout : pas de réponse du MCF dans les 30s\"}"},
        {DriverError::mcf_app_error("E:12"), 422, R"({"code":"MCF_APP_ERROR","message":"Erreur MCF : E:12"})"},
        {DriverError::validation_error("isf : champ obligatoire"), 400,
         R"({"code":"VALIDATION_ERROR","message":"Validation : isf : champ obligatoire"})"},
        {DriverError::internal_error("a \"b\"\n\x01"), 500,
         R"({"code":"INTERNAL_ERROR","message":"Erreur interne : a \"b\"\n\u0001"})"},
    };
    for (const auto& c : cases) {
        HttpResponse r = http::driver_error_response(c.error);
        EXPECT_EQ(r.status, c.status) << c.error.code();
        EXPECT_EQ(r.headers, (HeaderList{{"content-type", "application/json"}}));
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(HealthTimestamp, AdaptiveFractionAndNumericOffset) {
    using namespace std::chrono;
    const auto at = [](long long seconds, long long nanos) {
        // Builds a time point from whole seconds plus nanoseconds, cast to the system clock's
        // tick.
        return system_clock::time_point(duration_cast<system_clock::duration>(seconds * 1s + nanoseconds(nanos)));
    };
    const long long t = 1738311342;  // 2025-01-31T08:15:42Z
    EXPECT_EQ(http::rfc3339_utc(at(t, 0)), "2025-01-31T08:15:42+00:00");
    // The fraction takes as few three-digit groups as it needs: 250000000 ns gives .250, 250001000
    // ns gives .250001, 100 ns gives .000000100, and zero gives none.
    EXPECT_EQ(http::rfc3339_utc(at(t, 250000000)), "2025-01-31T08:15:42.250+00:00");
    EXPECT_EQ(http::rfc3339_utc(at(t, 250001000)), "2025-01-31T08:15:42.250001+00:00");
    EXPECT_EQ(http::rfc3339_utc(at(t, 100)), "2025-01-31T08:15:42.000000100+00:00");
    // A leap-day case, and below it the zero point of the clock.
    EXPECT_EQ(http::rfc3339_utc(at(951782400, 0)), "2000-02-29T00:00:00+00:00");
    EXPECT_EQ(http::rfc3339_utc(at(0, 0)), "1970-01-01T00:00:00+00:00");
}

TEST(RequestLog, PathAndMilliseconds) {
    const std::pair<const char*, const char*> paths[] = {
        {"/info?full=1", "/info"}, {"/", "/"},           {"http://h:1", "/"},  {"http://h:1/bill?x", "/bill"},
        {"h:1", ""},               {"/a/b?c?d", "/a/b"}, {"http://h?q", "/"},
    };
    // The query is cut at the first '?', and an absolute target keeps only its path, "/" when it
    // has none. An authority-form target gives an empty path.
    for (auto [target, path] : paths) EXPECT_EQ(http::target_path(target), path) << target;

    using namespace std::chrono;
    const steady_clock::time_point start{};
    // Whole milliseconds, truncated: 900 µs gives 0 and 1999700 µs gives 1999. An end before the
    // start gives 0.
    EXPECT_EQ(http::elapsed_ms(start, start + microseconds(900)), 0);
    EXPECT_EQ(http::elapsed_ms(start, start + microseconds(1999700)), 1999);
    EXPECT_EQ(http::elapsed_ms(start + 5ms, start), 0);
}

Task<HttpResponse> no_content(HttpRequest) { co_return HttpResponse{204, {}, {}}; }

// The request-log layer's task keeps its own copy of the next layer: the
// one it was given may be gone before the task runs.
TEST(RequestLog, TheTaskKeepsTheNextLayer) {
    http_testing::LogCapture capture;
    // The Next is a temporary made from a function pointer and is gone before run_task runs the
    // task.
    Task<HttpResponse> task = http::log_requests(request("GET", "/x"), http::Next(&no_content));
    EXPECT_EQ(run_task(std::move(task)).status, 204u);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].message.rfind("[http] GET /x → 204 (", 0), 0u) << capture.records[0].message;
}

TEST_P(EachForm, OneLogLinePerRequestAndAnErrorRecordFor5xx) {
    // This capture takes over the sink from the fixture's quiet capture for this test.
    http_testing::LogCapture capture;
    // A device error on /info gives a 503, which should produce one error record.
    device.info_error = DriverError::serial_error("x");
    send(request("GET", "/info?full=1"));
    send(request("OPTIONS", "/bill"));
    send(request("GET", "/nothing"));
    send(request("POST", "/health"));

    // Captures the method, the path, the status and the milliseconds of a request line.
    const std::regex http_line(R"(\[http\] (\S+) (\S*) \xe2\x86\x92 (\d+) \((\d+)ms\))");
    std::vector<std::string> lines;
    std::vector<std::string> failures;
    for (const auto& r : capture.records) {
        if (r.message.rfind("[http] ", 0) == 0) {
            EXPECT_EQ(r.level, log::Level::Info);
            EXPECT_EQ(r.target, "norvex_driver::server");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r.message, m, http_line)) << r.message;
            lines.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        } else if (r.level == log::Level::Error) {
            std::string text = r.message;
            // The record's fields are joined onto the message so the regex below can check the
            // classification and latency together.
            for (const auto& f : r.fields) text += " " + f.name + "=" + f.value;
            failures.push_back(text);
        } else {
            // Any other record must be below Info, that is a debug trace record.
            EXPECT_LT(r.level, log::Level::Info) << "only debug trace records besides: " << r.message;
        }
    }
    // One line per request, in send order, with the query cut from the path.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /info 503", "OPTIONS /bill 200", "GET /nothing 404", "POST /health 405"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(std::regex_match(failures[0], std::regex(R"(response failed classification=Status code: 503 Service )"
                                                         R"(Unavailable latency=\d+ ms)")))
        << failures[0];
    // The request line comes before the trace layer's failure record.
    auto first_of = [&](const char* prefix) {
        // Returns the record count when nothing matches, so a missing request line or failure
        // record makes the comparison below fail.
        for (std::size_t i = 0; i < capture.records.size(); ++i)
            if (capture.records[i].message.rfind(prefix, 0) == 0) return i;
        return capture.records.size();
    };
    EXPECT_LT(first_of("[http] GET /info"), first_of("response failed"));
}

// With the request span recorded, what the handler and the device work
// write belongs to it: before the device, on the blocking thread, and after
// the coroutine resumes elsewhere; so does the request line of a request the
// plain chain answers. Records outside a request carry no span.
TEST(RequestSpan, HandlerAndDeviceRecordsBelongToTheRequest) {
    // The guards restore both variables when the test ends. NO_COLOR keeps colour codes out of the
    // file so its lines compare as plain text.
    log::test_env::EnvGuard filter_env("NORVEX_LOG");
    log::test_env::EnvGuard colour_env("NO_COLOR");
    log::test_env::set_env("NORVEX_LOG", "debug");
    log::test_env::set_env("NO_COLOR", "1");
    // A name built from the steady clock's count keeps runs from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("norvex-request-span-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log"))
            .string();
    log::init_logging(&file);

    FakeDevice device;
    DeviceAccess access = device.access();
    // Logs before, during and after the move to the blocking pool, then answers with the blocking
    // job's result.
    access.check = []() -> Task<Result<void>> {
        log::info("norvex_test", "before the device");
        std::function<void()> job = [] { log::info("norvex_test", "on the blocking thread"); };
        auto ran = co_await spawn_blocking(std::move(job));
        log::info("norvex_test", "after the device");
        co_return ran;
    };
    auto router = http::build_router(DriverConfig{}, std::move(access));
    HttpResponse response;
    {
        // The runtime is destroyed at the end of this scope, before the file is read.
        Runtime runtime{2};
        auto run = [](std::shared_ptr<const http::Router> r, HttpResponse* out) -> Task<void> {
            HttpRequest check = request("GET", "/check");
            *out = co_await r->handle(std::move(check));
        };
        runtime.block_on(run(router, &response));
    }
    HttpRequest health = request("GET", "/health");
    // /health is answered at once by the plain chain, and its request line must still carry its
    // own span.
    ASSERT_TRUE(router->handle_now(health));
    log::info("norvex_test", "outside any request");
    // Logging is turned off and set up again without a file before the file is read.
    log::test_env::set_env("NORVEX_LOG", "off");
    log::init_logging();

    EXPECT_EQ(response.status, 200u);
    std::vector<std::string> lines;
    {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.find("norvex_test") != std::string::npos || line.find("[http]") != std::string::npos)
                lines.push_back(line.substr(line.find(' ') + 1));
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    const std::string span = "request{method=GET uri=/check version=HTTP/1.1}: ";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         " INFO " + span + "norvex_test: before the device",
                         " INFO " + span + "norvex_test: on the blocking thread",
                         " INFO " + span + "norvex_test: after the device",
                         lines.size() > 3 ? lines[3] : std::string(),
                         lines.size() > 4 ? lines[4] : std::string(),
                         " INFO norvex_test: outside any request",
                     }));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3].rfind(" INFO " + span + "norvex_driver::server: [http] GET /check → 200 (", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4].rfind(" INFO request{method=GET uri=/health version=HTTP/1.1}: "
                             "norvex_driver::server: [http] GET /health → 200 (",
                             0),
              0u)
        << lines[4];
}

}  // namespace
}  // namespace norvex
