// The cloud link's messages: the envelope reader, the result messages, the
// dispatch against a scripted device, the back-off and the endpoint URL.
#include <gtest/gtest.h>

#include "http/http_support.hpp"
#include "log/log_capture.hpp"
#include "mcf/device_reports.hpp"
#include "cloud/client.hpp"
#include "cloud/dispatch.hpp"
#include "cloud/message.hpp"
#include "cloud/reply.hpp"
#include "cloud/url.hpp"

namespace norvex {
namespace {

using namespace cloud;

std::string outcome(std::string_view text) {
    auto read = read_incoming_msg(text);
    if (!read.ok()) return "error: " + read.error();
    const IncomingMsg& msg = read.value();
    switch (msg.index()) {
    case 0: return "BILL " + std::get<Certify>(msg).invoice_id + " isf=" + std::get<Certify>(msg).payload.isf;
    case 1: return "CHECK";
    case 2: return "INFO";
    case 3: return "PORTS";
    default: return "PONG";
    }
}

const std::string kPayload = R"({"isf":"I","invoice_number":"N","products":[],"payments":[]})";

TEST(CloudEnvelope, ReadsEveryMessageAndReportsFaultsWhereTheyStop) {
    const std::string deep_ok = "{\"type\":\"CHECK\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
    const std::string deep_bad = "{\"type\":\"CHECK\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
    const std::string unknown = "unknown variant `PING`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`";
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {R"({"type":"CHECK"})", "CHECK"},
        {R"({"type":"CHECK","extra":1})", "CHECK"},
        {R"({"extra":[1,2],"type":"CHECK"})", "CHECK"},
        {R"(["CHECK"])", "CHECK"},
        {R"({"type":"INFO","invoiceId":5})", "INFO"},
        {R"({"type":"PORTS","payload":null})", "PORTS"},
        {R"({"type":"PONG"})", "PONG"},
        {" \t\r\n{\"type\":\"CHECK\"} \n\r\t", "CHECK"},
        {R"({"type":"BILL","invoiceId":"F-1","payload":)" + kPayload + "}", "BILL F-1 isf=I"},
        {R"({"payload":)" + kPayload + R"(,"invoiceId":"F-2","other":{},"type":"BILL"})", "BILL F-2 isf=I"},
        {R"({"type":"BILL","invoiceId":"","payload":)" + kPayload + "}", "BILL  isf=I"},
        {R"(["BILL","F-3",)" + kPayload + "]", "BILL F-3 isf=I"},
        {R"({"Type":"CHECK","type":"CHECK"})", "CHECK"},
        {deep_ok, "CHECK"},
        // faults of the envelope, with their position
        {"{}", "error: missing field `type` at line 1 column 2"},
        {"[]", "error: missing field `type` at line 1 column 2"},
        {R"({"Type":"CHECK"})", "error: missing field `type` at line 1 column 16"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"null", "error: invalid type: null, expected internally tagged enum IncomingMsg at line 1 column 4"},
        {"\"x\"", "error: invalid type: string \"x\", expected internally tagged enum IncomingMsg at line 1 column 3"},
        {"12", "error: invalid type: integer `12`, expected internally tagged enum IncomingMsg at line 1 column 2"},
        {R"({"type":"PING"})", "error: " + unknown + " at line 1 column 14"},
        {R"({"type":"bill"})",
         "error: unknown variant `bill`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG` at line 1 column 14"},
        {R"(["PING"])", "error: " + unknown + " at line 1 column 7"},
        {R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"type": [1]})", "error: invalid type: sequence, expected variant identifier at line 1 column 9"},
        {R"({"type":{"a":1}})", "error: invalid type: map, expected variant identifier at line 1 column 8"},
        {R"({"type":[1,})", "error: invalid type: sequence, expected variant identifier at line 1 column 8"},
        {"[" + std::string(200, '['), "error: invalid type: sequence, expected variant identifier at line 1 column 1"},
        {R"({"type":"CHECK","type" :"CHECK"})", "error: duplicate field `type` at line 1 column 23"},
        {R"({"type":"CHECK"} x)", "error: trailing characters at line 1 column 18"},
        {R"({"type":"CHECK"}{"type":"CHECK"})", "error: trailing characters at line 1 column 17"},
        {"{\"type\":\"CHECK\"}\n\nx", "error: trailing characters at line 3 column 1"},
        {R"({"type":"CHECK",})", "error: trailing comma at line 1 column 17"},
        {R"({"type":"CHECK")", "error: EOF while parsing an object at line 1 column 15"},
        {R"({"PING":x,"type":"CHECK"})", "error: expected value at line 1 column 9"},
        {deep_bad, "error: recursion limit exceeded at line 1 column 147"},
        // faults of the BILL data, without a position
        {R"({"type":"BILL","payload":)" + kPayload + "}", "error: missing field `invoiceId`"},
        {R"({"type":"BILL"})", "error: missing field `invoiceId`"},
        {R"({"type":"BILL","invoiceId":"F"})", "error: missing field `payload`"},
        {R"({"type":"BILL","invoiceId":7,"payload":)" + kPayload + "}",
         "error: invalid type: integer `7`, expected a string"},
        {R"({"type":"BILL","invoiceId":"F","payload":null})",
         "error: invalid type: null, expected struct BillInput"},
        {R"({"type":"BILL","invoiceId":"F","payload":{}})", "error: missing field `isf`"},
        {R"({"invoiceId":"F","invoiceId":"G","type":"BILL","payload":)" + kPayload + "}",
         "error: duplicate field `invoiceId`"},
        {R"({"type":"BILL","invoiceId":"F","payload":)" + kPayload + R"(,"payload":1})",
         "error: duplicate field `payload`"},
        {R"({"type":"BILL","invoiceId":"F","payload":{}} x)", "error: missing field `isf`"},
        {R"(["BILL"])", "error: invalid length 0, expected struct variant IncomingMsg::Certify with 2 elements"},
        {R"(["BILL","F-1"])", "error: invalid length 1, expected struct variant IncomingMsg::Certify with 2 elements"},
        {R"(["BILL","F-1",)" + kPayload + ",3]", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["BILL",1,)" + kPayload + "]", "error: invalid type: integer `1`, expected a string"},
        {R"(["CHECK",1,2])", "error: invalid length 2, expected 0 elements in sequence"},
        {R"(["PONG",null])", "error: invalid length 1, expected 0 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(CloudReplies, GenericRepliesAreSortedAndBillResultKeepsItsOrder) {
    EXPECT_EQ(CloudReply::success("CHECK_RESULT", JsonValue(JsonValue::Object{{"status", JsonValue("Ready")}})).to_text(),
              R"({"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"})");
    EXPECT_EQ(CloudReply::failure("INFO_RESULT", "Erreur série : a\nb\"c\\\x1b\x7f/").to_text(),
              "{\"error\":\"Erreur série : a\\nb\\\"c\\\\\\u001b\x7f/\",\"status\":\"error\",\"type\":\"INFO_RESULT\"}");

    BillResult r{"qr", "sc", "nim", "ifu", "num", "dt", "bc", "tc", "bt", "ref"};
    EXPECT_EQ(bill_success_reply("F\"1\té", r),
              "{\"type\":\"BILL_RESULT\",\"invoiceId\":\"F\\\"1\\té\",\"status\":\"success\",\"data\":{"
              "\"qr_code\":\"qr\",\"security_code\":\"sc\",\"nim\":\"nim\",\"ifu\":\"ifu\",\"invoice_number\":\"num\","
              "\"datetime\":\"dt\",\"bill_counter\":\"bc\",\"total_counter\":\"tc\",\"bill_type\":\"bt\","
              "\"mcf_reference\":\"ref\"}}");
    EXPECT_EQ(bill_error_reply("", "Timeout : pas de réponse du MCF dans les 30s"),
              "{\"type\":\"BILL_RESULT\",\"invoiceId\":\"\",\"status\":\"error\",\"error\":\"Timeout : pas de "
              "réponse du MCF dans les 30s\"}");
}

TEST(CloudReplies, PortReport) {
    DriverConfig config;
    config.device_vid = "03eb";
    std::vector<SerialPortEntry> ports{{"COM1", std::nullopt},
                                       {"COM3", SerialPortEntry::Usb{"03EB", "6119", "", ""}}};
    EXPECT_EQ(to_json(port_report(config, std::nullopt, {})),
              R"({"available":[],"configured":null,"detected":null,"target_pid":"6119","target_vid":"03eb"})");
    config.device_port = "COM9";
    EXPECT_EQ(to_json(port_report(config, std::string("COM3"), ports)),
              R"({"available":[{"path":"COM1","usb":null},{"path":"COM3","usb":{"manufacturer":"","pid":"6119",)"
              R"("product":"","vid":"03EB"}}],"configured":"COM9","detected":"COM3","target_pid":"6119",)"
              R"("target_vid":"03eb"})");
}

TEST(CloudDispatch, CutsTheLoggedPayloadOnACharacterBoundary) {
    std::string text(199, 'a');
    text += "é";  // bytes 199 and 200
    text += std::string(99, 'b');
    EXPECT_EQ(cut_logged_payload(text, 200).size(), 199u);
    EXPECT_EQ(cut_logged_payload("short", 200), "short");
    EXPECT_EQ(cut_logged_payload(std::string(300, 'x'), 200).size(), 200u);
    EXPECT_EQ(cut_logged_payload("", 200), "");
}

class CloudDispatchTest : public ::testing::Test {
protected:
    DriverConfig config;
    http_testing::FakeDevice device;
    DeviceAccess access = device.access();

