#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuildSettings.h"
#include "Fakes.h"
#include "update/StatusTexts.h"
#include "update/UpdateRun.h"

namespace korvane {
namespace {

using testing::FakeDeviceSocket;
using testing::FakeFile;
using testing::RecordingSink;
using testing::ScriptedReply;
using Texts = std::vector<std::u16string>;

constexpr char16_t kPath[] = u"C:\\firmware\\image.bin";

class FailingAddress final : public AddressStage {
public:
    bool Obtain(StatusSink& sink, DeviceAddress&) override {
        sink.SetStatus(u"address stage failed");
        return false;
    }
};

std::u16string Progress(long done, long total) {
    std::u16string text = u"Device is being updated: ";
    for (const char c : std::to_string(done)) text += char16_t(c);
    text += u" Total: ";
    for (const char c : std::to_string(total)) text += char16_t(c);
    return text;
}

// Everything one run needs, with the device at 10.1.2.3.
struct Rig {
    explicit Rig(std::size_t imageBytes) : socket(kAckToken), address(DeviceAddress{0x0302010A}) {
        file.content.resize(imageBytes);
        for (std::size_t i = 0; i < imageBytes; ++i) file.content[i] = std::uint8_t(i * 7 + 1);
    }

    Verdict Run(Edition edition) {
        UpdatePlatform platform{file, socket, *stage};
        static std::uint8_t messageBuffer[kMessageBufferBytes];
        return RunUpdate(kPath, edition, sink, messageBuffer, platform);
    }

