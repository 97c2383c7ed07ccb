// TEMPORARY stand-ins so the HTTP branch builds and runs before the other
// branches land. Deleted at merge; nothing outside this file refers to it.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "body_reader.hpp"
#include "config/config.hpp"
#include "driver/commands/invoice.hpp"
#include "driver/commands/status.hpp"
#include "driver/runner.hpp"
#include "lib/runtime.hpp"

namespace norvex {

// ---- configuration -------------------------------------------------------------
namespace {
// Unset variables read as empty, and load_config treats empty as keeping the default.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
// Upper-cases byte by byte; the unsigned char cast keeps bytes above 127 from reaching toupper as
// negative values.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// Builds the configuration from environment variables alone. An empty variable keeps the
// DriverConfig default, except DEVICE_PORT, which is copied even when empty.
DriverConfig load_config() {
    DriverConfig c;
    c.device_port = env("DEVICE_PORT");
    if (!env("DEVICE_VID").empty()) c.device_vid = upper(env("DEVICE_VID"));
    if (!env("DEVICE_PID").empty()) c.device_pid = upper(env("DEVICE_PID"));
    if (!env("DRIVER_HOST").empty()) c.driver_host = env("DRIVER_HOST");
    // atoi gives 0 for non-numeric text, and the cast keeps the low 16 bits, so 70000 becomes
    // 4464.
    if (!env("DRIVER_PORT").empty()) c.driver_port = static_cast<std::uint16_t>(std::atoi(env("DRIVER_PORT").c_str()));
    std::string origins = env("DRIVER_CORS_ORIGINS");
    std::size_t start = 0;
    // Splits on commas and keeps empty pieces: "a,,b" yields "a", "", "b" and "a," yields "a", "".
    // An unset variable yields no origins.
    while (!origins.empty() && start <= origins.size()) {
        auto comma = origins.find(',', start);
        if (comma == std::string::npos) comma = origins.size();
        c.cors_origins.push_back(origins.substr(start, comma - start));
        start = comma + 1;
    }
    // Only the exact texts "1" and "true" enable it; "TRUE" or "yes" do not.
    c.mcf_mock = env("MCF_MOCK") == "1" || env("MCF_MOCK") == "true";
    // Any value other than "cloud", including unset, selects Local.
    c.driver_mode = env("DRIVER_MODE") == "cloud" ? DriverMode::Cloud : DriverMode::Local;
    return c;
}
// Built on the first call and kept, so environment changes after that are not seen.
const DriverConfig& driver_config() {
    static const DriverConfig config = load_config();
    return config;
}
std::optional<std::string> config_file_path() { return std::nullopt; }
std::string config_dir() { return "."; }

// ---- runtime ---------------------------------------------------------------------
class BlockingPool {};

struct Runtime::Impl {
    boost::asio::io_context io;
    // The work guard keeps io.run from returning when no work is queued, so the workers stay alive
    // until the destructor resets it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
    BlockingPool pool;
};

Runtime::Runtime(unsigned worker_threads) : impl_(std::make_unique<Impl>()) {
    // Zero asks for one worker per hardware thread; hardware_concurrency may report 0, hence the
    // floor of 1.
    if (worker_threads == 0) worker_threads = std::max(1u, std::thread::hardware_concurrency());
    // Every worker runs the same io_context, so any handler may execute on any of them.
    for (unsigned i = 0; i < worker_threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}
// Resets the guard, then stop makes every run return even with handlers still queued; the workers
// are joined before Impl is destroyed.
Runtime::~Runtime() {
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
}
boost::asio::io_context& Runtime::io() { return impl_->io; }
BlockingPool& Runtime::blocking() { return impl_->pool; }
// Spawns main on the pool and blocks the calling thread until it finishes; an exception thrown by
// main is rethrown here by get().
void Runtime::block_on(boost::asio::awaitable<void> main) {
    std::promise<void> done;
    boost::asio::co_spawn(impl_->io, std::move(main), [&](std::exception_ptr e) {
        if (e)
            done.set_exception(e);
        else
            done.set_value();
    });
    done.get_future().get();
}

// Runs job on its own detached thread and suspends the coroutine on a timer that never expires;
// when the job returns, the thread cancels the timer, which resumes the coroutine.
boost::asio::awaitable<Result<void>> spawn_blocking(std::function<void()> job) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(ex, boost::asio::steady_timer::time_point::max());
    // The job and the timer are held by shared_ptr, so the detached thread keeps them alive on its
    // own.
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    std::thread([shared, timer, ex]() {
        (*shared)();
        // The cancel is posted onto the coroutine's executor rather than called from the job
        // thread.
        boost::asio::post(ex, [timer] { timer->cancel(); });
    }).detach();
    boost::system::error_code ec;
    // Cancelling completes the wait with operation_aborted; redirect_error stores that in ec
    // instead of throwing, and ec is not checked.
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // Always reports success; the job has no way to return an error through this path.
    co_return Result<void>();
}

// ---- device ----------------------------------------------------------------------
Result<McfReply> mock_transport(McfTransportContext, std::uint8_t cmd, std::string_view) {
    // Only cmd is set; every other reply field keeps its default.
    McfReply r;
    r.cmd = cmd;
    return r;
}

boost::asio::awaitable<Result<void>> run_device_job(std::function<void(McfTransportContext, McfTransport)> job) {
    // Without MCF_MOCK the call fails at once with device_not_connected, and the message names the
    // configured VID and PID.
    if (!driver_config().mcf_mock)
        co_return DriverError::device_not_connected(
            fmt::format("aucun port trouv\u00e9 (VID={} PID={})", driver_config().device_vid, driver_config().device_pid));
    auto shared = std::make_shared<std::function<void(McfTransportContext, McfTransport)>>(std::move(job));
    // The job receives a null context and mock_transport as its transport.
    std::function<void()> work = [shared] { (*shared)(nullptr, &mock_transport); };
    auto ran = co_await spawn_blocking(std::move(work));
    // Passes on spawn_blocking's result, which is always success.
    co_return ran;
}

Result<void> check_device(McfTransportContext, McfTransport) { return Result<void>(); }

// Returns fixed identification values whatever the transport.
Result<DeviceInfo> read_device_info(McfTransportContext, McfTransport) {
    DeviceInfo info;
    info.mid = "TS01000001";
    info.ifu = "0202212345678";
    info.counter = "42";
    return info;
}

JsonValue serialize_device_info(DeviceInfo info) {
    JsonValue::Object o;
    o.emplace("mid", JsonValue(info.mid));
    o.emplace("ifu", JsonValue(info.ifu));
    o.emplace("counter", JsonValue(info.counter));
    return JsonValue(std::move(o));
}

Result<BillResult> certify_invoice(McfTransportContext, McfTransport, InvoiceRequest request) {
    // One counter is shared by all calls in the process: the third call returns bill and total
    // counters of "3" and the reference "TS01000001-3".
    static std::atomic<int> counter{0};
    int n = ++counter;
    BillResult r;
    r.invoice_number = request.invoice_number;
    r.bill_counter = std::to_string(n);
    r.total_counter = std::to_string(n);
    r.bill_type = "FV";
    r.nim = "TS01000001";
    // ifu is copied from request.isf.
    r.ifu = request.isf;
    r.security_code = "TEST-CODE";
    r.qr_code = "F;TS01000001;TEST";
    r.mcf_reference = "TS01000001-" + std::to_string(n);
    return r;
}

boost::asio::awaitable<Result<std::vector<SerialPortEntry>>> list_serial_ports_async() {
    co_return std::vector<SerialPortEntry>{};
}
boost::asio::awaitable<std::optional<std::string>> detect_mcf_port_async() { co_return std::nullopt; }

// ---- body reader (small JSON reader, object form only) -------------------------
namespace {
// Parsed JSON value; only the member that matches t holds data. Objects keep their members in text
// order as pairs, duplicates included.
struct J {
    enum T { Null, Bool, Num, Str, Arr, Obj } t = Null;
    double n = 0;
    bool b = false;
    std::string s;
    std::vector<J> a;
    std::vector<std::pair<std::string, J>> o;
};
// Recursive-descent parser over s with cursor i; err keeps only the first failure message.
struct P {
    std::string_view s;
    std::size_t i = 0;
    std::string err;
    // Skips the four JSON whitespace characters.
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool fail(const char* m) {
        if (err.empty()) err = m;
        return false;
    }
    bool str(std::string& out) {
        ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\') {
                ++i;
                if (i >= s.size()) return fail("EOF while parsing a string");
                char c = s[i];
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                auto b = static_cast<unsigned char>(s[i]);
                // The bytes 0xFF and 0xFE never occur in UTF-8 text, so either one rejects the
                // string.
                if (b == 0xFF || b == 0xFE) return fail("invalid unicode code point");
                out += s[i];
            }
            ++i;
        }
        if (i >= s.size()) return fail("EOF while parsing a string");
        ++i;
        return true;
    }
    int depth = 0;
    bool val(J& v) {
        // Nesting past 128 values fails; Leave lowers depth on every return path, failures
        // included.
        if (++depth > 128) return fail("recursion limit exceeded");
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth};
        ws();
        if (i >= s.size()) return fail("EOF while parsing a value");
        char c = s[i];
        if (c == '{') {
            v.t = J::Obj;
            ++i;
            ws();
            // An empty object closes at once. Otherwise every member needs a string key, so a
            // trailing comma as in {"a":1,} fails with "key must be a string".
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                ws();
                if (i >= s.size()) return fail("EOF while parsing an object");
                if (s[i] != '"') return fail("key must be a string");
                std::string k;
                if (!str(k)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected `:`");
                ++i;
                J m;
                if (!val(m)) return false;
                // Members are appended as parsed, so a repeated key appears twice.
                v.o.emplace_back(k, std::move(m));
                ws();
                if (i >= s.size()) return fail("EOF while parsing an object");
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == '}') return ++i, true;
                return fail("expected `,` or `}`");
            }
        }
        if (c == '[') {
            v.t = J::Arr;
            ++i;
            ws();
            // An empty list closes at once; a trailing comma as in [1,] reaches val on ']' and
            // fails with "expected value".
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                J m;
                if (!val(m)) return false;
                v.a.push_back(std::move(m));
                ws();
                if (i >= s.size()) return fail("EOF while parsing a list");
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == ']') return ++i, true;
                return fail("expected `,` or `]`");
            }
        }
        if (c == '"') {
            v.t = J::Str;
            return str(v.s);
        }
        // Literals are matched as whole words, so a truncated "nul" falls through to "expected
        // value".
        if (s.substr(i, 4) == "true") { v.t = J::Bool; v.b = true; i += 4; return true; }
        if (s.substr(i, 5) == "false") { v.t = J::Bool; i += 5; return true; }
        if (s.substr(i, 4) == "null") { i += 4; return true; }
        // Scans the run of number characters and lets strtod convert it, e.g. -3.25e-3 becomes
        // -0.00325.
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t st = i;
            while (i < s.size() && std::string_view("+-.eE0123456789").find(s[i]) != std::string_view::npos) ++i;
            v.t = J::Num;
            v.n = std::strtod(std::string(s.substr(st, i - st)).c_str(), nullptr);
            return true;
        }
        return fail("expected value");
    }
};

