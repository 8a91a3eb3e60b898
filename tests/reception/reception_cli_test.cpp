// The receive command of the command-line host against scalesim's sender over loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sender.h"
#include "support/host_command.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that 0xE9 gives the indexes 14 and 9, "E9"; a negative char would index before
    // the table.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

std::vector<std::string> Lines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the \r of a Windows line end, which would make the comparison with Hex
        // fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(ReceiveCommand, AThousandAcknowledgedRegistersArriveOnceInOrderByteForByte) {
    scalesim::SenderOptions o;
    o.address = "127.0.0.96";
    // Below the system's range of ports for outgoing links (32768 up): no link of a test
    // running beside this one can hold it.
    o.port = 29591;
    o.ack = true;
    o.waitSeconds = 20;
    for (int i = 0; i < 1000; ++i) {
        std::string r(130, '\0');
        // The remainder is at most 0xDE, so the bytes run from 0x20 to 0xFE and none is zero.
        for (int k = 0; k < 130; ++k)
            r[k] = static_cast<char>(0x20 + (i * 11 + k * 5) % 0xDF);
        // Register 42 starts with "C00042"; the terminator lands on index 6, where the next line
        // puts a high byte over it.
        std::snprintf(&r[0], 8, "C%05d", i);
        r[6] = static_cast<char>(0xE9);
        o.registers.push_back(r);
    }
    // Output left by an earlier run must not pass for this one's.
    std::remove("received.txt");
    int senderResult = -1;
    std::string senderError;
    std::thread sender([&] { senderResult = scalesim::RunSender(o, &senderError); });

    const int status =
        support::RunHost(KESTROLAN_CLI,
                         "receive --address 127.0.0.96 --port 29591 --ack --count 1000"
                         " --hex --wait 20 --read-wait 20",
                         "received.txt");
    // Joining first makes the sender's writes to senderResult and senderError visible to the
    // checks below.
    sender.join();
    EXPECT_EQ(0, status) << "the command did not exit 0";
    EXPECT_EQ(0, senderResult) << senderError;

    const std::vector<std::string> lines = Lines("received.txt");
    // Stops the test on a lost or repeated register, before the loop could index past o.registers.
    ASSERT_EQ(o.registers.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(Hex(o.registers[i]), lines[i]) << i;
}

} // namespace