    FakeFile file;
    FakeDeviceSocket socket;
    FixedAddress address;
    AddressStage* stage = &address;
    RecordingSink sink;
};

// The texts up to and including "Connected devices successfully!".
Texts Connected(Edition edition) {
    Texts t = {kPath, text::kReadOk};
    if (edition == Edition::Discovery) t.push_back(text::kCreateOk);
    t.push_back(text::kConnectOk);
    return t;
}

const char16_t* FailureVerdict(Edition edition) {
    return edition == Edition::Discovery ? text::kDiscoveryFailed : text::kDirectFailed;
}

class UpdateRunEditions : public ::testing::TestWithParam<Edition> {};

INSTANTIATE_TEST_SUITE_P(, UpdateRunEditions,
                         ::testing::Values(Edition::Discovery, Edition::Direct),
                         [](const auto& info) {
                             return info.param == Edition::Discovery ? "Discovery" : "Direct";
                         });

TEST_P(UpdateRunEditions, SendsEveryBlockOnceAndReportsProgress) {
    const Edition edition = GetParam();
    const struct {
        std::size_t length;
        std::vector<long> progress;
    } cases[] = {
        {1, {1}},
        {129, {128, 129}},
        {256, {128, 256}},
        {300, {128, 256, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Rig rig(c.length);
        EXPECT_EQ(rig.Run(edition), Verdict::Success);

        Texts expected = Connected(edition);
        for (const long done : c.progress) expected.push_back(Progress(done, long(c.length)));
        expected.push_back(text::kSuccess);
        EXPECT_EQ(rig.sink.texts, expected);

        EXPECT_EQ(rig.socket.connectedPort, 9600);
        EXPECT_EQ(rig.socket.connectedTo.networkOrder, 0x0302010Au);
        EXPECT_EQ(rig.socket.calls.back(), "close");
        EXPECT_FALSE(rig.file.isOpen);

        // Unscramble what went out and put the image together again.
        std::vector<std::uint8_t> received;
        for (std::size_t block = 0; block < rig.socket.sent.size(); ++block) {
            const auto& message = rig.socket.sent[block];
            ASSERT_EQ(message.size(), kBlockMessageBytes);
            std::uint32_t offset = 0;
            for (int i = 0; i < 4; ++i) offset = offset << 8 | std::uint8_t(message[74 + i] ^ kScrambleMask);
            EXPECT_EQ(offset, block * 128);
            const std::size_t n = std::min<std::size_t>(128, c.length - offset);
            for (std::size_t i = 0; i < n; ++i) received.push_back(message[78 + i] ^ kScrambleMask);
        }
        EXPECT_EQ(received, rig.file.content);
    }
}

TEST_P(UpdateRunEditions, FileStageFailuresEndInTheFailureVerdictWithoutConnecting) {
    const Edition edition = GetParam();
    const struct {
        const char* name;
        bool opens;
        std::size_t length;
        long readResult;
        const char16_t* text;
    } cases[] = {
        {"cannot open", false, 10, -2, text::kOpenFailed},
        {"file shrank", true, 10, 9, text::kReadFailed},
        {"read error", true, 10, -1, text::kReadFailed},
        {"empty file", true, 0, -2, text::kFileEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.length);
        rig.file.opens = c.opens;
        rig.file.readResult = c.readResult;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        EXPECT_EQ(rig.sink.texts, (Texts{kPath, c.text, FailureVerdict(edition)}));
        EXPECT_TRUE(rig.socket.calls.empty());
        EXPECT_FALSE(rig.file.isOpen);
    }
}

TEST_P(UpdateRunEditions, ConnectionFailuresCloseTheSocketBeforeTheVerdict) {
    const Edition edition = GetParam();
    {
        SCOPED_TRACE("socket cannot be created");
        Rig rig(10);
        rig.socket.creates = false;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        EXPECT_EQ(rig.sink.texts, (Texts{kPath, text::kReadOk, text::kCreateFailed,
                                         text::kConnectFailed, FailureVerdict(edition)}));
        EXPECT_TRUE(rig.socket.sent.empty());
    }
    {
        SCOPED_TRACE("connection refused or timed out");
        Rig rig(10);
        rig.socket.connects = false;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = {kPath, text::kReadOk};
        if (edition == Edition::Discovery) expected.push_back(text::kCreateOk);
        expected.push_back(text::kConnectFailed);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.sink.texts, expected);
        EXPECT_EQ(rig.socket.calls, (std::vector<std::string>{"create", "connect", "close"}));
    }
}

TEST_P(UpdateRunEditions, ARejectedBlockStopsTheRunWhereItWas) {
    const Edition edition = GetParam();
    const bool discovery = edition == Edition::Discovery;
    const char16_t* wrongLength = discovery ? text::kDiscoveryWrongLength : text::kDirectFailed;
    const char16_t* wrongToken = discovery ? text::kDiscoveryWrongToken : text::kDirectFailed;
    const struct {
        const char* name;
        std::size_t length;
        std::size_t block;
        ScriptedReply reply;
        std::vector<long> progress;
        const char16_t* text;
    } cases[] = {
        {"device closed", 1000, 2, {0}, {128, 256}, wrongLength},
        {"receive failed or timed out", 1000, 2, {-1}, {128, 256}, wrongLength},
        {"answer split in transit", 1000, 0, {83}, {}, wrongLength},
        {"answer run together", 1000, 1, {85}, {128}, wrongLength},
        {"wrong token", 1000, 2, {84, false}, {128, 256}, wrongToken},
        {"last block rejected", 300, 2, {84, false}, {128, 256}, wrongToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.length);
        rig.socket.replies[c.block] = c.reply;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = Connected(edition);
        for (const long done : c.progress) expected.push_back(Progress(done, long(c.length)));
        expected.push_back(c.text);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.sink.texts, expected);
        EXPECT_EQ(rig.socket.sent.size(), c.block + 1) << "no block after the rejected one";
        EXPECT_EQ(rig.socket.calls.back(), "close");
    }
}

TEST_P(UpdateRunEditions, AFailedAddressStageEndsTheRunWithoutAVerdict) {
    Rig rig(10);
    FailingAddress failing;
    rig.stage = &failing;
    EXPECT_EQ(rig.Run(GetParam()), Verdict::None);
    EXPECT_EQ(rig.sink.texts, (Texts{kPath, text::kReadOk, u"address stage failed"}));
    EXPECT_TRUE(rig.socket.calls.empty());
}

TEST(UpdateRun, ALongFileIsCutToTheLargestImage) {
    Rig rig(kMaxImageBytes + 1000);
    EXPECT_EQ(rig.Run(Edition::Direct), Verdict::Success);
    EXPECT_EQ(rig.file.askedToRead, kMaxImageBytes);
    EXPECT_EQ(rig.socket.sent.size(), 4096u);
    ASSERT_GE(rig.sink.texts.size(), 2u);
    EXPECT_EQ(rig.sink.texts[rig.sink.texts.size() - 2], Progress(524288, 524288));
}

}  // namespace
}  // namespace korvane