// Copies J values into BillInput fields; err and path record only the first type mismatch.
struct Mapper {
    std::string err;
    std::string path;
    bool want_str(const J& v, std::string& out, const std::string& p) {
        if (v.t != J::Str) return bad(p, "a string");
        out = v.s;
        return true;
    }
    // null leaves the optional empty; any other value that is not a string is an error.
    bool opt_str(const J& v, std::optional<std::string>& out, const std::string& p) {
        if (v.t == J::Null) return true;
        std::string s;
        if (!want_str(v, s, p)) return false;
        out = s;
        return true;
    }
    bool num(const J& v, double& out, const std::string& p) {
        // A value that is not a number fails with "invalid type, expected f64".
        if (v.t != J::Num) return bad(p, "f64");
        out = v.n;
        return true;
    }
    bool opt_num(const J& v, std::optional<double>& out, const std::string& p) {
        if (v.t == J::Null) return true;
        double d = 0;
        if (!num(v, d, p)) return false;
        out = d;
        return true;
    }
    bool bad(const std::string& p, const char* what) {
        if (err.empty()) {
            err = fmt::format("invalid type, expected {}", what);
            path = p;
        }
        return false;
    }
};
}  // namespace

std::string ReadFault::text() const {
    std::string out;
    bool first = true;
    for (const auto& seg : path) {
        if (seg.kind == PathSegment::Kind::Index) {
            out += fmt::format("[{}]", seg.index);
        } else {
            if (!first) out += '.';
            out += seg.kind == PathSegment::Kind::Key ? seg.key : "?";
        }
        first = false;
    }
    if (!out.empty() && out != "?") out += ": ";
    else out.clear();
    return out + fmt::format("{} at line {} column {}", message, line, column);
}

