// The Windows serial port layer where Wine can show it without a device: the
// open error of a missing port carries the system's text, and enumeration
// answers.
#include <gtest/gtest.h>

#include "mcf/serial_port.hpp"

namespace norvex {
namespace {

TEST(WinSerialPort, MissingPortIsNotFoundWithTheSystemText) {
    for (std::string path : {"COM231", "\\\\.\\COM231"}) {
        auto opened = open_serial_port(path, 115200);
        ASSERT_FALSE(opened.ok()) << path;
        const PortError& error = opened.error();
        EXPECT_EQ(error.kind, PortError::Kind::NotFound) << path;
        ASSERT_FALSE(error.text.empty());
        EXPECT_NE(error.text.back(), '\n');
        EXPECT_NE(error.text.back(), '\r');
        EXPECT_EQ(error.text.find("Windows error"), std::string::npos) << error.text;
    }
}

TEST(WinSerialPort, EnumerationAnswers) {
    auto listed = enumerate_serial_ports();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    for (const auto& port : *listed) EXPECT_FALSE(port.name.empty());
}

}  // namespace
}  // namespace norvex
