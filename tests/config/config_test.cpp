/*
 * Checks the configuration pipeline, from raw file text to the driver's settings and the notices
 * logged about them. parse_dotenv turns .env text into pairs through a name-lookup callback for
 * "$" and a sink callback, and stops at the first malformed line. parse_config_file and
 * read_config_line split the configuration file's simpler KEY=value lines. config_from maps a
 * lookup of variable names onto a DriverConfig, filling a notice list when one is passed. The
 * LoadConfig fixture tests then run the loader against the real process environment, a
 * working-directory .env and the configuration file under ProgramData, in that order of
 * precedence, and compare describe's French log text exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "config/config.hpp"
#include "base/environment.hpp"
#include "config/readers.hpp"
#include "base/unicode_text.hpp"
#include "config/config_test_support.hpp"

namespace norvex {

// A failed comparison of notices shows them as the log would.
void PrintTo(const ConfigNotice& n, std::ostream* os) { *os << '"' << describe(n) << '"'; }

namespace {

using namespace std::string_literals;
using Pairs = std::vector<KeyValue>;
using Env = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// The working-directory .env reader
// ---------------------------------------------------------------------------

struct DotenvCase {
    // Streamed after each failed expectation, so the failing row of the table can be found by
    // name.
    const char* name;
    // The whole file's bytes, given to the parser in one piece; a row may end without a final
    // newline.
    std::string text;
    Env env;  // the process environment seen by "$" substitution
    // The pairs expected in file order, up to the line where parsing stops; none from that line or
    // after it.
    Pairs pairs;
    // Empty when the whole text must parse; otherwise the 1-based line number and the reason that
    // parse_dotenv must return.
    std::optional<DotenvFault> stop;
    // Passed as parse_dotenv's fourth argument; only the size rows at the end of the table lower
    // it below kMaxFileTotal.
    std::size_t total_limit = kMaxFileTotal;
};

TEST(Dotenv, LinesGivePairsInOrderAndStopAtTheFirstBadLine) {
    // B and B_C differ only by the underscore. An unbraced name stops before "_", so $B_C reads B
    // and gives "bee_C", while ${B_C} reads the whole name; a "$" followed by "_" is kept as text.
    const Env b{{"B", "bee"}, {"B_C", "bc"}};
    // Escapes work only unquoted or inside double quotes, and only for space, backslash, both
    // quotes, "$" and n. Any other letter, such as \q unquoted or \t in double quotes, stops the
    // file with BadEscape. Single quotes keep every backslash and "$" as written.
    const DotenvCase cases[] = {
        {"plain", "A=1\nB=2\n", {}, {{"A", "1"}, {"B", "2"}}, {}},
        {"blanks around key and =", "  A  =  1  \n\tB\t=\t2", {}, {{"A", "1"}, {"B", "2"}}, {}},
        {"crlf and trailing white space", "A=1\r\nB='x y' \t\r\nC=3\xC2\xA0\r\n", {},
         {{"A", "1"}, {"B", "x y"}, {"C", "3"}}, {}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "A=1\n", {}, {{"A", "1"}}, {}},
        {"comments and empty lines", "# c\n\n   # indented\nA=1\n\n", {}, {{"A", "1"}}, {}},
        {"export prefix", "export A=1\nexport\tB = 2\n", {}, {{"A", "1"}, {"B", "2"}}, {}},
        {"export as a key", "export=1\nexportX=2\n", {}, {{"export", "1"}, {"exportX", "2"}}, {}},
        {"key characters", "_a.B9=1\n", {}, {{"_a.B9", "1"}}, {}},
        {"empty values", "A=\nB=   \nC=# note\nD= #note\n", {}, {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}, {}},
        {"comment after a value", "DEVICE_PORT=COM3 # port\n", {}, {{"DEVICE_PORT", "COM3"}}, {}},
        {"hash inside a value", "A=a#b\nB=\"x\"#y\n", {}, {{"A", "a#b"}, {"B", "x#y"}}, {}},
        {"quoted stretches joined", "A=a'b c'\"d e\"f\n", {}, {{"A", "ab cd ef"}}, {}},
        {"quotes of the other kind inside", "A=\"it's\"\nB='say \"hi\"'\n", {}, {{"A", "it's"}, {"B", "say \"hi\""}}, {}},
        {"single quotes are literal", "A='$B \\n \\q'\n", b, {{"A", "$B \\n \\q"}}, {}},
        {"escapes unquoted", "A=a\\ b\\\\c\\'d\\\"e\\$B\\nf\n", b, {{"A", "a b\\c'd\"e$B\nf"}}, {}},
        {"escapes in double quotes", "A=\"\\\\ \\\" \\' \\$B \\n\"\n", b, {{"A", "\\ \" ' $B \n"}}, {}},
        {"multi-line values", "A=\"one\ntwo\"\nB='x\n\ny'\nC=3\n", {}, {{"A", "one\ntwo"}, {"B", "x\n\ny"}, {"C", "3"}}, {}},
        {"substitution ends at an underscore", "A=$B_C\nD=${B_C}\n", b, {{"A", "bee_C"}, {"D", "bc"}}, {}},
        {"substitution in double quotes", "A=\"<$B>\"\nC=x${B}y\n", b, {{"A", "<bee>"}, {"C", "xbeey"}}, {}},
        {"substituted value is not reread", "A=$B\n", {{"B", "a b$C"}}, {{"A", "a b$C"}}, {}},
        {"unset name gives nothing", "A=[$NOPE][${NOPE}]\n", {}, {{"A", "[][]"}}, {}},
        {"earlier in the file", "X=5\nY=$X\n", {}, {{"X", "5"}, {"Y", "5"}}, {}},
        {"environment before the file", "B=file\nY=$B\n", b, {{"B", "file"}, {"Y", "bee"}}, {}},
        {"later in the file is not seen", "Y=$X\nX=5\n", {}, {{"Y", ""}, {"X", "5"}}, {}},
        {"a dollar without a name stays", "A=$\nB=a$-b\nC=\"$\"\nD=$_B\n", b,
         {{"A", "$"}, {"B", "a$-b"}, {"C", "$"}, {"D", "$_B"}}, {}},
        {"names of other scripts", "A=$\xC3\x89T\xC3\x89!\n", {{"\xC3\x89T\xC3\x89", "summer"}}, {{"A", "summer!"}}, {}},
        {"braces take everything up to the brace", "A=${B C}\n", {{"B C", "odd"}}, {{"A", "odd"}}, {}},
        {"non-ASCII values", "A=caf\xC3\xA9\n", {}, {{"A", "caf\xC3\xA9"}}, {}},
        {"other white space inside a value and closing it", "A=a\xC2\xA0\xC2\xA0" "b\r\r\nB=c\v\xC2\xA0 \t# note\nC=d\r\v \n",
         {}, {{"A", "a\xC2\xA0\xC2\xA0" "b"}, {"B", "c\v\xC2\xA0"}, {"C", "d"}}, {}},
        {"origin list quoted", "DRIVER_CORS_ORIGINS=\"https://a.example, http://localhost:3000\"\nMCF_MOCK=1\n", {},
         {{"DRIVER_CORS_ORIGINS", "https://a.example, http://localhost:3000"}, {"MCF_MOCK", "1"}}, {}},
        // Malformed lines: the pairs before stay, nothing after is read.
        {"origin list unquoted", "DRIVER_CORS_ORIGINS=https://a.example, http://localhost:3000\nMCF_MOCK=1\n", {}, {},
         DotenvFault{1, DotenvStop::TextAfterBlank}},
        {"text after a blank", "A=1\nB=a b\nC=3\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::TextAfterBlank}},
        {"key starting with a digit", "A=1\n1A=2\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::KeyOrEquals}},
        {"key with a dash", "A-B=1\n", {}, {}, DotenvFault{1, DotenvStop::KeyOrEquals}},
        {"missing =", "A=1\nB\nC=3\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::KeyOrEquals}},
        {"export alone", "export\n", {}, {}, DotenvFault{1, DotenvStop::KeyOrEquals}},
        {"unknown escape", "A=1\nB=\\q\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::BadEscape}},
        {"unknown escape in double quotes", "B=\"\\t\"\n", {}, {}, DotenvFault{1, DotenvStop::BadEscape}},
        {"backslash at the end of the line", "A=x\\\nB=1\n", {}, {}, DotenvFault{1, DotenvStop::BadEscape}},
        {"backslash at the end of the text", "A=x\\", {}, {}, DotenvFault{1, DotenvStop::BadEscape}},
        {"unclosed double quote", "A=1\n\nB=\"abc\nC=3\n", {}, {{"A", "1"}}, DotenvFault{3, DotenvStop::UnclosedQuote}},
        {"unclosed single quote", "A='abc", {}, {}, DotenvFault{1, DotenvStop::UnclosedQuote}},
        {"unclosed brace", "A=1\nB=${X\nC=3\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::UnclosedBrace}},
        {"unclosed brace in quotes", "B=\"${X\"\n", {}, {}, DotenvFault{1, DotenvStop::UnclosedBrace}},
        {"stop after a multi-line value", "A=\"1\n2\"\nB=x y\n", {}, {{"A", "1\n2"}}, DotenvFault{3, DotenvStop::TextAfterBlank}},
        {"line that is not UTF-8", "A=1\nB=\xFF\nC=3\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::NotUtf8}},
        {"encoded surrogate is not UTF-8", "A=1\nB=\xED\xA0\x80\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::NotUtf8}},
        {"quote open across a bad line", "A=\"x\ny\xC0\"\n", {}, {}, DotenvFault{1, DotenvStop::UnclosedQuote}},
        {"bad line after a comment", "A=1\n# \xFF\n", {}, {{"A", "1"}}, DotenvFault{2, DotenvStop::NotUtf8}},
        // What the file sets in all: "A" and its value take 6 bytes, "B" and
        // its value 11 more, "C" and its value 2 more.
        {"total past its limit inside a substitution", "A=12345\nB=$A$A\nC=1\n", {}, {{"A", "12345"}},
         DotenvFault{2, DotenvStop::TooMuchInTotal}, 16},
        {"total at its limit", "A=12345\nB=$A$A\nC=1\n", {}, {{"A", "12345"}, {"B", "1234512345"}},
         DotenvFault{3, DotenvStop::TooMuchInTotal}, 17},
        {"total past its limit by the key", "A=12345\nB=$A$A\nC=1\n", {}, {{"A", "12345"}, {"B", "1234512345"}},
         DotenvFault{3, DotenvStop::TooMuchInTotal}, 18},
        {"total under its limit", "A=12345\nB=$A$A\nC=1\n", {}, {{"A", "12345"}, {"B", "1234512345"}, {"C", "1"}},
         {}, 19},
        {"the environment's values count", "B=$X$X\n", {{"X", "abc"}}, {}, DotenvFault{1, DotenvStop::TooMuchInTotal}, 6},
    };
    for (const auto& c : cases) {
        // Pairs arrive through the sink in file order, so comparing the vector with the table
        // checks order as well as content. Each row gets a fresh vector, so one row's pairs cannot
        // leak into the next.
        Pairs got;
        // Counts pairs reported without a value, which the vector cannot hold. Every row expects
        // zero, so the size rows must show up as a stop, not as pairs without values.
        std::size_t too_long = 0;
        const auto stop = parse_dotenv(
            c.text,
            [&](const std::string& name) -> std::optional<std::string> {
                // Consulted before the file's own earlier pairs: in the "environment before the
                // file" row, B=file is still reported, yet $B gives the environment's "bee".
                const auto it = c.env.find(name);
                // nullopt for a name the row does not list makes the substitution empty, as the
                // unset-name row shows with "[][]".
                if (it == c.env.end()) return std::nullopt;
                // The returned text is inserted as it stands and never scanned again for "$" or
                // escapes, as the "substituted value is not reread" row checks.
                return it->second;
            },
            [&](const DotenvPair& pair) {
                // A pair with no value is counted instead of compared, so the expected lists hold
                // only pairs that came with a value.
                if (pair.value)
                    got.emplace_back(pair.key, *pair.value);
                else
                    ++too_long;
            },
            c.total_limit);
        EXPECT_EQ(got, c.pairs) << c.name;
        // The whole optional fault is compared, line and reason together, so an unexpected stop, a
        // missing stop or a stop on the wrong line all fail here.
        EXPECT_EQ(stop, c.stop) << c.name;
        EXPECT_EQ(too_long, 0u) << c.name;
    }
}

// The lines a pair covers, and whether a control character stood between
// "=" and its value (a lone CR taken as a line end puts the next line there).
TEST(Dotenv, PairsKnowTheirLinesAndAControlBeforeTheValue) {
    // Collects each reported pair's three position fields; the defaulted == lets whole vectors be
    // compared at once.
    struct Span {
        std::size_t line, last_line;
        bool after_control;
        bool operator==(const Span&) const = default;
    };
    const std::pair<std::string, std::vector<Span>> cases[] = {
        {"A=1\nB=\"x\ny\"\nC=3\n", {{1, 1, false}, {2, 3, false}, {4, 4, false}}},
        {"A='x\n\ny'z\n# c\nB=1", {{1, 3, false}, {5, 5, false}}},
        {"A=x\\ny\n", {{1, 1, false}}},
        {"A=\rB=2\n", {{1, 1, true}}},
        {"A=\x0c\"x\"\n", {{1, 1, true}}},
        {"A=\xC2\x85x\n", {{1, 1, true}}},
        {"A=\xE2\x80\xA8x\n", {{1, 1, true}}},
        {"A=\r\nB=\x0c\n", {{1, 1, false}, {2, 2, false}}},  // nothing follows: no text of another line
        {"A= \tx\nB=\xC2\xA0x\n", {{1, 1, false}, {2, 2, false}}},
        // Passed on by "$", until the name is given a clean value.
        {"A=\rB=2\nC=x${A}\nA=3\nD=$A\n", {{1, 1, true}, {2, 2, true}, {3, 3, false}, {4, 4, false}}},
    };
    // Every pair is reported even though the lookup is empty. Only the position fields are
    // compared here, not keys or values.
    for (const auto& [text, spans] : cases) {
        std::vector<Span> got;
        // The lookup always answers nullopt, so in the last row the flag reaches C only through
        // the file's own tainted A. The row also shows that once A=3 is read, D=$A is no longer
        // flagged.
        parse_dotenv(
            text, [](const std::string&) { return std::nullopt; },
            [&](const DotenvPair& pair) { got.push_back({pair.line, pair.last_line, pair.after_control}); });
        EXPECT_EQ(got, spans) << text;
    }
}

// ---------------------------------------------------------------------------
// The configuration file's reader
// ---------------------------------------------------------------------------

TEST(ConfigFile, LinesAreTrimmedSplitAtTheFirstEqualsAndUnquoted) {
    struct Case {
        const char* name;
        std::string text;
        Pairs pairs;
    } const cases[] = {
        {"blanks around = and at the ends", "  DEVICE_PORT = COM7  \n", {{"DEVICE_PORT", "COM7"}}},
        {"unicode white space trimmed", "\xE3\x80\x80" "A\xC2\xA0=\xE2\x80\x83x\xC2\x85\n", {{"A", "x"}}},
        {"double quotes dropped, inner blanks kept", "A=\" a b \"\n", {{"A", " a b "}}},
        {"single quotes dropped", "A=' x '\n", {{"A", " x "}}},
        {"quotes outside the trim", "A = \"x\"  \n", {{"A", "x"}}},
        {"mismatched quotes kept", "A=\"x'\nB='x\"\n", {{"A", "\"x'"}, {"B", "'x\""}}},
        {"two quotes give the empty text", "A=\"\"\nB=''\n", {{"A", ""}, {"B", ""}}},
        {"a lone quote is kept", "A=\"\n", {{"A", "\""}}},
        {"only one pair dropped", "A=\"\"x\"\"\n", {{"A", "\"x\""}}},
        {"no second trim inside quotes", "A=\" \"\n", {{"A", " "}}},
        {"comment after a value is kept", "DEVICE_PORT=COM3 # port\n", {{"DEVICE_PORT", "COM3 # port"}}},
        {"export is part of the key", "export DEVICE_PORT=COM3\n", {{"export DEVICE_PORT", "COM3"}}},
        {"value holds further =", "URL=wss://h/?a=b=c\n", {{"URL", "wss://h/?a=b=c"}}},
        {"no = or nothing before it", "JUSTTEXT\n=x\n  = y\nA=1\n", {{"A", "1"}}},
        {"comments and empty lines", "# A=1\n  #B=2\n\n\r\nC=3\n", {{"C", "3"}}},
        {"byte-order mark stays in the key", "\xEF\xBB\xBF" "DEVICE_PORT=COM1\n", {{"\xEF\xBB\xBF" "DEVICE_PORT", "COM1"}}},
        {"crlf and a last line without a line feed", "A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"empty value", "A=\n", {{"A", ""}}},
        {"no escapes or substitution", "A=$B\\n'x'\n", {{"A", "$B\\n'x'"}}},
        {"duplicates all returned", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
    };
    // parse_config_file applies no .env rules. It trims Unicode white space at the line's ends and
    // around the first "=", drops one matching pair of outer quotes, and skips comments, blank
    // lines, and lines that lack "=" or have nothing before it. Example: A=""x"" loses only the
    // outer pair and keeps "x" with its quotes. Every duplicate is returned, for the caller to
    // judge.
    for (const auto& c : cases) EXPECT_EQ(parse_config_file(c.text), c.pairs) << c.name;

    // A control character trimmed from before a value: the value may be the
    // next line's text.
    const std::pair<const char*, bool> controls[] = {
        {"A=\rB=1", true},    {"A= \x0c \"x\"", true}, {"A=\xC2\x85x", true}, {"A=\r", false},
        {"A= \tx", false},    {"A=x\ry", false},        {"A\r=x", false},       {"A=\xC2\xA0x", false},
    };
    // read_config_line takes one line and its number. after_control is true only when a control
    // character trimmed between "=" and the value has text after it. A CR with nothing after it, a
    // control inside the value, a control before "=", and non-control white space all leave it
    // false.
    for (const auto& [line, after_control] : controls)
        EXPECT_EQ(read_config_line(line, 1).after_control, after_control) << line;
}

// ---------------------------------------------------------------------------
// The keys
// ---------------------------------------------------------------------------

DriverConfig config_of(const Env& env) {
    // Builds a DriverConfig from a fixed map, without the process environment, through the
    // config_from overload that takes no notice list. An absent name yields nullopt, so that
    // setting keeps its default.
    return config_from([&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// Pins each field's default with an empty lookup; the same values come back as the "taken" text in
// the notice tests, such as 115200 and 38917.
TEST(ConfigKeys, DefaultsWhenNothingIsSet) {
    const DriverConfig c = config_of({});
    EXPECT_EQ(c.device_port, "");
    EXPECT_EQ(c.device_vid, "03EB");
    EXPECT_EQ(c.device_pid, "6119");
    EXPECT_EQ(c.device_baud, 115200u);
    EXPECT_EQ(c.driver_host, "127.0.0.1");
    EXPECT_TRUE(c.cors_origins.empty());
    EXPECT_EQ(c.driver_port, 38917);
    EXPECT_EQ(c.wss_url, "");
    EXPECT_EQ(c.api_key, "");
    EXPECT_EQ(c.driver_mode, DriverMode::Local);
    EXPECT_FALSE(c.mcf_mock);
}

// Text settings are taken byte for byte: surrounding spaces stay, and an empty value replaces the
// default instead of falling back to it. This differs from the number keys, where an empty text
// counts as invalid and gives the default.
TEST(ConfigKeys, TextValuesUsedUnchangedAndEmptyCountsAsSet) {
    const DriverConfig c = config_of({{"DEVICE_PORT", " COM3 "},
                                      {"DEVICE_VID", ""},
                                      {"DEVICE_PID", ""},
                                      {"DRIVER_HOST", ""},
                                      {"DRIVER_WSS_URL", "wss://x.example/ws"},
                                      {"DRIVER_API_KEY", " k "}});
    EXPECT_EQ(c.device_port, " COM3 ");
    EXPECT_EQ(c.device_vid, "");
    EXPECT_EQ(c.device_pid, "");
    EXPECT_EQ(c.driver_host, "");
    EXPECT_EQ(c.wss_url, "wss://x.example/ws");
    EXPECT_EQ(c.api_key, " k ");
}

TEST(ConfigKeys, UsbIdsUpperCased) {
    // Upper-casing follows full Unicode case mapping, so a value can grow: one two-byte character
    // in the PID becomes the two letters "SS", and the last two-byte character maps to another
    // two-byte one.
    const DriverConfig c = config_of({{"DEVICE_VID", "03eb"}, {"DEVICE_PID", "6119\xC3\x9F\xC3\xA9"}});
    EXPECT_EQ(c.device_vid, "03EB");
    EXPECT_EQ(c.device_pid, "6119SS\xC3\x89");
}

// The same text feeds DEVICE_BAUD, a uint32 defaulting to 115200, and DRIVER_PORT, a uint16
// defaulting to 38917, so each row shows where the two ranges part: 65536 still fits the baud rate
// but not the port, and 4294967296 fits neither. Only ASCII digits with at most one leading "+"
// are read.
TEST(ConfigKeys, DecimalNumbers) {
    struct Case {
        const char* text;
        // Expected baud rate; 115200 in a row means the text was rejected, except where 115200
        // would be written out.
        std::uint32_t baud;
        // Expected port; 38917 means rejected, so the text must both parse and fit in 16 bits.
        std::uint16_t port;
    } const cases[] = {
        {"9600", 9600, 9600},
        {"+9600", 9600, 9600},
        {"0", 0, 0},
        {"000042", 42, 42},
        {"65535", 65535, 65535},
        {"65536", 65536, 38917},
        {"4294967295", 4294967295u, 38917},
        {"4294967296", 115200, 38917},
        {"99999999999999999999999", 115200, 38917},
        {"00000000000000000000001", 1, 1},
        {"-9600", 115200, 38917},
        {"9 600", 115200, 38917},
        {" 9600", 115200, 38917},
        {"9600 ", 115200, 38917},
        {"", 115200, 38917},
        {"+", 115200, 38917},
        {"++1", 115200, 38917},
        {"0x10", 115200, 38917},
        {"1_000", 115200, 38917},
        {"\xD9\xA1", 115200, 38917},  // an Arabic-Indic digit
    };
    // The 23-character row of zeros ending in 1 parses to 1, while 23 nines overflow, so the range
    // check follows the value, not the count of digits.
    for (const auto& c : cases) {
        // Both keys get the same text in one lookup, so one config_of call checks both parsers.
        const DriverConfig cfg = config_of({{"DEVICE_BAUD", c.text}, {"DRIVER_PORT", c.text}});
        EXPECT_EQ(cfg.device_baud, c.baud) << '"' << c.text << '"';
        EXPECT_EQ(cfg.driver_port, c.port) << '"' << c.text << '"';
    }
}

// DRIVER_MODE matches "cloud" in any letter case but with no trimming; anything else, the empty
// text included, means local. MCF_MOCK is stricter: only the exact texts "1" and "true" turn the
// mock on.
TEST(ConfigKeys, ModeAndMockFlag) {
    const std::pair<const char*, DriverMode> modes[] = {
        {"cloud", DriverMode::Cloud}, {"CLOUD", DriverMode::Cloud}, {"Cloud", DriverMode::Cloud},
        {" cloud", DriverMode::Local}, {"cloud ", DriverMode::Local}, {"local", DriverMode::Local},
        {"", DriverMode::Local},       {"clouds", DriverMode::Local},
    };
    for (const auto& [text, mode] : modes) EXPECT_EQ(config_of({{"DRIVER_MODE", text}}).driver_mode, mode) << text;

    const std::pair<const char*, bool> mocks[] = {
        {"1", true},   {"true", true}, {"TRUE", false}, {"True", false}, {"yes", false},
        {"on", false}, {"", false},    {" 1", false},   {"true ", false}, {"0", false},
    };
    for (const auto& [text, on] : mocks) EXPECT_EQ(config_of({{"MCF_MOCK", text}}).mcf_mock, on) << text;
}

TEST(ConfigKeys, CorsOriginsSplitTrimmedEmptiesDropped) {
    struct Case {
        const char* text;
        std::vector<std::string> origins;
    } const cases[] = {
        {" http://a , ,https://b,\thttp://a ,", {"http://a", "https://b", "http://a"}},
        {"http://only", {"http://only"}},
        {"", {}},
        {" , ,, ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(config_of({{"DRIVER_CORS_ORIGINS", c.text}}).cors_origins, c.origins) << c.text;
}

// The settings that the start-up lines, the answers and the cloud link's
// lines show take their default when their value may hold another line's
// text: a control character in it, from any place, or one that stood before
// it on its file's line. Other characters are kept.
TEST(ConfigKeys, ShownSettingsThatMayHoldAnotherLineTakeTheirDefault) {
    // Each entry is placed between "A" and "B" in all five shown text settings. The list mixes
    // one-byte controls with multi-byte characters, and every one of them must make the value fall
    // back.
    const char* const controls[] = {"\n", "\r", "\x0c", "\v", "\x1b", "\x7f", "\xC2\x80", "\xC2\x85",
                                    "\xC2\x9F", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    // Characters not taken as controls or line breaks, the tab among them; values holding them are
    // used unchanged.
    const char* const kept[] = {"\t", "\xC2\xA0", "\xE2\x80\x8B", "\xE2\x80\xA7", "\xE2\x80\xAA", "\xC3\xA9"};
    // Lists the five text settings in the same order as keys, so notices[i] can be checked against
    // keys[i] and defaults[i].
    const auto fields = [](const DriverConfig& c) {
        return std::vector<std::string>{c.device_port, c.device_vid, c.device_pid, c.driver_host, c.wss_url};
    };
    const std::vector<std::string> keys = {"DEVICE_PORT", "DEVICE_VID", "DEVICE_PID", "DRIVER_HOST", "DRIVER_WSS_URL"};
    // Taken from a default-constructed DriverConfig: each rejected value must fall back to exactly
    // what the struct holds by default.
    const std::vector<std::string> defaults = fields(DriverConfig{});
    for (const char* control : controls) {
        Env env;
        // The same value goes to all five keys at once, so the order of the notices can be checked
        // against the order of the keys.
        for (const auto& key : keys) env[key] = std::string("A").append(control).append("B");
        std::vector<ConfigNotice> notices;
        const DriverConfig c = config_from([&](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            // The same lookup as config_of, but this overload of config_from also takes the notice
            // vector to fill.
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        }, notices);
        EXPECT_EQ(fields(c), defaults) << control;
        // Exactly one notice per key. ASSERT ends the test before the loop below indexes past the
        // end when the count is wrong.
        ASSERT_EQ(notices.size(), keys.size()) << control;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(notices[i].kind, ConfigNotice::Kind::ValueNotUsed);
            EXPECT_EQ(notices[i].key, keys[i]);
            EXPECT_EQ(notices[i].taken, defaults[i]);
            // The value is kept out of the notice entirely: flagged hidden and stored empty, so
            // describe has nothing of it to print.
            EXPECT_TRUE(notices[i].value_hidden);
            EXPECT_EQ(notices[i].value, "");
        }
    }
    for (const char* other : kept) {
        const std::string value = std::string("A").append(other).append("B");
        const DriverConfig c = config_of({{"DEVICE_PORT", value}, {"DRIVER_WSS_URL", value}});
        EXPECT_EQ(c.device_port, value);
        EXPECT_EQ(c.wss_url, value);
    }
    // A clean value after a control character on its line: named by the loader.
    std::vector<ConfigNotice> notices;
    const DriverConfig c = config_from(
        [](const std::string& name) -> std::optional<std::string> {
            // The value reads like a whole pair, which is what a line-end character before it
            // could have pulled in from the next line.
            if (name == "DRIVER_HOST" || name == "DRIVER_PORT") return "DRIVER_API_KEY=s3cr3t";
            return std::nullopt;
        },
        notices, {"DRIVER_HOST", "DRIVER_PORT"});
    EXPECT_EQ(c.driver_host, "127.0.0.1");
    ASSERT_EQ(notices.size(), 2u);
    // DRIVER_PORT's notice comes first; its kind is not checked here, only its key and the hidden
    // flag.
    EXPECT_EQ(notices[0].key, "DRIVER_PORT");
    EXPECT_TRUE(notices[0].value_hidden);
    EXPECT_EQ(notices[1].kind, ConfigNotice::Kind::ValueNotUsed);
    EXPECT_EQ(notices[1].key, "DRIVER_HOST");
    // Whatever the notice's kind, its rendered text must contain nothing of the joined value.
    for (const auto& n : notices) EXPECT_EQ(describe(n).find("s3cr3t"), std::string::npos) << describe(n);
}

// A value replaced by its default, or one that cannot serve, is noted with
// the key and the value as written; a value the driver takes is not.
TEST(ConfigKeys, ValuesThatDoNotServeAreNoted) {
    // env is the whole lookup for a row, and notes are describe's texts in the order config_from
    // gives them; in these rows DEVICE_BAUD comes before DRIVER_PORT and DEVICE_VID before
    // DEVICE_PID. The first row shows texts accepted without a note, such as "0x03eb" for the VID,
    // " 6119 " for the PID and a tab inside an origin.
    struct Case {
        Env env;
        std::vector<std::string> notes;  // as logged, after "[init] "
    } const cases[] = {
        {{{"DEVICE_BAUD", "9600"}, {"DRIVER_PORT", "+65535"}, {"MCF_MOCK", "1"}, {"DRIVER_MODE", "CLOUD"},
          {"DEVICE_VID", "0x03eb"}, {"DEVICE_PID", " 6119 "}, {"DRIVER_CORS_ORIGINS", "http://a\tb, ,"}},
         {}},
        {{{"DEVICE_BAUD", "0"}, {"DRIVER_PORT", "0"}, {"MCF_MOCK", "true"}, {"DRIVER_MODE", "Local"},
          {"DEVICE_VID", "ffff"}, {"DEVICE_PID", "0"}},
         {}},
        {{{"MCF_MOCK", "0"}, {"DRIVER_MODE", ""}}, {}},
        {{{"MCF_MOCK", "false"}}, {}},
        {{{"MCF_MOCK", ""}}, {}},
        {{{"DRIVER_PORT", "80a"}},
         {"DRIVER_PORT=\"80a\" n'est pas un nombre décimal valide : valeur par défaut 38917 utilisée"}},
        {{{"DRIVER_PORT", "65536"}, {"DEVICE_BAUD", "4294967296"}},
         {"DEVICE_BAUD=\"4294967296\" n'est pas un nombre décimal valide : valeur par défaut 115200 utilisée",
          "DRIVER_PORT=\"65536\" n'est pas un nombre décimal valide : valeur par défaut 38917 utilisée"}},
        {{{"DEVICE_BAUD", "fast"}},
         {"DEVICE_BAUD=\"fast\" n'est pas un nombre décimal valide : valeur par défaut 115200 utilisée"}},
        {{{"DEVICE_BAUD", "9600 "}, {"DRIVER_PORT", ""}},
         {"DEVICE_BAUD=\"9600 \" n'est pas un nombre décimal valide : valeur par défaut 115200 utilisée",
          "DRIVER_PORT=\"\" n'est pas un nombre décimal valide : valeur par défaut 38917 utilisée"}},
        {{{"MCF_MOCK", "TRUE"}},
         {"MCF_MOCK=\"TRUE\" non reconnu (1, true, 0 ou false attendu) : simulation désactivée, le MCF réel sera "
          "utilisé"}},
        {{{"MCF_MOCK", " 1"}},
         {"MCF_MOCK=\" 1\" non reconnu (1, true, 0 ou false attendu) : simulation désactivée, le MCF réel sera "
          "utilisé"}},
        {{{"DRIVER_MODE", "clod"}}, {"DRIVER_MODE=\"clod\" non reconnu (local ou cloud attendu) : mode local utilisé"}},
        {{{"DRIVER_MODE", " cloud"}},
         {"DRIVER_MODE=\" cloud\" non reconnu (local ou cloud attendu) : mode local utilisé"}},
        // Origins are named by their place among the non-empty entries.
        {{{"DRIVER_CORS_ORIGINS", "http://a, ,http://b\x01" "c,http://d\x7F"}},
         {"DRIVER_CORS_ORIGINS : l'origine n° 2 de la liste contient un caractère de contrôle et est ignorée",
          "DRIVER_CORS_ORIGINS : l'origine n° 3 de la liste contient un caractère de contrôle et est ignorée"}},
        {{{"DRIVER_CORS_ORIGINS", [] {
               // Fifteen origins, each with a control byte after its letter, so all fifteen are
               // dropped.
               std::string list;
               for (char c = 'a'; c < 'a' + 15; ++c) list += std::string("http://") + c + "\x01,";
               return list;
           }()}},
         [] {
             std::vector<std::string> notes;
             // Only the first 12 dropped origins are named one by one; the rest are counted in one
             // closing note, here 15 - 12 = 3.
             for (int place = 1; place <= 12; ++place)
                 notes.push_back("DRIVER_CORS_ORIGINS : l'origine n° " + std::to_string(place) +
                                 " de la liste contient un caractère de contrôle et est ignorée");
             notes.push_back("DRIVER_CORS_ORIGINS : 3 autres origines ignorées pour la même raison (seules les 12 "
                             "premières sont nommées)");
             return notes;
         }()},
        {{{"DEVICE_VID", "03EG"}, {"DEVICE_PID", "10000"}},
         {"DEVICE_VID=\"03EG\" n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera trouvé par "
          "cet identifiant",
          "DEVICE_PID=\"10000\" n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera trouvé par "
          "cet identifiant"}},
        {{{"DEVICE_VID", ""}},
         {"DEVICE_VID=\"\" n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera trouvé par cet "
          "identifiant"}},
        // Upper-cased as detection sees it: the "ff" ligature becomes "FF".
        {{{"DEVICE_VID", "\xEF\xAC\x80"}}, {}},
        // A value that may hold another line's text is never shown.
        {{{"MCF_MOCK", "1\rDRIVER_API_KEY=s3cr3t"}},
         {"MCF_MOCK (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
          "caractère la précède sur sa ligne) non reconnu (1, true, 0 ou false attendu) : simulation désactivée, le "
          "MCF réel sera utilisé"}},
        {{{"DEVICE_PORT", "COM7\nDRIVER_API_KEY=s3cr3t"}},
         {"DEVICE_PORT (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
          "caractère la précède sur sa ligne) n'est pas utilisé : aucun port, identifiant, adresse ou URL ne contient "
          "un tel caractère ; valeur par défaut (vide) utilisée"}},
        {{{"DEVICE_PID", "61\xC2\x85" "19"}},
         {"DEVICE_PID (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
          "caractère la précède sur sa ligne) n'est pas utilisé : aucun port, identifiant, adresse ou URL ne contient "
          "un tel caractère ; valeur par défaut 6119 utilisée"}},
    };
    for (const auto& c : cases) {
        // A fresh vector for each row, so each row's notes are only its own.
        std::vector<ConfigNotice> notices;
        config_from(
            [&](const std::string& name) -> std::optional<std::string> {
                const auto it = c.env.find(name);
                if (it == c.env.end()) return std::nullopt;
                return it->second;
            },
            notices);
        std::vector<std::string> notes;
        for (const auto& n : notices) notes.push_back(describe(n));
        // Names only the map's first entry, in key order, to point at the failing row; the full
        // set is in the table.
        const std::string shown = c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(notes, c.notes) << shown;
    }
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// The configuration file path
// ---------------------------------------------------------------------------

TEST(ConfigPath, JoinedWithProgramData) {
    // Guards ProgramData, which every row rewrites and the test's end unsets.
    test::EnvGuard guard({"ProgramData"});
    // The fixed tail is always joined with backslashes. A single trailing separator on the base,
    // backslash or slash, is not doubled, and an empty base leaves the path relative.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\ProgramData", "C:\\ProgramData\\kestrum\\vantrel\\config\\.env"},
        {"C:\\ProgramData\\", "C:\\ProgramData\\kestrum\\vantrel\\config\\.env"},
        {"D:/data/", "D:/data/kestrum\\vantrel\\config\\.env"},
        {"", "kestrum\\vantrel\\config\\.env"},
    };
    for (const auto& [base, path] : cases) {
        ASSERT_TRUE(env::set("ProgramData", base));
        EXPECT_EQ(config_file_path(), std::optional<std::string>(path)) << base;
        const std::string_view p(path);
        // config_dir is the file path minus its last five characters, the backslash and ".env":
        // "C:\\ProgramData\\...\\config\\.env" gives "C:\\ProgramData\\...\\config".
        EXPECT_EQ(config_dir(), p.substr(0, p.size() - 5)) << base;
    }
    ASSERT_TRUE(env::unset("ProgramData"));
    // Without ProgramData there is no configuration file path at all, and config_dir falls back to
    // the current directory ".".
    EXPECT_EQ(config_file_path(), std::nullopt);
    EXPECT_EQ(config_dir(), ".");
}

// ---------------------------------------------------------------------------
// Loading from the real environment and files
// ---------------------------------------------------------------------------

TEST(EnvAccess, SetGetUnsetAndValuesItCannotHold) {
    // env::set returns false instead of storing what the environment cannot hold: an embedded NUL,
    // bytes that are not UTF-8, an empty name, or a name with "=". A refused set leaves the
    // earlier value in place, as the check after the refusals shows.
    test::EnvGuard guard({"NORVEX_TEST_VAR", "NORVEX_TEST_EMPTY"});
    // A value with a two-byte and a four-byte UTF-8 sequence must come back unchanged from
    // env::get.
    ASSERT_TRUE(env::set("NORVEX_TEST_VAR", "caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_EQ(env::get("NORVEX_TEST_VAR"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // An empty value is still a set variable, so get returns "" and not nullopt.
    ASSERT_TRUE(env::set("NORVEX_TEST_EMPTY", ""));
    EXPECT_EQ(env::get("NORVEX_TEST_EMPTY"), "");
    // The explicit length keeps the NUL in the string; a plain literal would end at it.
    EXPECT_FALSE(env::set("NORVEX_TEST_VAR", std::string("a\0b", 3)));
    EXPECT_FALSE(env::set("NORVEX_TEST_VAR", "\xFF"));
    EXPECT_FALSE(env::set("", "x"));
    EXPECT_FALSE(env::set("A=B", "x"));
    EXPECT_EQ(env::get("NORVEX_TEST_VAR"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    ASSERT_TRUE(env::unset("NORVEX_TEST_VAR"));
    EXPECT_EQ(env::get("NORVEX_TEST_VAR"), std::nullopt);
}

using LoadConfig = test::LoadConfigTest;

// Three sources, highest first: the process environment, then the .env found from the working
// directory upward, then the configuration file. Within one file the first occurrence of a key
// wins, and the configuration file's keys, names with spaces trimmed included, all reach the
// environment.
TEST_F(LoadConfig, EnvironmentThenWorkingDirectoryFileThenConfigurationFile) {
    const auto work = work_dir(
        "DEVICE_PORT=COM_CWD\nDEVICE_VID=cwd1\nDRIVER_HOST=0.0.0.0\nDRIVER_HOST=ignored\n"
        "DRIVER_PORT=${NORVEX_TEST_A}\n");
    std::filesystem::create_directories(work / "sub" / ".env");  // a folder: the search goes on upward
    write_config_file(
        "DEVICE_PORT=COM_CFG\nDEVICE_VID=cfg1\nDEVICE_PID=abcd\nDEVICE_PID=second\nNORVEX_TEST_C = any key \n"
        "DRIVER_MODE=cloud\n");
    ASSERT_TRUE(env::set("DEVICE_PORT", "COM_ENV"));
    // Read by the .env's ${...} substitution, which is how DRIVER_PORT becomes 4000.
    ASSERT_TRUE(env::set("NORVEX_TEST_A", "4000"));
    // cwd_ moves the process's working directory, so the .env search starts in sub.
    cwd_.change_to(work / "sub");

    const DriverConfig c = load_config();
    EXPECT_EQ(c.device_port, "COM_ENV");    // environment over both files
    EXPECT_EQ(c.device_vid, "CWD1");        // working-directory file over the configuration file
    EXPECT_EQ(c.device_pid, "ABCD");        // configuration file, first occurrence
    EXPECT_EQ(c.driver_host, "0.0.0.0");    // first occurrence in the working-directory file
    EXPECT_EQ(c.driver_port, 4000);         // substituted from the environment
    EXPECT_EQ(c.driver_mode, DriverMode::Cloud);
    EXPECT_EQ(env::get("NORVEX_TEST_C"), "any key");  // every key of the file enters the environment
    EXPECT_EQ(env::get("DEVICE_PORT"), "COM_ENV");
}

// config_file_line_for returns the raw line the loader takes for a key: comments are skipped, the
// CRLF ending is dropped, and the blanks and quotes stay. It gives nullopt for a key no line sets,
// and for text with a byte that is not UTF-8 anywhere in it.
TEST_F(LoadConfig, LineForAVariableIsTheOneTheLoaderTakes) {
    const std::string text =
        "# DRIVER_CORS_ORIGINS=http://commented\r\n"
        "  DRIVER_CORS_ORIGINS = \"http://first, http://more\" \r\n"
        "DRIVER_CORS_ORIGINS=http://second\n";
    write_config_file(text);
    cwd_.change_to(work_dir());
    // The first occurrence wins, and its quotes are removed before the list is split, which gives
    // two origins.
    EXPECT_EQ(load_config().cors_origins, (std::vector<std::string>{"http://first", "http://more"}));
    EXPECT_EQ(config_file_line_for(text, "DRIVER_CORS_ORIGINS"), "  DRIVER_CORS_ORIGINS = \"http://first, http://more\" ");
    EXPECT_EQ(config_file_line_for(text, "DRIVER_HOST"), std::nullopt);
    EXPECT_EQ(config_file_line_for(text + "\xFF", "DRIVER_CORS_ORIGINS"), std::nullopt);
}

TEST_F(LoadConfig, BadLinesAndUnholdableValuesStopOrSkip) {
    // A value with a NUL is skipped; the malformed line ends the working-directory file.
    cwd_.change_to(work_dir("NORVEX_TEST_BAD=a\0b\nDEVICE_PORT=COM1\nDEVICE_VID=1 2\nDEVICE_PID=ffff\n"s));
    // The configuration file skips its NUL line alone and reads on. It does not strip "export", so
    // that line sets a variable whose name holds a space.
    write_config_file("NORVEX_TEST_A=x\0y\nNORVEX_TEST_B=ok\nDEVICE_PID=cfg\nexport NORVEX_TEST_C=1\n"s);

    const DriverConfig c = load_config();
    EXPECT_EQ(env::get("NORVEX_TEST_BAD"), std::nullopt);
    EXPECT_EQ(c.device_port, "COM1");
    // The .env's "1 2" line stopped reading, so DEVICE_VID keeps its default.
    EXPECT_EQ(c.device_vid, "03EB");
    // Taken from the configuration file, because the .env line that sets it came after the stop.
    EXPECT_EQ(c.device_pid, "CFG");
    EXPECT_EQ(env::get("NORVEX_TEST_A"), std::nullopt);
    EXPECT_EQ(env::get("NORVEX_TEST_B"), "ok");
    EXPECT_EQ(env::get("NORVEX_TEST_C"), std::nullopt);
    EXPECT_EQ(env::get("export NORVEX_TEST_C"), "1");
}

// What the files' variables do to each other while they are read: the first
// occurrence wins, "$" sees the environment's value before the file's, a
// pair the environment cannot hold leaves its key free for a later line.
TEST_F(LoadConfig, EarlierPairsAsSeenByLaterOnes) {
    // BAD's first value holds a NUL, so that line is skipped, yet ${BAD} on the next line still
    // sees it. B's value then holds a NUL too and is skipped as well, and the later BAD=ok takes
    // the free key.
    cwd_.change_to(work_dir(
        "NORVEX_TEST_A=first\nNORVEX_TEST_A=second\nDEVICE_PORT=${NORVEX_TEST_A}\n"
        "NORVEX_TEST_BAD=a\0b\nNORVEX_TEST_B=[${NORVEX_TEST_BAD}]\nNORVEX_TEST_BAD=ok\nDEVICE_VID=${NORVEX_TEST_BAD}\n"s));
    // A=cfg loses to the .env's value, C keeps the first of its two values, and ${...} stays plain
    // text here.
    write_config_file("NORVEX_TEST_A=cfg\nNORVEX_TEST_C=cfg\nNORVEX_TEST_C=later\nDEVICE_PID=${NORVEX_TEST_C}\n");
    const DriverConfig c = load_config();
    EXPECT_EQ(env::get("NORVEX_TEST_A"), "first");
    EXPECT_EQ(c.device_port, "first");
    EXPECT_EQ(env::get("NORVEX_TEST_B"), std::nullopt) << "the file's earlier value, which the environment cannot hold";
    EXPECT_EQ(env::get("NORVEX_TEST_BAD"), "ok");
    EXPECT_EQ(c.device_vid, "OK");
    EXPECT_EQ(env::get("NORVEX_TEST_C"), "cfg");
    EXPECT_EQ(c.device_pid, "${NORVEX_TEST_C}") << "no substitution in the configuration file";
}

// Thousands of keys from both files all reach the environment with their
// values, beside what was there; the variables behave as any other after.
TEST_F(LoadConfig, ManyKeysFromBothFiles) {
    constexpr int kKeys = 3000;
    std::vector<std::string> names;
    std::string dotenv, config;
    // Even-numbered keys go to the .env and odd ones to the configuration file, 1500 each.
    for (int i = 0; i < kKeys; ++i) {
        names.push_back("NORVEX_MANY_" + std::to_string(i));
        (i % 2 ? config : dotenv) += names.back() + "=v" + std::to_string(i) + "\n";
    }
    // 3000 - 2 = 2998 is even, so the referenced key sits earlier in the same .env.
    dotenv += "NORVEX_TEST_A=${NORVEX_MANY_" + std::to_string(kKeys - 2) + "}\n";
    test::EnvGuard guard(names);
    // Cleared first, so each value checked afterwards can only have come from the files.
    for (const auto& name : names) env::unset(name);
    ASSERT_TRUE(env::set("NORVEX_TEST_B", "before"));
    // Recorded to check that loading thousands of keys leaves an unrelated variable such as PATH
    // as it was.
    const auto path_before = env::get("PATH");
    cwd_.change_to(work_dir(dotenv));
    write_config_file(config);

    load_config();
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(env::get(names[i]), "v" + std::to_string(i)) << names[i];
    EXPECT_EQ(env::get("NORVEX_TEST_A"), "v" + std::to_string(kKeys - 2));
    EXPECT_EQ(env::get("NORVEX_TEST_B"), "before");
    EXPECT_EQ(env::get("PATH"), path_before);
    // Once loaded, these names can still be set, unset and read like any others.
    ASSERT_TRUE(env::set(names[0], "changed"));
    EXPECT_EQ(env::get(names[0]), "changed");
    ASSERT_TRUE(env::unset(names[1]));
    EXPECT_EQ(env::get(names[1]), std::nullopt);
    EXPECT_EQ(env::get(names[2]), "v2");
}

// The longest value NORVEX_TEST_A can hold: on Windows 32,767 UTF-16 units
// with the NUL; on Linux 128 KiB for "NORVEX_TEST_A=value" with the NUL,
// what a program started with the environment may receive.
#ifdef _WIN32
constexpr std::size_t kLongestValue = 32766;
#else
// On Linux, 131072 - 14 - 1 = 131057 bytes of value, after the 14-byte name with "=" and the
// terminating NUL.
constexpr std::size_t kLongestValue = 128 * 1024 - std::string_view("NORVEX_TEST_A=").size() - 1;
#endif

// A value longer than the environment holds skips its line, whether it is
// written out or built by "$", in either file; loading goes on after it.
TEST_F(LoadConfig, ValueLengthLimit) {
    // One under, at, and one over the longest value, so only the last length must be refused.
    for (const std::size_t length : {kLongestValue - 1, kLongestValue, kLongestValue + 1}) {
        const std::string value(length, 'v');
        const bool fits = length <= kLongestValue;
        struct Case {
            const char* name;
            std::string dotenv;
            std::string config;
            std::size_t line;  // the line passed over, when it is
            bool multi_line = false;  // a quoted value over lines 1 and 2, named as such
        } const cases[] = {
            {"written in the working-directory file", "\nNORVEX_TEST_A=" + value + "\nDEVICE_PORT=COM7\n", "", 2},
            {"built by substitution", "NORVEX_TEST_B=" + value.substr(1) + "\nNORVEX_TEST_A=${NORVEX_TEST_B}v\nDEVICE_PORT=COM7\n",
             "", 2},
            {"quoted over two lines", "NORVEX_TEST_A=\"" + value.substr(2) + "\nv\"\nDEVICE_PORT=COM7\n", "", 1, true},
            {"written in the configuration file", "", "# a\nNORVEX_TEST_A=" + value + "\nDEVICE_PORT=COM7\n", 2},
        };
        // Each case builds a value of exactly `length` bytes. The substitution case adds one "v"
        // to a value one byte shorter, and the quoted case adds a newline and a "v" to a value two
        // bytes shorter.
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << length << " characters");
            // The three names are cleared before every case, so a value left by the previous case
            // cannot satisfy the next.
            for (const char* name : {"NORVEX_TEST_A", "NORVEX_TEST_B", "DEVICE_PORT"}) env::unset(name);
            cwd_.change_to(work_dir(c.dotenv));
            write_config_file(c.config);
            const LoadedConfig loaded = load_config_with_notices();
            const auto got = env::get("NORVEX_TEST_A");
            // Present exactly when the value fits; a value that does not fit is not stored at all,
            // rather than stored shortened.
            EXPECT_EQ(got.has_value(), fits);
            if (got && fits) {
                EXPECT_EQ(got->size(), length);
            }
            EXPECT_EQ(loaded.config.device_port, "COM7") << "the line after it";
            using Noted = std::vector<std::pair<ConfigNotice::Kind, std::size_t>>;
            Noted noted, expected;
            for (const auto& n : loaded.notices) noted.emplace_back(n.kind, n.line);
            if (c.multi_line) expected.emplace_back(ConfigNotice::Kind::MultiLineValue, 1);
            if (!fits) expected.emplace_back(ConfigNotice::Kind::LineTooLong, c.line);
            EXPECT_EQ(noted, expected);
        }
    }
}

// What either file passes over is noted by the file's path and the line's
// number, never with the line's text; the key values come after.
TEST_F(LoadConfig, WhatTheFilesPassOverIsNotedByLine) {
    const auto work = work_dir("DEVICE_PORT=COM1\nNORVEX_TEST_BAD=a\0b\n\nDRIVER_API_KEY=s3cr3t key\nMCF_MOCK=1\n"s);
    write_config_file("DEVICE_PID=abcd\nNORVEX_TEST_A=x\0y\nNORVEX_TEST_C="s + std::string(kLongestValue + 1, 'k') +
                      "\nNORVEX_TEST_B=ok\nMCF_MOCK=yes\n");
    cwd_.change_to(work);
    const LoadedConfig loaded = load_config_with_notices();
    EXPECT_EQ(loaded.config.device_port, "COM1");
    EXPECT_EQ(loaded.config.device_pid, "ABCD");
    EXPECT_EQ(env::get("NORVEX_TEST_B"), "ok");
    EXPECT_EQ(loaded.config.api_key, "") << "the line where reading stopped is not applied";
    // "yes" is not an accepted mock value, so the mock stays off.
    EXPECT_FALSE(loaded.config.mcf_mock);

    using Kind = ConfigNotice::Kind;
    // File notices carry the path as the loader names it: the .env's path converted to UTF-8, and
    // the configuration path as config_file_path returns it.
    const std::string dotenv = test::utf8_of(work / ".env"), config = *config_file_path();
    const std::vector<std::tuple<Kind, std::string, std::size_t>> expected = {
        {Kind::LineWithNul, dotenv, 2}, {Kind::ReadingStopped, dotenv, 4}, {Kind::LineWithNul, config, 2},
        {Kind::LineTooLong, config, 3}, {Kind::MockNotRead, "", 0},
    };
    std::vector<std::tuple<Kind, std::string, std::size_t>> noted;
    for (const auto& n : loaded.notices) {
        noted.emplace_back(n.kind, n.file, n.line);
        EXPECT_EQ(describe(n).find("s3cr3t"), std::string::npos) << describe(n);
    }
    EXPECT_EQ(noted, expected);
    ASSERT_EQ(loaded.notices.size(), expected.size());
    // The notice carries the stop's reason as well as its line.
    EXPECT_EQ(loaded.notices[1].stop, DotenvStop::TextAfterBlank);
}

// Good files give no notice, and neither does a configuration file that is
// not there.
TEST_F(LoadConfig, NothingNotedForFilesThatRead) {
    cwd_.change_to(work_dir("DRIVER_CORS_ORIGINS=\"https://a.example, http://b\"\nMCF_MOCK=1\nDEVICE_BAUD=9600\n"));
    write_config_file("DRIVER_MODE=cloud\nDRIVER_PORT=38917\nMCF_MOCK=false\n");
    EXPECT_EQ(load_config_with_notices().notices, std::vector<ConfigNotice>{});
    // Removing the configuration file checks that a file that does not exist gives no notice,
    // unlike an unreadable one.
    std::filesystem::remove(test::path_of(*config_file_path()));
    EXPECT_EQ(load_config_with_notices().notices, std::vector<ConfigNotice>{});
}

// What either file leaves unused, or reads other than it looks, is named by
// its line; a key is shown only when it names a setting, and no value read
// from a line with a lone CR is shown. What the driver takes is unchanged, and
// good files say nothing. In `noted`, the file "D" is the working folder's
// .env, "C" the configuration file, "T" the .env.txt beside it.
TEST_F(LoadConfig, LinesLeftUnusedAreNamed) {
    using Kind = ConfigNotice::Kind;
    const std::string mark = "\xEF\xBB\xBF";
    // Every key the cases may set that is not one of the driver's settings, so they can be unset
    // before each case and no case's variables reach the next.
    const std::vector<std::string> odd_names = {mark + "DRIVER_PORT", mark + "DRIVER_API_KEY", mark + "DEVICE_PORT",
                                                mark + "DRIVER_API_KEY: s3cr3t", mark, mark + "# c",
                                                "export MCF_MOCK", "export\tDEVICE_PORT", "exportMCF_MOCK",
                                                "mcf_mock", "MCF_MOCK 1", "MCF_MOKC", "DRIVER_PROT", "set MCF_MOCK",
                                                "$env:DRIVER_PORT", "declare -x MCF_MOCK", "- DRIVER_PORT",
                                                "EXPORT MCF_MOCK", "MCF_\xE2\x80\x8BMOCK", "DRIVER_API_KEY: s3cr3t",
                                                "FOO", "MCF", "NORVEX_LOG", "NO_COLOR", "HTTP_PROXY", "NORVEX_MCF_MOCK"};
    test::EnvGuard odd(odd_names);
    // What the driver must end with. Fields a case leaves out keep the defaults written here,
    // which match the loader's defaults.
    struct Taken {
        const char* device_port = "";
        std::uint16_t driver_port = 38917;
        bool mock = false;
        const char* device_vid = "03EB";
        const char* driver_host = "127.0.0.1";
    };
    struct Case {
        const char* name;
        std::string dotenv;  // not written when empty
        std::string config;  // likewise
        Taken taken;
        // Expected notices, with files written as "D", "C" or "T"; the loop replaces them with
        // real paths before comparing.
        std::vector<ConfigNotice> noted;
        std::string config_txt = {};  // written beside the missing configuration file
        // Set in the process environment before loading, for the cases about values that come from
        // there rather than from a file.
        Env env = {};
    };
    const auto repeat = [](const std::string& line, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += line;
        return text;
    };
    // ASCII text as Windows PowerShell 5.1's ">>" appends it: UTF-16 LE.
    const auto utf16 = [](std::string_view ascii) {
        // Each ASCII byte followed by a zero byte: the little-endian UTF-16 form, with no
        // byte-order mark.
        std::string out;
        for (const char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    // A configuration file whose keys and values come to `total` bytes with
    // its last line, MCF_MOCK=1 (9 bytes): DEVICE_PORT=COM7 (15), then lines
    // of NORVEX_TEST_A (13) and values the environment can hold on either
    // system; each but the first repeats the key. With the notes it gets.
    const auto filled = [](std::size_t total) {
        // Each full filler line is 13 bytes of key plus 30000 x's. Example: a total of 24 + 2 *
        // 30013 + 5 leaves rest 60031, so two lines with 5 bytes over. 5 is under 13, too short
        // for the key, so one line is given back: one full line, then a last one of 30018 bytes
        // with 30005 x's.
        constexpr std::size_t kLine = 13 + 30000;
        std::size_t rest = total - 15 - 9, lines = rest / kLine;
        rest -= lines * kLine;
        if (rest > 0 && rest < 13) --lines, rest += kLine;
        std::string text = "DEVICE_PORT=COM7\n";
        for (std::size_t i = 0; i < lines; ++i) text += "NORVEX_TEST_A=" + std::string(30000, 'x') + "\n";
        if (rest > 0) text += "NORVEX_TEST_A=" + std::string(rest - 13, 'x') + "\n";
        text += "MCF_MOCK=1\n";
        const std::size_t last_filler = lines + (rest > 0 ? 1 : 0) + 1;
        std::vector<ConfigNotice> noted;
        for (std::size_t line = 3; line <= 2 + kNamedPerFile; ++line)
            noted.push_back({.kind = ConfigNotice::Kind::RepeatedKey, .file = "C", .line = line, .earlier = 2});
        noted.push_back({.kind = ConfigNotice::Kind::MoreLines, .file = "C", .count = last_filler - 2 - kNamedPerFile});
        // Past the bound, the MCF_MOCK line after the last filler is what pushes the total over,
        // so reading stops there and the mock stays off.
        if (total > kMaxFileTotal)
            noted.push_back({.kind = ConfigNotice::Kind::ReadingStopped, .file = "C", .line = last_filler + 1,
                             .stop = DotenvStop::TooMuchInTotal});
        return std::pair{text, noted};
    };
    // A key behind a byte-order mark never takes effect. When the rest names a setting the notice
    // names it, otherwise the line is a MarkedFirstKey without a key or, without "=", a
    // LineWithoutKey; a comment or blank line behind the mark gives no notice. On Windows, names
    // differing only in case are one variable, so "mcf_mock" sets the mock there and a later
    // MCF_MOCK is a repeat.
    const Case cases[] = {
        // The byte-order mark.
        {"a setting behind the mark", "", mark + "DRIVER_PORT=47938\nMCF_MOCK=1\n", {"", 38917, true},
         {{.kind = Kind::MarkedFirstKey, .file = "C", .line = 1, .key = "DRIVER_PORT"}}},
        {"the cloud key behind the mark, CRLF", "", mark + "DRIVER_API_KEY=s3cr3t\r\nDRIVER_PORT=47938\r\n",
         {"", 47938}, {{.kind = Kind::MarkedFirstKey, .file = "C", .line = 1, .key = "DRIVER_API_KEY"}}},
        {"blanks between the mark and the key", "", mark + "  DEVICE_PORT = COM7\nDRIVER_PORT=47938\n", {"", 47938},
         {{.kind = Kind::MarkedFirstKey, .file = "C", .line = 1, .key = "DEVICE_PORT"}}},
        {"the cloud key without = behind the mark", "", mark + "DRIVER_API_KEY: s3cr3t==\nDRIVER_PORT=47938\n",
         {"", 47938}, {{.kind = Kind::MarkedFirstKey, .file = "C", .line = 1}}},
        {"no = behind the mark", "", mark + "MCF_MOCK 1\nDRIVER_PORT=47938\n", {"", 47938},
         {{.kind = Kind::LineWithoutKey, .file = "C", .line = 1}}},
        {"nothing before = behind the mark", "", mark + "=1\nDRIVER_PORT=47938\n", {"", 47938},
         {{.kind = Kind::LineWithoutKey, .file = "C", .line = 1}}},
        {"a comment behind the mark", "", mark + "# c=1\nDRIVER_PORT=47938\n", {"", 47938}, {}},
        {"a blank line behind the mark", "", mark + " \nDRIVER_PORT=47938\n", {"", 47938}, {}},
        {"the mark alone", "", mark, {}, {}},
        // Good files.
        {"no mark", "", "DRIVER_PORT=47938\nMCF_MOCK=1\n", {"", 47938, true}, {}},
        {"the panel's lines and a kept origin list, CRLF, comments, blanks, quotes and other programs' keys",
         "# shop\r\n\r\nMCF_MOCK=1\r\nNORVEX_TEST_B=\"a b\"\r\nNORVEX_TEST_C='c'\r\nFOO=1\r\nNORVEX_LOG=info\r\n",
         "DRIVER_HOST=127.0.0.1\r\nDRIVER_PORT=47938\r\nDEVICE_PORT=\r\nDEVICE_BAUD=115200\r\nDEVICE_VID=03EB\r\n"
         "DEVICE_PID=6119\r\nDRIVER_MODE=local\r\nDRIVER_WSS_URL=\r\nDRIVER_API_KEY=\r\n# c\r\n\r\nMCF_MOCK=false\r\n"
         "DRIVER_CORS_ORIGINS=http://a, http://b\r\n",
         {"", 47938, true}, {}},
        // No "=".
        {"lines without = or without a key", "", "MCF_MOCK 1\nDEVICE_PORT: COM7\n=COM8\n  = x\nDRIVER_PORT=47938\n",
         {"", 47938},
         {{.kind = Kind::LineWithoutKey, .file = "C", .line = 1}, {.kind = Kind::LineWithoutKey, .file = "C", .line = 2},
          {.kind = Kind::LineWithoutKey, .file = "C", .line = 3},
          {.kind = Kind::LineWithoutKey, .file = "C", .line = 4}}},
        // "export".
        {"export before a setting", "",
         "export MCF_MOCK=1\nexport\tDEVICE_PORT = COM7\nexport NORVEX_TEST_C=1\nexportMCF_MOCK=1\n", {},
         {{.kind = Kind::ExportBeforeKey, .file = "C", .line = 1, .key = "MCF_MOCK"},
          {.kind = Kind::ExportBeforeKey, .file = "C", .line = 2, .key = "DEVICE_PORT"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 4, .key = "MCF_MOCK"}}},
        {"export read in the working folder's .env", "export MCF_MOCK=1\n", "", {"", 38917, true}, {}},
        // A key given twice.
        {"a key twice in the configuration file", "",
         "MCF_MOCK=false\nDRIVER_PORT=47938\nMCF_MOCK=1\nNORVEX_TEST_A=1\nNORVEX_TEST_A=2\n", {"", 47938},
         {{.kind = Kind::RepeatedKey, .file = "C", .line = 3, .key = "MCF_MOCK", .earlier = 1},
          {.kind = Kind::RepeatedKey, .file = "C", .line = 5, .earlier = 4}}},
        {"a key twice in the working folder's .env", "DEVICE_PORT=COM1\n# c\nDEVICE_PORT='COM2'\n", "", {"COM1"},
         {{.kind = Kind::RepeatedKey, .file = "D", .line = 3, .key = "DEVICE_PORT", .earlier = 1}}},
        {"a key from the environment or the other file is no repeat", "DEVICE_PORT=COM1\n",
         "DEVICE_PORT=COM2\nDRIVER_PORT=47938\n", {"COM1", 1234}, {}, {}, {{"DRIVER_PORT", "1234"}}},
        {"a line skipped for its NUL gives no key", "", "NORVEX_TEST_A=a\0b\nNORVEX_TEST_A=ok\n"s, {},
         {{.kind = Kind::LineWithNul, .file = "C", .line = 1}}},
#ifdef _WIN32
        {"names compared case aside", "", "mcf_mock=1\nMCF_MOCK=0\n", {"", 38917, true},
         {{.kind = Kind::RepeatedKey, .file = "C", .line = 2, .key = "MCF_MOCK", .earlier = 1}}},
#else
        {"names compared with case", "", "mcf_mock=1\nMCF_MOCK=0\n", {},
         {{.kind = Kind::LookalikeKey, .file = "C", .line = 1, .key = "MCF_MOCK"}}},
#endif
        // Other encodings and names.
        {"UTF-16 LE", "", "\xFF\xFEM\0C\0F\0_\0M\0O\0C\0K\0=\0001\0\r\0\n\0"s, {},
         {{.kind = Kind::FileUtf16, .file = "C"}}},
        {"UTF-16 BE", "", "\xFE\xFF\0M\0C\0F\0_\0M\0O\0C\0K\0=\0001\0\n"s, {}, {{.kind = Kind::FileUtf16, .file = "C"}}},
        {".env.txt beside a missing configuration file", "", "", {},
         {{.kind = Kind::MisnamedFile, .file = "C", .other = "T"}}, "MCF_MOCK=1\n"},
        // A lone CR.
        {"lone CR in the configuration file", "", "MCF_MOCK=1\rDRIVER_API_KEY=s3cr3t\r\nDRIVER_PORT=47938\n",
         {"", 47938},
         {{.kind = Kind::LoneCarriageReturn, .file = "C", .line = 1},
          {.kind = Kind::MockNotRead, .key = "MCF_MOCK", .value_hidden = true}}},
        {"lone CR line ends in the working folder's .env", "MCF_MOCK=1\rDRIVER_API_KEY=s3cr3t\r", "", {},
         {{.kind = Kind::LoneCarriageReturn, .file = "D", .line = 1},
          {.kind = Kind::MockNotRead, .key = "MCF_MOCK", .value_hidden = true}}},
        {"a value that trimming empties up to the next line", "", "DEVICE_BAUD=\rDRIVER_API_KEY=s3cr3t\n", {},
         {{.kind = Kind::LoneCarriageReturn, .file = "C", .line = 1},
          {.kind = Kind::NumberNotRead, .key = "DEVICE_BAUD", .value_hidden = true, .taken = "115200"}}},
        {"lone CR in a comment", "", "# note\rDRIVER_API_KEY=s3cr3t\nMCF_MOCK=1\n", {"", 38917, true},
         {{.kind = Kind::LoneCarriageReturn, .file = "C", .line = 1}}},
        {"a value with a CR from the environment is not shown", "", "", {},
         {{.kind = Kind::MockNotRead, .key = "MCF_MOCK", .value_hidden = true}}, {}, {{"MCF_MOCK", "1\r"}}},
        {"CR line ends join the cloud key to the port", "",
         "DEVICE_PORT=COM7\rDRIVER_API_KEY=s3cr3t\rMCF_MOCK=1\r\nDRIVER_PORT=47938\n", {"", 47938},
         {{.kind = Kind::LoneCarriageReturn, .file = "C", .line = 1},
          {.kind = Kind::ValueNotUsed, .key = "DEVICE_PORT", .value_hidden = true}}},
        {"CR line ends after an empty port, working folder's .env", "DEVICE_PORT=\rDRIVER_API_KEY=s3cr3t\r", "", {},
         {{.kind = Kind::LoneCarriageReturn, .file = "D", .line = 1},
          {.kind = Kind::ValueNotUsed, .key = "DEVICE_PORT", .value_hidden = true}}},
        {"a CR-joined value taken by $NAME", "NORVEX_TEST_A=\rDRIVER_API_KEY=s3cr3t\nDEVICE_PORT=${NORVEX_TEST_A}\n", "",
         {},
         {{.kind = Kind::LoneCarriageReturn, .file = "D", .line = 1},
          {.kind = Kind::ValueNotUsed, .key = "DEVICE_PORT", .value_hidden = true}}},
        // Other characters taken as line ends.
        {"a form feed in a quoted value", "MCF_MOCK=\"1\x0c" "DRIVER_API_KEY=s3cr3t\"\n", "", {},
         {{.kind = Kind::MockNotRead, .key = "MCF_MOCK", .value_hidden = true}}},
        {"NEL and U+2028 in the configuration file", "",
         "DEVICE_VID=1234\xC2\x85" "DRIVER_API_KEY=s3cr3t\nDRIVER_HOST=\xE2\x80\xA8" "DRIVER_API_KEY=s3cr3t\n", {},
         {{.kind = Kind::ValueNotUsed, .key = "DEVICE_VID", .value_hidden = true, .taken = "03EB"},
          {.kind = Kind::ValueNotUsed, .key = "DRIVER_HOST", .value_hidden = true, .taken = "127.0.0.1"}}},
        {"U+2028 in an unquoted value of the working folder's .env", "DRIVER_HOST=::1\xE2\x80\xA8" "DRIVER_API_KEY=s3cr3t\n",
         "", {}, {{.kind = Kind::ValueNotUsed, .key = "DRIVER_HOST", .value_hidden = true, .taken = "127.0.0.1"}}},
        // A quote left open in the working folder's .env.
        {"a quote left open, closed by an apostrophe in a comment",
         "DEVICE_PORT='\\\\.\\COM10\nDRIVER_API_KEY=s3cr3t\n# le port de l'imprimante\nMCF_MOCK=1\n", "", {"", 38917, true},
         {{.kind = Kind::MultiLineValue, .file = "D", .line = 1, .key = "DEVICE_PORT", .last_line = 3},
          {.kind = Kind::ValueNotUsed, .key = "DEVICE_PORT", .value_hidden = true}}},
        {"a quote left open above a setting", "NORVEX_TEST_A='x\nMCF_MOCK=1\n# l'imprimante\nDRIVER_PORT=47938\n", "",
         {"", 47938}, {{.kind = Kind::MultiLineValue, .file = "D", .line = 1, .last_line = 3}}},
        // Keys that look like a setting's name.
        {"keys that look like a setting in the configuration file", "",
         "MCF_MOKC=1\nDRIVER_PROT=47203\nset MCF_MOCK=1\n$env:DRIVER_PORT=\"47203\"\ndeclare -x MCF_MOCK=1\n"
         "- DRIVER_PORT=47203\nEXPORT MCF_MOCK=1\nMCF_\xE2\x80\x8BMOCK=1\n\xEF\xBB\xBF" "DRIVER_PORT=1\n"
         "DRIVER_API_KEY: s3cr3t==\nFOO=1\nMCF=1\nNORVEX_LOG=info\nNO_COLOR=1\nHTTP_PROXY=x\n",
         {},
         {{.kind = Kind::LookalikeKey, .file = "C", .line = 1}, {.kind = Kind::LookalikeKey, .file = "C", .line = 2},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 3, .key = "MCF_MOCK"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 4, .key = "DRIVER_PORT"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 5, .key = "MCF_MOCK"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 6, .key = "DRIVER_PORT"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 7, .key = "MCF_MOCK"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 8, .key = "MCF_MOCK"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 9, .key = "DRIVER_PORT"},
          {.kind = Kind::LookalikeKey, .file = "C", .line = 10, .key = "DRIVER_API_KEY"}}},
#ifdef _WIN32
        {"keys that look like a setting in the working folder's .env", "mcf_mock=1\nMCF_MOKC=1\nNORVEX_MCF_MOCK=1\n", "",
         {"", 38917, true},
         {{.kind = Kind::LookalikeKey, .file = "D", .line = 2},
          {.kind = Kind::LookalikeKey, .file = "D", .line = 3, .key = "MCF_MOCK"}}},
#else
        {"keys that look like a setting in the working folder's .env", "mcf_mock=1\nMCF_MOKC=1\nNORVEX_MCF_MOCK=1\n", "",
         {},
         {{.kind = Kind::LookalikeKey, .file = "D", .line = 1, .key = "MCF_MOCK"},
          {.kind = Kind::LookalikeKey, .file = "D", .line = 2},
          {.kind = Kind::LookalikeKey, .file = "D", .line = 3, .key = "MCF_MOCK"}}},
#endif
        // UTF-16 where Windows users make it.
        {"lines appended by PowerShell's >>", "",
         "DRIVER_PORT=47938\r\n" + utf16("MCF_MOCK=1\r\n") + utf16("DEVICE_PORT=COM7\r\n"), {"", 47938},
         {{.kind = Kind::LineInUtf16, .file = "C", .line = 2}, {.kind = Kind::LineInUtf16, .file = "C", .line = 3}}},
        {"a line appended by PowerShell's >> to a last line without a line feed", "",
         "MCF_MOCK=1\nDRIVER_PORT=47938" + utf16("DEVICE_PORT=COM7\r\n"), {"", 38917, true},
         {{.kind = Kind::LineInUtf16, .file = "C", .line = 2}}},
        {"a stray NUL is no UTF-16", "", "MCF_MOCK=1\nNORVEX_TEST_A=1\0\r\nDRIVER_PORT=47938\n"s, {"", 47938, true},
         {{.kind = Kind::LineWithNul, .file = "C", .line = 2}}},
        {"a working folder's .env in UTF-16", "\xFF\xFE" + utf16("MCF_MOCK=1\r\nDRIVER_PORT=47938\r\n"), "", {},
         {{.kind = Kind::FileUtf16, .file = "D"}}},
        // The bounds.
        {"twenty lines with a NUL, and the line after", "", repeat("NORVEX_TEST_A=\0\n"s, 20) + "DEVICE_PORT=COM7\n",
         {"COM7"},
         [] {
             // Twenty NUL lines give twenty LineWithNul notices, but only the first kNamedPerFile
             // are listed one by one; the rest come as one MoreLines count, and the DEVICE_PORT
             // line after them is still applied.
             std::vector<ConfigNotice> noted;
             for (std::size_t line = 1; line <= kNamedPerFile; ++line)
                 noted.push_back({.kind = Kind::LineWithNul, .file = "C", .line = line});
             noted.push_back({.kind = Kind::MoreLines, .file = "C", .count = 20 - kNamedPerFile});
             return noted;
         }()},
        {"two notices of one line count once", repeat("NORVEX_TEST_A=1\r\r\n", kNamedPerFile + 1) + "DEVICE_PORT=COM7\n",
         "", {"COM7"},
         [] {
             std::vector<ConfigNotice> noted{{.kind = Kind::LoneCarriageReturn, .file = "D", .line = 1}};
             for (std::size_t line = 2; line <= kNamedPerFile; ++line) {
                 noted.push_back({.kind = Kind::LoneCarriageReturn, .file = "D", .line = line});
                 noted.push_back({.kind = Kind::RepeatedKey, .file = "D", .line = line, .earlier = 1});
             }
             noted.push_back({.kind = Kind::MoreLines, .file = "D", .count = 1});
             return noted;
         }()},
        {"a value too long for the environment is skipped alone", "",
         "DEVICE_PORT=COM7\nNORVEX_TEST_A=" + std::string(5'000'000, 'x') + "\nMCF_MOCK=1\n", {"COM7", 38917, true},
         {{.kind = Kind::LineTooLong, .file = "C", .line = 2}}},
        {"the file's total one under its bound", "", filled(kMaxFileTotal - 1).first, {"COM7", 38917, true},
         filled(kMaxFileTotal - 1).second},
        {"the file's total at its bound", "", filled(kMaxFileTotal).first, {"COM7", 38917, true},
         filled(kMaxFileTotal).second},
        {"the file's total past its bound", "", filled(kMaxFileTotal + 1).first, {"COM7"},
         filled(kMaxFileTotal + 1).second},
    };
    // Built once: the configuration file, the .env.txt beside it that the misnamed-file case
    // writes, and the working folder.
    const std::filesystem::path config_path = test::path_of(*config_file_path());
    const std::filesystem::path config_txt = test::path_of(*config_file_path() + ".txt");
    const std::filesystem::path work = work_dir();
    // Created up front because one case writes only the .env.txt beside the configuration file,
    // not the file itself.
    std::filesystem::create_directories(config_path.parent_path());
    cwd_.change_to(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unsets what touched() lists, then every odd name, so no variable set by an earlier case
        // can decide this one.
        for (const auto& name : touched()) env::unset(name);
        for (const auto& name : odd_names) env::unset(name);
        // All three files are removed, so each case sees only the files it writes.
        std::filesystem::remove(work / ".env");
        std::filesystem::remove(config_path);
        std::filesystem::remove(config_txt);
        for (const auto& [name, value] : c.env) ASSERT_TRUE(env::set(name, value));
        if (!c.dotenv.empty()) test::write_file(work / ".env", c.dotenv);
        if (!c.config.empty()) write_config_file(c.config);
        if (!c.config_txt.empty()) test::write_file(config_txt, c.config_txt);

        const LoadedConfig loaded = load_config_with_notices();
        EXPECT_EQ(loaded.config.device_port, c.taken.device_port);
        EXPECT_EQ(loaded.config.driver_port, c.taken.driver_port);
        EXPECT_EQ(loaded.config.mcf_mock, c.taken.mock);
        EXPECT_EQ(loaded.config.device_vid, c.taken.device_vid);
        EXPECT_EQ(loaded.config.driver_host, c.taken.driver_host);
        // No case may end with a non-empty cloud key, however its line was cut: by a lone CR, a
        // mark, an open quote or a stop.
        EXPECT_EQ(loaded.config.api_key, "");
        // Maps the table's one-letter file names to real paths. files.at throws on an unknown
        // letter, and that fails the case.
        const std::map<std::string, std::string> files = {
            {"D", test::utf8_of(work / ".env")}, {"C", *config_file_path()}, {"T", *config_file_path() + ".txt"}};
        std::vector<ConfigNotice> expected = c.noted;
        for (auto& n : expected) {
            if (!n.file.empty()) n.file = files.at(n.file);
            if (!n.other.empty()) n.other = files.at(n.other);
        }
        // The whole notice list is compared at once: kinds, keys, lines, counts, hidden flags and
        // order.
        EXPECT_EQ(loaded.notices, expected);
        for (const auto& n : loaded.notices) EXPECT_EQ(describe(n).find("s3cr3t"), std::string::npos) << describe(n);
    }
}

// The lines of file notices, as the runs log them after "[init] ".
TEST(ConfigNotices, FileNoticesNameTheFileAndTheLine) {
    using Kind = ConfigNotice::Kind;
    // Fills the fields most file notices use; the fault and the key default to empty, and the
    // MarkedFirstKey rows use that to show both wordings.
    const auto notice = [](Kind kind, std::size_t line, DotenvStop stop = DotenvStop::KeyOrEquals,
                           files::ReadFault fault = {}, std::string key = {}) {
        ConfigNotice n;
        n.kind = kind;
        n.file = "/srv/.env";
        n.line = line;
        n.stop = stop;
        n.fault = fault;
        n.key = std::move(key);
        return n;
    };
    // Each row pins describe's exact French text. Rows with and without a key show that a missing
    // key changes the wording rather than printing empty quotes.
    const std::pair<ConfigNotice, const char*> cases[] = {
        {notice(Kind::ReadingStopped, 3, DotenvStop::TextAfterBlank),
         "Fichier /srv/.env, ligne 3 : texte après un blanc dans une valeur sans guillemets (mettez-la entre "
         "guillemets) ; cette ligne et toutes les suivantes sont ignorées"},
        {notice(Kind::ReadingStopped, 1, DotenvStop::NotUtf8),
         "Fichier /srv/.env, ligne 1 : texte qui n'est pas en UTF-8 ; cette ligne et toutes les suivantes sont "
         "ignorées"},
        {notice(Kind::ReadingStopped, 2, DotenvStop::KeyOrEquals),
         "Fichier /srv/.env, ligne 2 : clé invalide ou « = » manquant ; cette ligne et toutes les suivantes sont "
         "ignorées"},
        {notice(Kind::ReadingStopped, 2, DotenvStop::BadEscape),
         "Fichier /srv/.env, ligne 2 : barre oblique inverse devant un caractère qu'elle n'échappe pas ; cette "
         "ligne et toutes les suivantes sont ignorées"},
        {notice(Kind::ReadingStopped, 2, DotenvStop::UnclosedQuote),
         "Fichier /srv/.env, ligne 2 : guillemet jamais fermé ; cette ligne et toutes les suivantes sont ignorées"},
        {notice(Kind::ReadingStopped, 2, DotenvStop::UnclosedBrace),
         "Fichier /srv/.env, ligne 2 : « ${ » sans « } » sur la ligne ; cette ligne et toutes les suivantes sont "
         "ignorées"},
        {notice(Kind::LineTooLong, 7), "Fichier /srv/.env, ligne 7 ignorée : valeur trop longue pour l'environnement"},
        {notice(Kind::LineWithNul, 8), "Fichier /srv/.env, ligne 8 ignorée : caractère NUL dans la clé ou la valeur"},
        {notice(Kind::FileNotUtf8, 12), "Fichier /srv/.env ignoré en entier : la ligne 12 n'est pas en UTF-8"},
        {notice(Kind::MarkedFirstKey, 1, {}, {}, "DRIVER_PORT"),
         "Fichier /srv/.env, ligne 1 ignorée : une marque d'ordre des octets (BOM) précède la clé \"DRIVER_PORT\" ; "
         "enregistrez le fichier en UTF-8 sans BOM"},
        {notice(Kind::FileUnreadable, 0, {}, {files::ReadFault::Kind::NotAFile}),
         "Fichier /srv/.env illisible (ce n'est pas un fichier) : aucun de ses réglages n'est appliqué"},
        {notice(Kind::FileUnreadable, 0, {}, {files::ReadFault::Kind::Unreadable, 13}),
         "Fichier /srv/.env illisible (lecture impossible, erreur système 13) : aucun de ses réglages n'est "
         "appliqué"},
        {notice(Kind::FileUnreadable, 0, {}, {files::ReadFault::Kind::TooLarge}),
         "Fichier /srv/.env illisible (trop volumineux) : aucun de ses réglages n'est appliqué"},
        {notice(Kind::MarkedFirstKey, 1),
         "Fichier /srv/.env, ligne 1 ignorée : une marque d'ordre des octets (BOM) précède sa clé ; enregistrez le "
         "fichier en UTF-8 sans BOM"},
        {notice(Kind::ReadingStopped, 40, DotenvStop::TooMuchInTotal),
         "Fichier /srv/.env, ligne 40 : les clés et valeurs du fichier dépassent 4 Mio au total ; cette ligne et "
         "toutes les suivantes sont ignorées"},
        {{.kind = Kind::FileUtf16, .file = "/srv/.env"},
         "Fichier /srv/.env ignoré en entier : il est en UTF-16 ; enregistrez-le en UTF-8"},
        {{.kind = Kind::MisnamedFile, .file = "/srv/.env", .other = "/srv/.env.txt"},
         "Fichier /srv/.env introuvable, mais /srv/.env.txt existe : renommez ce fichier en .env"},
        {notice(Kind::LineWithoutKey, 4),
         "Fichier /srv/.env, ligne 4 ignorée : pas de « = », ou pas de clé avant lui (CLÉ=valeur attendu)"},
        {notice(Kind::ExportBeforeKey, 2, {}, {}, "MCF_MOCK"),
         "Fichier /srv/.env, ligne 2 ignorée : « export » n'est pas lu dans ce fichier, la ligne ne règle pas "
         "\"MCF_MOCK\" ; retirez « export »"},
        {{.kind = Kind::RepeatedKey, .file = "/srv/.env", .line = 9, .key = "MCF_MOCK", .earlier = 3},
         "Fichier /srv/.env, ligne 9 ignorée : la clé \"MCF_MOCK\" est déjà donnée ligne 3, qui l'emporte"},
        {{.kind = Kind::RepeatedKey, .file = "/srv/.env", .line = 9, .earlier = 3},
         "Fichier /srv/.env, ligne 9 ignorée : sa clé est déjà donnée ligne 3, qui l'emporte"},
        {notice(Kind::LoneCarriageReturn, 5),
         "Fichier /srv/.env, ligne 5 : retour chariot (CR) sans saut de ligne, le texte qui le suit reste sur cette "
         "ligne ; enregistrez le fichier avec des fins de ligne CRLF ou LF"},
        {{.kind = Kind::MoreLines, .file = "/srv/.env", .count = 1},
         "Fichier /srv/.env : 1 autre ligne signalée (seules les 12 premières lignes sont nommées)"},
        {{.kind = Kind::MoreLines, .file = "/srv/.env", .count = 199988},
         "Fichier /srv/.env : 199988 autres lignes signalées (seules les 12 premières lignes sont nommées)"},
        {{.kind = Kind::LineInUtf16, .file = "/srv/.env", .line = 11},
         "Fichier /srv/.env, ligne 11 ignorée : elle est en UTF-16, comme l'ajoute « >> » dans Windows PowerShell "
         "5.1 ; ajoutez une ligne avec Add-Content, ou depuis le panneau de configuration"},
        {{.kind = Kind::MultiLineValue, .file = "/srv/.env", .line = 2, .key = "DEVICE_PORT", .last_line = 4},
         "Fichier /srv/.env, lignes 2 à 4 : une seule valeur entre guillemets, pour la clé \"DEVICE_PORT\" ; aucun "
         "réglage du pilote ne tient sur plusieurs lignes (guillemet non fermé sur la ligne 2 ?)"},
        {{.kind = Kind::MultiLineValue, .file = "/srv/.env", .line = 2, .last_line = 9},
         "Fichier /srv/.env, lignes 2 à 9 : une seule valeur entre guillemets, pour sa clé ; aucun réglage du pilote "
         "ne tient sur plusieurs lignes (guillemet non fermé sur la ligne 2 ?)"},
        {{.kind = Kind::LookalikeKey, .file = "/srv/.env", .line = 3, .key = "MCF_MOCK"},
         "Fichier /srv/.env, ligne 3 : sa clé contient \"MCF_MOCK\" sans être exactement ce nom (casse, texte ou "
         "caractère invisible en plus) ; la ligne ne règle pas MCF_MOCK"},
        {{.kind = Kind::LookalikeKey, .file = "/srv/.env", .line = 3},
         "Fichier /srv/.env, ligne 3 : sa clé commence comme un réglage du pilote (DEVICE_, DRIVER_ ou MCF_) mais "
         "n'en nomme aucun ; la ligne ne règle aucun réglage"},
        // Values that may hold another line's text.
        {{.kind = Kind::NumberNotRead, .key = "DEVICE_BAUD", .value_hidden = true, .taken = "115200"},
         "DEVICE_BAUD (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
         "caractère la précède sur sa ligne) n'est pas un nombre décimal valide : valeur par défaut 115200 utilisée"},
        {{.kind = Kind::MockNotRead, .key = "MCF_MOCK", .value_hidden = true},
         "MCF_MOCK (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
         "caractère la précède sur sa ligne) non reconnu (1, true, 0 ou false attendu) : simulation désactivée, le MCF "
         "réel sera utilisé"},
        {{.kind = Kind::ModeNotRead, .key = "DRIVER_MODE", .value_hidden = true},
         "DRIVER_MODE (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
         "caractère la précède sur sa ligne) non reconnu (local ou cloud attendu) : mode local utilisé"},
        {{.kind = Kind::UsbIdNotHex, .key = "DEVICE_VID", .value_hidden = true},
         "DEVICE_VID (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
         "caractère la précède sur sa ligne) n'est pas un identifiant hexadécimal jusqu'à FFFF : aucun port ne sera "
         "trouvé par cet identifiant"},
        {{.kind = Kind::ValueNotUsed, .key = "DRIVER_HOST", .value_hidden = true, .taken = "127.0.0.1"},
         "DRIVER_HOST (valeur non affichée : elle contient un saut de ligne ou un caractère de contrôle, ou un tel "
         "caractère la précède sur sa ligne) n'est pas utilisé : aucun port, identifiant, adresse ou URL ne contient "
         "un tel caractère ; valeur par défaut 127.0.0.1 utilisée"},
        {{.kind = Kind::CorsEntryDropped, .key = "DRIVER_CORS_ORIGINS", .position = 4},
         "DRIVER_CORS_ORIGINS : l'origine n° 4 de la liste contient un caractère de contrôle et est ignorée"},
        {{.kind = Kind::MoreCorsEntries, .key = "DRIVER_CORS_ORIGINS", .count = 1},
         "DRIVER_CORS_ORIGINS : 1 autre origine ignorée pour la même raison (seules les 12 premières sont nommées)"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(describe(n), text);
}

// Each line doubles the one before it: the lines past the limit are skipped
// without the values ever being built, and the line after them is applied.
TEST_F(LoadConfig, DoublingSubstitutionsStopAtTheLimit) {
    constexpr int kLines = 30;
    std::vector<std::string> names;
    std::string dotenv = "NORVEX_DOUBLE_0=" + std::string(1024, 'x') + "\n";
    names.push_back("NORVEX_DOUBLE_0");
    for (int i = 1; i <= kLines; ++i) {
        names.push_back("NORVEX_DOUBLE_" + std::to_string(i));
        dotenv += names[i] + "=${" + names[i - 1] + "}${" + names[i - 1] + "}\n";
    }
    dotenv += "DEVICE_PORT=COM7\n";
    test::EnvGuard guard(names);
    for (const auto& name : names) env::unset(name);
    cwd_.change_to(work_dir(dotenv));

    const DriverConfig config = load_config();
    EXPECT_EQ(config.device_port, "COM7");
    for (int i = 0; i <= kLines; ++i) {
        // On Linux, i = 6 gives 65536, which is kept, and i = 7 gives 131072, past 131057; on
        // Windows the cut comes at i = 5, where 32768 is past 32766.
        const std::size_t size = std::size_t{1024} << std::min(i, 40);
        const auto got = env::get(names[i]);
        // (No size is near the limit, whatever the name's length.)
        if (size < kLongestValue) {
            EXPECT_EQ(got ? got->size() : 0, size) << names[i];
        } else {
            EXPECT_EQ(got, std::nullopt) << names[i];
        }
    }
}

// One line that is not UTF-8 makes the whole configuration file ignored, the valid line before it
// included, and the notice names that line, 2.
TEST_F(LoadConfig, ConfigurationFileThatIsNotUtf8IsIgnoredWholeAndNoted) {
    // "é" as Latin-1 on the second line.
    write_config_file("DEVICE_PORT=COM4\r\nDRIVER_HOST=caf\xE9\r\nDEVICE_VID=abcd\r\n");
    cwd_.change_to(work_dir());
    const LoadedConfig loaded = load_config_with_notices();
    EXPECT_EQ(loaded.config.device_port, "");
    EXPECT_EQ(loaded.config.device_vid, "03EB");
    ConfigNotice expected;
    expected.kind = ConfigNotice::Kind::FileNotUtf8;
    expected.file = *config_file_path();
    expected.line = 2;
    EXPECT_EQ(loaded.notices, std::vector<ConfigNotice>{expected});
}

// The file is written while ProgramData still locates it, then ProgramData is removed, so the
// loader has no path and the file, though present, is not read.
TEST_F(LoadConfig, NoConfigurationFileWithoutProgramData) {
    write_config_file("DEVICE_PORT=COM4\n");
    ASSERT_TRUE(env::unset("ProgramData"));
    cwd_.change_to(work_dir());
    EXPECT_EQ(load_config().device_port, "");
}

TEST_F(LoadConfig, ProgramDataFromTheWorkingDirectoryFileLocatesTheConfigurationFile) {
    // A folder under the fixture's temporary directory, used only to place the configuration file.
    const std::string pd = test::utf8_of(tmp_.path() / "other");
    ASSERT_TRUE(env::set("ProgramData", pd));
    write_config_file("DEVICE_PORT=COM8\n");
    ASSERT_TRUE(env::unset("ProgramData"));
    // Single quotes keep the path's backslashes literal. COM8 can only appear if the loader
    // applies this .env before it works out the configuration path, since ProgramData is no longer
    // in the environment.
    cwd_.change_to(work_dir("ProgramData='" + pd + "'\n"));
    EXPECT_EQ(load_config().device_port, "COM8");
}

}  // namespace
}  // namespace norvex