std::variant<BillInput, ReadFault> read_bill_input_json(std::string_view body) {
    P p;
    p.s = body;
    J root;
    if (!p.val(root)) return ReadFault{ReadFault::Class::Syntax, p.err, {}, 1, p.i};
    Mapper m;
    BillInput in;
    // Data faults are raised only after the whole body has parsed, so their column is the offset
    // where parsing ended, and the path holds at most the top-level key.
    auto fault = [&]() {
        ReadFault f{ReadFault::Class::Data, m.err, {}, 1, p.i};
        if (!m.path.empty()) f.path.push_back(PathSegment{PathSegment::Kind::Key, m.path, 0});
        return f;
    };
    // A root that is not an object fails with an empty path, so text() prints only the message.
    if (root.t != J::Obj) {
        m.bad("", "struct BillInput");
        return fault();
    }
    bool has_isf = false, has_num = false, has_products = false, has_payments = false;
    // Keys not named below are skipped. A repeated isf overwrites the earlier value, while the
    // elements of a repeated products or payments list are appended.
    for (auto& [k, v] : root.o) {
        bool ok = true;
        // The comma operator assigns ok and then marks the field as present.
        if (k == "isf") ok = m.want_str(v, in.isf, k), has_isf = true;
        else if (k == "invoice_number") ok = m.want_str(v, in.invoice_number, k), has_num = true;
        else if (k == "operator_id") ok = m.opt_str(v, in.operator_id, k);
        else if (k == "operator_name") ok = m.opt_str(v, in.operator_name, k);
        else if (k == "client_type") ok = m.opt_str(v, in.client_type, k);
        else if (k == "client_ifu") ok = m.opt_str(v, in.client_ifu, k);
        else if (k == "client_name") ok = m.opt_str(v, in.client_name, k);
        else if (k == "vt") ok = m.opt_str(v, in.vt, k);
        else if (k == "rt") ok = m.opt_str(v, in.rt, k);
        else if (k == "rn") ok = m.opt_str(v, in.rn, k);
        else if (k == "receipt_nature") ok = m.opt_str(v, in.receipt_nature, k);
        else if (k == "products") {
            has_products = true;
            // A value that is not an array fails here; its element list is empty, so the loop
            // below does nothing.
            if (v.t != J::Arr) ok = m.bad(k, "a sequence");
            for (auto& e : v.a) {
                if (!ok) break;
                ProductInput pr;
                // Fields missing from a product are not checked and keep ProductInput's defaults;
                // an error inside a product is reported under the key "products", not the inner
                // field.
                if (e.t != J::Obj) { ok = m.bad(k, "struct ProductInput"); break; }
                for (auto& [pk, pv] : e.o) {
                    if (pk == "label") ok = m.want_str(pv, pr.label, k);
                    else if (pk == "tax") ok = m.want_str(pv, pr.tax, k);
                    else if (pk == "price") ok = m.num(pv, pr.price, k);
                    else if (pk == "quantity") ok = m.opt_num(pv, pr.quantity, k);
                    else if (pk == "internal_code") ok = m.opt_str(pv, pr.internal_code, k);
                    else if (pk == "specific_tax_rate") ok = m.opt_str(pv, pr.specific_tax_rate, k);
                    else if (pk == "specific_tax_total") ok = m.opt_num(pv, pr.specific_tax_total, k);
                    if (!ok) break;
                }
                // A product is pushed even after one of its fields fails, but the fault is
                // returned before in is used.
                in.products.push_back(pr);
            }
        } else if (k == "payments") {
            has_payments = true;
            if (v.t != J::Arr) ok = m.bad(k, "a sequence");
            for (auto& e : v.a) {
                if (!ok) break;
                PaymentInput pa;
                if (e.t != J::Obj) { ok = m.bad(k, "struct PaymentInput"); break; }
                for (auto& [pk, pv] : e.o) {
                    if (pk == "mode") ok = m.want_str(pv, pa.mode, k);
                    else if (pk == "amount") ok = m.num(pv, pa.amount, k);
                    if (!ok) break;
                }
                in.payments.push_back(pa);
            }
        }
        if (!ok) return fault();
    }
    // Fields are checked in this order and only the first missing one is reported: a body with
    // only isf gives "missing field `invoice_number`".
    const char* missing = !has_isf ? "isf" : !has_num ? "invoice_number" : !has_products ? "products" : !has_payments ? "payments" : nullptr;
    if (missing) {
        m.err = fmt::format("missing field `{}`", missing);
        return fault();
    }
    return in;
}

}  // namespace norvex
