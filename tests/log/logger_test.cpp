/*
 * Tests the logger from three sides: format_line is compared with exact expected text for levels,
 * colour, spans, fields and escaping; Filter::from_env_value is checked case by case against
 * directive strings; and the process-wide logger set up by init_logging is driven through files in
 * a temporary directory of each test's own. The LoggerToFile fixture unsets NORVEX_LOG and sets
 * NO_COLOR before each test, so lines come out uncoloured under the default filter, and its
 * EnvGuard members put both variables back afterwards. after_stamp checks only the shape of a
 * timestamp, so file tests need not know when a line was written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "log/logger.hpp"
#include "log/sink.hpp"
#include "base/environment.hpp"
#include "log/logging_test_env.hpp"

namespace norvex::log {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// 2025-03-04 09:15:02.518204 UTC, plus a sub-microsecond part that must be cut off.
const auto kTime = sys_days{year{2025} / 3 / 4} + 9h + 15min + 2s + 518204us + 999ns;
// Expected rendering of kTime: fixed-width parts, microseconds only, with the trailing 999ns cut
// off rather than rounded up to the next microsecond, then a Z.
constexpr std::string_view kStamp = "2025-03-04T09:15:02.518204Z";

// ---------------------------------------------------------------------------
// Line layout
// ---------------------------------------------------------------------------

struct LineCase {
    // Printed with a failing case, so the loop can tell which row broke.
    const char* name;
    Level level;
    // Outermost span first; each is rendered as its name, then {key=value ...} when it has fields,
    // then a colon.
    std::vector<SpanInfo> spans;
    std::string message;
    Fields fields;
    // Passed straight to format_line; when true, the loop below also wraps the expected timestamp
    // in the dim code.
    bool colour;
    std::string expected;  // after the timestamp and its blank
};

TEST(LogLine, LayoutColourAndEscapes) {
    // ANSI SGR codes for dim, reset, bold and italic, used to build the expected coloured text
    // piece by piece.
    const std::string D = "\x1b[2m", R = "\x1b[0m", B = "\x1b[1m", I = "\x1b[3m";
    // The target and its colon are each dimmed and reset separately, followed by a plain blank.
    const std::string T = D + "norvex" + R + D + ":" + R + " ";  // coloured target
    const LineCase cases[] = {
        {"trace", Level::Trace, {}, "m", {}, false, "TRACE norvex: m\n"},
        {"debug", Level::Debug, {}, "m", {}, false, "DEBUG norvex: m\n"},
        {"info", Level::Info, {}, "GUI closed", {}, false, " INFO norvex: GUI closed\n"},
        {"warn", Level::Warn, {}, "m", {}, false, " WARN norvex: m\n"},
        {"error", Level::Error, {}, "m", {}, false, "ERROR norvex: m\n"},
        {"trace colour", Level::Trace, {}, "m", {}, true, "\x1b[35mTRACE" + R + " " + T + "m\n"},
        {"debug colour", Level::Debug, {}, "m", {}, true, "\x1b[34mDEBUG" + R + " " + T + "m\n"},
        {"info colour", Level::Info, {}, "m", {}, true, "\x1b[32m INFO" + R + " " + T + "m\n"},
        {"warn colour", Level::Warn, {}, "m", {}, true, "\x1b[33m WARN" + R + " " + T + "m\n"},
        {"error colour", Level::Error, {}, "m", {}, true, "\x1b[31mERROR" + R + " " + T + "m\n"},
        {"six escapes", Level::Info, {}, "a\x1b[31mb\x07" "c\x08" "d\x0c" "e\x7f" "f\rg", {}, false,
         " INFO norvex: a\\x1b[31mb\\x07c\\x08d\\x0ce\\x7ff\\x0dg\n"},
        {"line feeds, tabs, other controls unchanged", Level::Info, {}, "a\nb\tc\x01\x1f"s, {}, false,
         " INFO norvex: a\nb\tc\x01\x1f\n"},
        {"C1 controls", Level::Info, {}, "\xc2\x80|\xc2\x9b|\xc2\x9f|\xc2\xa0|\xc3\xa9|\xe2\x86\x92|\xc2", {}, false,
         " INFO norvex: \\u{80}|\\u{9b}|\\u{9f}|\xc2\xa0|\xc3\xa9|\xe2\x86\x92|\\xc2\n"},
        {"bytes that are not UTF-8", Level::Info, {}, "[http] GET /hea\xa8lth \xe2\x86\x92 404", {}, false,
         " INFO norvex: [http] GET /hea\\xa8lth \xe2\x86\x92 404\n"},
        {"broken sequences byte by byte, valid ones kept", Level::Info, {},
         "\xff\xfe|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe2\x86|\xe2\x86x|\xef\xbf\xbd|\xf0\x9f\x98\x80|\xc3\xa9", {}, false,
         " INFO norvex: \\xff\\xfe|\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80|\\xe2\\x86|\\xe2\\x86x|"
         "\xef\xbf\xbd|\xf0\x9f\x98\x80|\xc3\xa9\n"},
        {"message never coloured, still escaped", Level::Info, {}, "x\x1b[1my", {}, true,
         "\x1b[32m INFO" + R + " " + T + "x\\x1b[1my\n"},
        {"span without fields", Level::Debug, {{"request", {}}}, "m", {}, false, "DEBUG request: norvex: m\n"},
        {"span with fields", Level::Info, {{"request", {{"method", "GET"}, {"uri", "/health"}, {"version", "HTTP/1.1"}}}},
         "m", {}, false, " INFO request{method=GET uri=/health version=HTTP/1.1}: norvex: m\n"},
        {"nested spans, values escaped", Level::Info, {{"outer", {{"a", "1\x1b"}}}, {"inner", {}}}, "m", {}, false,
         " INFO outer{a=1\\x1b}:inner: norvex: m\n"},
        {"span value not UTF-8", Level::Debug, {{"request", {{"uri", "/hea\xa8lth"}}}}, "m", {}, false,
         "DEBUG request{uri=/hea\\xa8lth}: norvex: m\n"},
        {"spans colour", Level::Info, {{"outer", {{"a", "1"}, {"b", "2"}}}, {"inner", {}}}, "m", {}, true,
         "\x1b[32m INFO" + R + " " + B + "outer" + R + B + "{" + R + "a=1 b=2" + B + "}" + R + D + ":" + R + B +
             "inner" + R + D + ":" + R + " " + T + "m\n"},
        {"fields", Level::Error, {}, "response failed",
         {{"classification", "Status code: 503 Service Unavailable"}, {"latency", "3 ms"}}, false,
         "ERROR norvex: response failed classification=Status code: 503 Service Unavailable latency=3 ms\n"},
        {"fields colour, values escaped", Level::Error, {}, "response failed", {{"a", "x\x7f"}, {"b", ""}}, true,
         "\x1b[31mERROR" + R + " " + T + "response failed " + I + "a" + R + D + "=" + R + "x\\x7f " + I + "b" + R +
             D + "=" + R + "\n"},
        {"span and fields", Level::Error, {{"request", {{"method", "POST"}}}}, "response failed", {{"latency", "0 ms"}},
         false, "ERROR request{method=POST}: norvex: response failed latency=0 ms\n"},
    };
    for (const auto& c : cases) {
        // The same stamp format_line writes, dimmed only when colour is on.
        const std::string stamp = c.colour ? D + std::string(kStamp) + R : std::string(kStamp);
        EXPECT_EQ(format_line(kTime, c.level, c.spans, "norvex", c.message, c.fields, c.colour),
                  stamp + " " + c.expected)
            << c.name;
    }
}

// Single-digit parts are zero-padded to two digits and the microseconds to six, so 6us becomes
// .000006; the second case shows that the largest value of each part is written as it is, with no
// carry. An empty message still gets the target's colon and blank.
TEST(LogLine, TimestampPadsEveryPart) {
    const auto t = sys_days{year{2009} / 1 / 2} + 3h + 4min + 5s + 6us;
    EXPECT_EQ(format_line(t, Level::Warn, {}, "a::b", "", {}, false), "2009-01-02T03:04:05.000006Z  WARN a::b: \n");
    const auto midnight = sys_days{year{1999} / 12 / 31} + 23h + 59min + 59s + 999999us;
    EXPECT_EQ(format_line(midnight, Level::Info, {}, "t", "m", {}, false), "1999-12-31T23:59:59.999999Z  INFO t: m\n");
}

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------

struct FilterCase {
    std::optional<std::string> directives;  // nothing = variable unset
    Level level;
    const char* target;
    bool expected;
};

// from_env_value takes the variable's value, or nullopt when it is unset. The value is split on
// commas, blanks around a piece are ignored and empty pieces are skipped; each piece is a bare
// level or target=level, and level names ignore letter case. A target covers itself and the names
// below it after "::", the longest matching target decides, and among equal directives the last
// one wins. With no bare level, targets that nothing covers are off. A single piece that fails to
// parse, as in "debug,verbose", throws away the whole value in favour of info.
TEST(LogFilter, Directives) {
    const FilterCase cases[] = {
        // unset: "info" for everyone
        {std::nullopt, Level::Info, "norvex", true},
        {std::nullopt, Level::Error, "norvex_driver::server", true},
        {std::nullopt, Level::Debug, "norvex", false},
        {std::nullopt, Level::Trace, "norvex", false},
        // bare levels, any letter case
        {"debug", Level::Debug, "x", true},
        {"debug", Level::Trace, "x", false},
        {"TRACE", Level::Trace, "x", true},
        {"Warn", Level::Info, "x", false},
        {"Warn", Level::Warn, "x", true},
        {"error", Level::Warn, "x", false},
        {"off", Level::Error, "x", false},
        {"error,debug", Level::Debug, "x", true},  // the last bare level wins
        {" debug , norvex=off ,", Level::Debug, "other", true},
        {" debug , norvex=off ,", Level::Error, "norvex", false},
        // targets cover themselves and what is below them on "::" boundaries
        {"info,norvex_driver=debug", Level::Debug, "norvex_driver", true},
        {"info,norvex_driver=debug", Level::Debug, "norvex_driver::server", true},
        {"info,norvex_driver=debug", Level::Debug, "norvex_driverx", false},
        {"info,norvex_driver=debug", Level::Debug, "norvex", false},
        {"info,norvex_driver=debug", Level::Info, "norvex", true},
        {"info,norvex_driver::server=trace", Level::Trace, "norvex_driver", false},
        // the longest matching target wins, whatever the order
        {"norvex_driver=debug,norvex_driver::server=error", Level::Warn, "norvex_driver::server", false},
        {"norvex_driver=debug,norvex_driver::server=error", Level::Warn, "norvex_driver::server::x", false},
        {"norvex_driver=debug,norvex_driver::server=error", Level::Debug, "norvex_driver::service", true},
        {"norvex_driver::server=error,norvex_driver=debug", Level::Warn, "norvex_driver::server", false},
        {"norvex_driver::server=error,norvex_driver=debug", Level::Error, "norvex_driver::server", true},
        {"norvex_driver=warn,norvex_driver=trace", Level::Trace, "norvex_driver", true},  // repeated: last wins
        {"info,norvex=OFF", Level::Error, "norvex", false},
        // targets that no directive covers are off when there is no bare level
        {"norvex_driver=debug", Level::Error, "norvex", false},
        {"norvex_driver=debug", Level::Debug, "norvex_driver::ws_client", true},
        // anything that does not parse, or nothing at all: "info"
        {"verbose", Level::Debug, "x", false},
        {"verbose", Level::Info, "x", true},
        {"debug,verbose", Level::Debug, "x", false},
        {"debug,norvex=loud", Level::Debug, "x", false},
        {"debug,=debug", Level::Debug, "x", false},
        {"debug,norvex=", Level::Debug, "x", false},
        {"debug,a b=trace", Level::Debug, "x", false},
        {"debug,a=b=trace", Level::Debug, "x", false},
        {"debug;trace", Level::Info, "x", true},
        {"debug;trace", Level::Debug, "x", false},
        {"", Level::Info, "x", true},
        {"", Level::Debug, "x", false},
        {" , ", Level::Info, "x", true},
        {"off,bogus", Level::Info, "x", true},
    };
    for (const auto& c : cases) {
        // Turns the optional string into the optional view that from_env_value takes; nullopt
        // stands for an unset variable.
        const auto filter =
            Filter::from_env_value(c.directives ? std::optional<std::string_view>(*c.directives) : std::nullopt);
        EXPECT_EQ(filter.enabled(c.level, c.target), c.expected)
            << (c.directives ? "\"" + *c.directives + "\"" : "unset") << " level " << static_cast<int>(c.level)
            << " target " << c.target;
    }
}

// ---------------------------------------------------------------------------
// The process-wide logger, writing to files
// ---------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps CR bytes and line ends exactly as they were written; a file that cannot be
    // opened yields an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on '\n' and drops it; a last line without a line end is still returned, and a trailing
// line feed adds no empty line, so "a\nb\n" gives two lines and "" gives none.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto nl = text.find('\n', from);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

// The part of an uncoloured line after its timestamp and blank, once the
// timestamp has been checked for shape.
std::string after_stamp(const std::string& line) {
    // Returns a marker string instead of failing, so the EXPECT_EQ that compares the result shows
    // the whole offending line.
    if (line.size() < kStamp.size() + 1) return "short line: " + line;
    // Each position must hold a digit exactly where kStamp has one and the same separator
    // everywhere else, so any time is accepted but the separators and the Z must sit in place.
    for (std::size_t i = 0; i < kStamp.size(); ++i) {
        const bool digit_expected = kStamp[i] >= '0' && kStamp[i] <= '9';
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (digit != digit_expected || (!digit && line[i] != kStamp[i])) return "bad timestamp: " + line;
    }
    if (line[kStamp.size()] != ' ') return "no blank after timestamp: " + line;
    // The level keeps its padding blank, so an info line comes back as " INFO ...".
    return line.substr(kStamp.size() + 1);
}

// Each test gets a new directory under the temporary path, named from a process-wide counter and
// the current clock count.
class LoggerToFile : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("norvex-log-test-" + std::to_string(counter++) + "-" +
                std::to_string(system_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir_);
        // With the filter variable unset the default info filter applies, and NO_COLOR=1 keeps
        // colour codes out, so lines can be compared as plain text.
        test_env::unset_env("NORVEX_LOG");
        test_env::set_env("NO_COLOR", "1");
    }
    void TearDown() override {
        // Leave a silent logger behind, holding no file of ours.
        test_env::set_env("NORVEX_LOG", "off");
        // The logger is set up again without a file before the directory is removed, so later
        // tests inherit a logger that writes nothing.
        init_logging();
        std::error_code ec;
        // The error_code overload makes a failed removal be ignored instead of throwing from
        // TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    // Full path of a file inside this test's directory, as the string that init_logging takes.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    // Members are built before SetUp changes the variables, so they save the values the test
    // started from and restore them after TearDown.
    test_env::EnvGuard filter_env_{"NORVEX_LOG"};
    test_env::EnvGuard colour_env_{"NO_COLOR"};
};

TEST_F(LoggerToFile, AppendsToExistingFileAndCreatesMissingOne) {
    const auto existing = path("existing.log");
    // Content that is already there must stay in front of the logged lines, which shows that the
    // file is appended to and not truncated.
    std::ofstream(existing, std::ios::binary) << "earlier line\n";
    init_logging(&existing);
    info("norvex", "first {}", 1);
    // This line and the trace line are dropped by the default info filter, leaving three lines:
    // the earlier one, the info line and the warn line.
    debug("norvex", "hidden by the default filter");
    trace("norvex", "hidden too");
    warn("norvex_driver::server", "second");
    auto lines = split_lines(read_file(existing));
    ASSERT_EQ(lines.size(), 3u) << read_file(existing);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(after_stamp(lines[1]), " INFO norvex: first 1");
    EXPECT_EQ(after_stamp(lines[2]), " WARN norvex_driver::server: second");

    // fresh.log does not exist yet; the second init_logging replaces the writer and has to create
    // the file.
    const auto fresh = path("fresh.log");
    init_logging(&fresh);
    error("norvex", "x");
    lines = split_lines(read_file(fresh));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(after_stamp(lines[0]), "ERROR norvex: x");
}

// A file whose last line was cut short (a full disk) gets its line end
// before the next line, so that every line starts on its own.
TEST_F(LoggerToFile, FileWithoutItsLastLineEndGetsOneFirst) {
    // Each pair is a file name and its content before logging. Only content that is non-empty and
    // does not end in '\n' needs a line end added, and a content ending in a lone CR counts as cut
    // too.
    const std::pair<std::string, std::string> cases[] = {
        {"empty.log", ""},
        {"whole.log", "earlier line\n"},
        {"cut.log", "earlier line\n2026-12-15T10:00:00.000000Z  INFO norvex_driver::server: [http] GET /healt"},
        {"cr.log", "earlier line\r"},
        {"one-byte.log", "x"},
    };
    for (const auto& [name, before] : cases) {
        const std::string file = path(name.c_str());
        std::ofstream(file, std::ios::binary) << before;
        init_logging(&file);
        info("norvex", "next");
        const std::string after = read_file(file);
        // Expected prefix: for example "x" becomes "x\n", while "" and "earlier line\n" are kept
        // unchanged.
        const std::string kept = before.empty() || before.back() == '\n' ? before : before + "\n";
        ASSERT_EQ(after.substr(0, kept.size()), kept) << name;
        // after_stamp also proves that the new line begins right after the kept prefix, with no
        // blank line in between.
        EXPECT_EQ(after_stamp(after.substr(kept.size())), " INFO norvex: next\n") << name;
    }
}

// Each init_logging reads NORVEX_LOG and NO_COLOR again, so a second call switches the file, the
// filter and the colour together.
TEST_F(LoggerToFile, LaterSetUpReplacesWriterFilterAndColour) {
    const auto first = path("first.log");
    const auto second = path("second.log");
    // This value does not parse, so the filter falls back to info and the debug line below never
    // reaches the first file.
    test_env::set_env("NORVEX_LOG", "not a filter");
    init_logging(&first);
    info("norvex", "to first");
    debug("norvex", "dropped: the filter fell back to info");

    test_env::set_env("NORVEX_LOG", "debug");
    test_env::set_env("NO_COLOR", "");  // set but empty: colour stays on
    init_logging(&second);
    debug("norvex", "to second");

    // The first file holds only what was written before the switch.
    const auto a = split_lines(read_file(first));
    ASSERT_EQ(a.size(), 1u) << read_file(first);
    EXPECT_EQ(after_stamp(a[0]), " INFO norvex: to first");
    const auto b = read_file(second);
    EXPECT_NE(b.find("\x1b[34mDEBUG\x1b[0m \x1b[2mnorvex\x1b[0m\x1b[2m:\x1b[0m to second\n"), std::string::npos) << b;
    // rfind from position 0 works as a starts-with test: the second file's first bytes are the dim
    // code around the timestamp.
    EXPECT_EQ(b.rfind("\x1b[2m", 0), 0u) << b;

    // An unset NO_COLOR also leaves colour on, even though the output is a file.
    test_env::unset_env("NO_COLOR");
    init_logging(&second);
    info("norvex", "plain?");
    EXPECT_NE(read_file(second).find("\x1b[32m INFO"), std::string::npos) << "unset NO_COLOR keeps colour";
}

// Eight threads each log 150 lines longer than one atomic write can carry; the file must hold
// exactly 1200 whole lines, with each thread's lines in the order it wrote them.
TEST_F(LoggerToFile, WholeLinesFromManyThreads) {
    const auto file = path("threads.log");
    init_logging(&file);
    constexpr int kThreads = 8, kLines = 150;
    const std::string filler(5000, 'x');  // longer than any atomic pipe write
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; filler is shared by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n) info("norvex", "t{} n{} {}", t, n, filler);
        });
    }
    for (auto& th : threads) th.join();

    const auto lines = split_lines(read_file(file));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::pair<int, int>> seen;
    std::vector<int> last(kThreads, -1);  // each thread's lines stay in their order
    for (const auto& line : lines) {
        const auto rest = after_stamp(line);
        int t = -1, n = -1;
        char tail[8] = {};
        // sscanf checks the shape and pulls out t and n; %7s writes at most seven characters plus
        // the terminator, which fits tail's eight bytes.
        ASSERT_EQ(std::sscanf(rest.c_str(), " INFO norvex: t%d n%d %7s", &t, &n, tail), 3) << rest.substr(0, 80);
        // Rebuilding the exact expected text catches a line mixed with another thread's bytes,
        // which the prefix scan alone would miss.
        ASSERT_EQ(rest, fmt::format(" INFO norvex: t{} n{} {}", t, n, filler)) << "interleaved line";
        ASSERT_TRUE(t >= 0 && t < kThreads) << rest.substr(0, 80);
        // One thread's lines carry increasing n, so each n must be above the last one seen for
        // that thread.
        EXPECT_GT(n, last[t]) << "out of order: " << rest.substr(0, 80);
        last[t] = n;
        seen.insert({t, n});
    }
    // Together with the line count, a full set means that no line was lost or written twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// The filter allows debug only under norvex_driver::trace. The cases show that a span whose own
// level is refused for its own target is left out of the prefix, that spans print outermost first
// joined by ':', that the chain follows a context into another thread through SpanScope, and that
// a thread without a scope shows no spans.
TEST_F(LoggerToFile, SpansPrefixLinesWhenTheFilterLetsThemThrough) {
    const auto file = path("spans.log");
    test_env::set_env("NORVEX_LOG", "info,norvex_driver::trace=debug");
    init_logging(&file);
    info("norvex", "before");
    {
        // Debug on norvex_driver::trace passes the filter, so this span appears in the prefix of
        // every line below while it lives.
        Span request(Level::Debug, "norvex_driver::trace", "request", {{"method", "GET"}, {"uri", "/info"}});
        Span hidden(Level::Debug, "norvex_driver::server", "hidden");  // debug refused for this target
        {
            Span inner(Level::Info, "norvex_driver::server", "inner");
            // write takes the level, target, message and fields explicitly; the fields follow the
            // message as key=value pairs.
            write(Level::Error, "norvex_driver::trace", "response failed",
                  {{"classification", "Status code: 503 Service Unavailable"}, {"latency", "2 ms"}});
            // Carried to another thread, the chain shows there too.
            std::thread([ctx = inner.context()] {
                // Installs the copied chain on this thread for as long as scope lives.
                SpanScope scope(ctx);
                info("norvex_driver::server", "on another thread");
            }).join();
        }
        // Logged after inner has ended, so only request remains in the prefix; valid non-ASCII
        // UTF-8 such as the arrow is kept unescaped.
        info("norvex_driver::server", "[http] GET /info → 503 (2ms)");
        debug("norvex_driver::server", "dropped");
    }
    // A new thread that installs no SpanScope starts with no spans.
    std::thread([] { info("norvex", "fresh thread"); }).join();
    info("norvex", "after");

    const auto lines = split_lines(read_file(file));
    std::vector<std::string> rest;
    for (const auto& l : lines) rest.push_back(after_stamp(l));
    const std::vector<std::string> expected = {
        " INFO norvex: before",
        "ERROR request{method=GET uri=/info}:inner: norvex_driver::trace: response failed "
        "classification=Status code: 503 Service Unavailable latency=2 ms",
        " INFO request{method=GET uri=/info}:inner: norvex_driver::server: on another thread",
        " INFO request{method=GET uri=/info}: norvex_driver::server: [http] GET /info → 503 (2ms)",
        " INFO norvex: fresh thread",
        " INFO norvex: after",
    };
    EXPECT_EQ(rest, expected);
}

TEST_F(LoggerToFile, UnopenableFileFallsBackWithoutFailing) {
    // no-such-dir is never created, so this file cannot be opened.
    const auto bad = (dir_ / "no-such-dir" / "x.log").string();
    init_logging(&bad);  // lines go to standard output; nothing thrown
    EXPECT_TRUE(enabled(Level::Info, "norvex"));
    // The logger must not create the missing directory or file either.
    EXPECT_FALSE(std::filesystem::exists(bad));
}

}  // namespace

namespace test_env {

// Saves the variable's current value through env::get, or nothing when it is unset.
EnvGuard::EnvGuard(const char* name) : name_(name), saved_(env::get(name)) {}

// Restores the saved state exactly: a saved value is written back, an empty one included, and a
// variable that was unset is unset again.
EnvGuard::~EnvGuard() {
    if (saved_)
        set_env(name_, *saved_);
    else
        unset_env(name_);
}

}  // namespace test_env
}  // namespace norvex::log