    std::optional<std::string> handle(std::string text) {
        return http_testing::run_task(handle_cloud_message(std::move(text), MessageContext{config, access}));
    }
    // The records of the cloud target, without the level padding.
    static std::vector<std::string> cloud_lines(const testing::LogCapture& capture) {
        std::vector<std::string> out;
        for (const auto& line : capture.lines())
            if (line.find("norvex_driver::ws_client") != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(CloudDispatchTest, CheckAnswersReadyOrDeviceNotConnected) {
    testing::LogCapture capture;
    EXPECT_EQ(handle(R"({"type":"CHECK"})"), R"({"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"})");
    device.check_error = DriverError::mcf_timeout();
    EXPECT_EQ(handle(R"({"type":"CHECK"})"),
              R"({"data":{"status":"DeviceNotConnected"},"status":"success","type":"CHECK_RESULT"})");
    auto lines = cloud_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO norvex_driver::ws_client: [wss] CHECK reçu");
    EXPECT_EQ(lines[1], lines[0]);
}

TEST_F(CloudDispatchTest, InfoGivesAllMembersOrTheDisplayText) {
    device.info.status.mid = "M1";
    auto reply = handle(R"({"type":"INFO"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind(R"({"data":{"address_line1":"","address_line2":"",)", 0), 0u) << *reply;
    EXPECT_NE(reply->find(R"("mid":"M1")"), std::string::npos);
    EXPECT_NE(reply->find(R"("tax_p":""},"status":"success","type":"INFO_RESULT"})"), std::string::npos);
    device.info_error = DriverError::device_not_connected("aucun port");
    EXPECT_EQ(handle(R"({"type":"INFO"})"),
              "{\"error\":\"Module MCF non connecté : aucun port\",\"status\":\"error\",\"type\":\"INFO_RESULT\"}");
}

TEST_F(CloudDispatchTest, PortsListsThenDetectsAndStopsOnAListingFailure) {
    config.device_port = "COM7";
    device.ports = {{"COM1", std::nullopt}};
    device.detected = "COM1";
    EXPECT_EQ(handle(R"({"type":"PORTS"})"),
              R"({"data":{"available":[{"path":"COM1","usb":null}],"configured":"COM7","detected":"COM1",)"
              R"("target_pid":"6119","target_vid":"03EB"},"status":"success","type":"PORTS_RESULT"})");
    device.list_error = DriverError::serial_error("Listage ports : refus");
    EXPECT_EQ(handle(R"({"type":"PORTS"})"),
              "{\"error\":\"Erreur série : Listage ports : refus\",\"status\":\"error\",\"type\":\"PORTS_RESULT\"}");
    EXPECT_EQ(device.list_calls, 2);
    EXPECT_EQ(device.detect_calls, 1);
}

// The handler is made with a text and a context that are gone before it
// first runs: it must hold its own copies.
TEST_F(CloudDispatchTest, AStoredHandlerRunsAfterItsArgumentsAreGone) {
    device.ports = {{"COM1", std::nullopt}};
    auto task = handle_cloud_message(R"({"type":"PORTS","pad":")" + std::string(40, 'p') + "\"}",
                                     MessageContext{DriverConfig(config), device.access()});
    EXPECT_EQ(http_testing::run_task(std::move(task)),
              R"({"data":{"available":[{"path":"COM1","usb":null}],"configured":null,"detected":null,)"
              R"("target_pid":"6119","target_vid":"03EB"},"status":"success","type":"PORTS_RESULT"})");
}

TEST_F(CloudDispatchTest, BillCertifiesWithoutValidationAndEchoesTheInvoiceId) {
    testing::LogCapture capture;
    device.bill.invoice_number = "DGI-9";
    // A negative price and no payment: the HTTP checks would refuse it.
    std::string text = R"({"type":"BILL","invoiceId":"F\"1","payload":{"isf":"I","invoice_number":"N",)"
                       R"("products":[{"label":"L","tax":"B","price":-5}],"payments":[]}})";
    auto reply = handle(text);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind(R"({"type":"BILL_RESULT","invoiceId":"F\"1","status":"success","data":{"qr_code":)", 0), 0u);
    ASSERT_EQ(device.certified.size(), 1u);
    EXPECT_EQ(device.certified[0].isf, "I");
    ASSERT_EQ(device.certified[0].products.size(), 1u);

    device.certify_error = DriverError::mcf_app_error("refus");
    EXPECT_EQ(handle(text), R"({"type":"BILL_RESULT","invoiceId":"F\"1","status":"error","error":"Erreur MCF : refus"})");
    auto lines = cloud_lines(capture);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "INFO norvex_driver::ws_client: [wss] BILL reçu — invoiceId: F\"1");
    EXPECT_EQ(lines[1], "INFO norvex_driver::ws_client: [wss] CERTIFIED F\"1 — DGI# DGI-9");
    EXPECT_EQ(lines[3], "ERROR norvex_driver::ws_client: [wss] Erreur certification F\"1 : Erreur MCF : refus");
}

TEST_F(CloudDispatchTest, PongAndUnreadableTextsGetNoReply) {
    testing::LogCapture capture;
    EXPECT_EQ(handle(R"({"type":"PONG"})"), std::nullopt);
    EXPECT_EQ(handle(""), std::nullopt);
    std::string long_text = R"({"type":"PING","pad":")" + std::string(300, 'p') + "\"}";
    EXPECT_EQ(handle(long_text), std::nullopt);
    auto lines = cloud_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "WARN norvex_driver::ws_client: [wss] Message non reconnu : EOF while parsing a value at "
                        "line 1 column 0 — payload: ");
    EXPECT_EQ(lines[1], "WARN norvex_driver::ws_client: [wss] Message non reconnu : unknown variant `PING`, expected "
                        "one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG` at line 1 column 14 — payload: " +
                            long_text.substr(0, 200));
    EXPECT_EQ(device.check_calls + device.info_calls + device.certify_calls + device.list_calls, 0);
}

TEST(CloudBackoff, WaitsDoubleUpToTheSeventhFailureThenFiveMinutes) {
    testing::LogCapture capture;
    Backoff backoff;
    std::vector<long long> waits;
    for (int i = 0; i < 8; ++i) waits.push_back(backoff.after_failure("e").count());
    EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 300, 300}));
    EXPECT_EQ(backoff.after_clean_end().count(), 1);
    EXPECT_EQ(backoff.after_failure("e").count(), 1);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "WARN norvex_driver::ws_client: [wss] Connexion perdue : e. Reconnexion dans 1s… (tentative 1)");
    EXPECT_EQ(lines[5], "WARN norvex_driver::ws_client: [wss] Connexion perdue : e. Reconnexion dans 32s… (tentative 6)");
    EXPECT_EQ(lines[6], "WARN norvex_driver::ws_client: [wss] Serveur injoignable (7 tentatives) — nouvelle "
                        "tentative dans 5 min. Cause : e");
    EXPECT_NE(lines[7].find("(8 tentatives)"), std::string::npos);
    EXPECT_EQ(lines[8], "INFO norvex_driver::ws_client: [wss] Connexion fermée. Reconnexion dans 1s…");
    EXPECT_NE(lines[9].find("dans 1s… (tentative 1)"), std::string::npos);
}

TEST(CloudClient, MissingSettingsEndTheTaskWithOneRecord) {
    testing::LogCapture capture;
    http_testing::run_task([]() -> Task<int> {
        co_await run_cloud_client("", "", {});
        co_await run_cloud_client("wss://h/mcf/ws", "", {});
        co_return 0;
    }());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ERROR norvex_driver::ws_client: [wss] DRIVER_WSS_URL non configuré — client cloud "
                        "désactivé.");
    EXPECT_NE(lines[1].find("→ Configurez DRIVER_WSS_URL=wss://cloud.example.com/mcf/ws"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "ERROR norvex_driver::ws_client: [wss] DRIVER_API_KEY non configuré — client cloud "
                        "désactivé.");
}

TEST(CloudUrl, PartsOfTheEndpoint) {
    struct Case {
        std::string url;
        std::string expected;  // scheme|host|Host header|port|target, or the error
    } cases[] = {
        {"wss://cloud.example.com/mcf/ws", "wss|cloud.example.com|cloud.example.com|-|/mcf/ws"},
        {"WS://h:8080", "ws|h|h:8080|8080|/"},
        {"wss://u:secret@h:1/p?q=1#frag", "wss|h|h:1|1|/p?q=1"},
        {"wss://[::1]:9/x", "wss|::1|[::1]:9|9|/x"},
        {"wss://h?q", "wss|h|h|-|/?q"},
        {"https://h:443/", "https|h|h:443|443|/"},
        {"not a url", "relative URL without a base"},
        {"wss://", "empty host"},
        {"wss://:80/x", "empty host"},
        {"wss://h:99999/", "invalid port number"},
        {"wss://h:8a/", "invalid port number"},
        {"wss://a b/", "invalid domain character"},
        {"wss://[zz]/", "invalid IPv6 address"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_url(c.url);
        std::string got;
        if (!parsed.ok()) {
            got = parsed.error();
        } else {
            const ParsedUrl& u = parsed.value();
            got = u.scheme + "|" + u.host + "|" + u.host_header + "|" + (u.port ? std::to_string(*u.port) : "-") +
                  "|" + u.target;
        }
        EXPECT_EQ(got, c.expected) << c.url;
    }
}

// The password never reaches the log, whether or not the rest of the URL can
// be used.
TEST(CloudUrl, LoggedUrlHidesThePassword) {
    struct Case {
        std::string url;
        std::string logged;
    } cases[] = {
        {"wss://u:secret@h/", "wss://u:***@h/"},
        {"wss://h/", "wss://h/"},
        {"wss://u@h/", "wss://u@h/"},
        {"wss://u:@h/", "wss://u:@h/"},
        {"wss://u:p@ss@h:1/x", "wss://u:***@h:1/x"},
        // An unencoded '/', '?', '#' or '@' in the password: the user
        // information runs to the last '@', so none of it shows.
        {"wss://user:s3cr/et9pw@127.0.0.1:1/mcf/ws", "wss://user:***@127.0.0.1:1/mcf/ws"},
        {"wss://u:a?b@h/", "wss://u:***@h/"},
        {"wss://u:a#b@h/", "wss://u:***@h/"},
        {"wss://u:a@b/c?d#e@h:1/x", "wss://u:***@h:1/x"},
        {"wss://u:p/w@h/path@x", "wss://u:***@x"},
        // The rule does not know a password from a path: an '@' after a ':'
        // in the path hides what follows that ':'.
        {"wss://h/p?q=a:b@c", "wss://h/p?q=a:***@c"},
        {"wss://h/p@c", "wss://h/p@c"},
        {"wss://u:pw@h:99999/", "wss://u:***@h:99999/"},
        {"wss://u:pw@h:8a/", "wss://u:***@h:8a/"},
        {"wss://u:pw@/", "wss://u:***@/"},
        {"wss://u:pw@a b/", "wss://u:***@a b/"},
        {"wss://u:pw@[zz]/", "wss://u:***@[zz]/"},
        {" wss://u:pw@h/", " wss://u:***@h/"},
        {"wss:u:pw@h/", "wss:***@h/"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace norvex
