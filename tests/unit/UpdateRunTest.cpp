#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "update/StatusTexts.h"
#include "update/UpdateRun.h"

namespace korvane {
namespace {

using testing::FakeClock;
using testing::FakeDeviceSocket;
using testing::FakeFile;
using testing::RecordingSink;
using testing::ScriptedReply;
using Texts = std::vector<std::u16string>;

constexpr char16_t kPath[] = u"C:\\firmware\\image.bin";
constexpr char kNativePath[] = "/firmware/image\xFF.bin";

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

constexpr DeviceSettings kSettings = {0x5A, {0xA5, 0x5A, 0x4F, 0x4B, 0x0D, 0x0A}};

// Everything one run needs, with the device at 10.1.2.3.
struct Rig {
    explicit Rig(std::size_t imageBytes, std::uint8_t seed = 1)
        : socket(kSettings.ackToken, clock), address(DeviceAddress{0x0302010A}) {
        file.content.resize(imageBytes);
        for (std::size_t i = 0; i < imageBytes; ++i) file.content[i] = std::uint8_t(i * 7 + seed);
    }

    Verdict Run(Edition edition) {
        UpdatePlatform platform{file, socket, *stage, clock};
        return RunUpdate(FirmwarePath{kNativePath, kPath}, edition, kSettings,
                         RunBuffers{buffers->image, buffers->message}, platform, sink);
    }

    // What the device would have written: the data of every block sent.
    std::vector<std::uint8_t> Received() const {
        std::vector<std::uint8_t> received;
        for (const auto& message : socket.sent) {
            std::uint32_t offset = 0;
            for (int i = 0; i < 4; ++i) offset = offset << 8 | std::uint8_t(message[74 + i] ^ kSettings.mask);
            const std::size_t n = std::min<std::size_t>(128, file.content.size() - offset);
            for (std::size_t i = 0; i < n; ++i) received.push_back(message[78 + i] ^ kSettings.mask);
        }
        return received;
    }

    struct Buffers {
        ImageBuffer image;
        MessageBuffer message;
    };
    std::unique_ptr<Buffers> buffers = std::make_unique<Buffers>();
    FakeClock clock;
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
        EXPECT_EQ(rig.file.openedPath, kNativePath) << "the name opens as the platform gave it";

        for (std::size_t block = 0; block < rig.socket.sent.size(); ++block) {
            ASSERT_EQ(rig.socket.sent[block].size(), kBlockMessageBytes);
        }
        EXPECT_EQ(rig.Received(), rig.file.content);
    }
}

TEST_P(UpdateRunEditions, FileStageFailuresEndInTheFailureVerdictWithoutConnecting) {
    const Edition edition = GetParam();
    const struct {
        const char* name;
        bool opens;
        bool lengthKnown;
        std::size_t length;
        long readResult;
        const char16_t* text;
    } cases[] = {
        {"cannot open", false, true, 10, -2, text::kOpenFailed},
        {"length unknown", true, false, 10, -2, text::kReadFailed},
        {"length unknown, empty", true, false, 0, -2, text::kReadFailed},
        {"file shrank", true, true, 10, 9, text::kReadFailed},
        {"read error", true, true, 10, -1, text::kReadFailed},
        {"empty file", true, true, 0, -2, text::kFileEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.length);
        rig.file.opens = c.opens;
        rig.file.lengthKnown = c.lengthKnown;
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

// Answers that cannot be trusted to belong to the block just sent: a send
// that failed (no answer is coming), input that was already waiting before a
// send, or an answer arriving after the last one (the run was a step behind).
// Each ends the run at once with the wrong-length texts and no further wait.
TEST_P(UpdateRunEditions, AnswersOutOfStepAreFailuresNeverSuccesses) {
    const Edition edition = GetParam();
    const char16_t* wrongLength =
        edition == Edition::Discovery ? text::kDiscoveryWrongLength : text::kDirectFailed;
    enum class Fault { SendFails, InputBeforeSend, InputAfterLast };
    const struct {
        const char* name;
        Fault fault;
        std::size_t block;  // where the fault strikes, 0-based
        std::vector<long> progress;
        std::size_t sent;
        std::vector<std::string> lastCalls;
    } cases[] = {
        {"first send fails", Fault::SendFails, 0, {}, 1, {"has input", "send", "close"}},
        {"third send fails", Fault::SendFails, 2, {128, 256}, 3, {"has input", "send", "close"}},
        {"answer before the first block", Fault::InputBeforeSend, 0, {}, 0, {"has input", "close"}},
        {"extra answer before block 3", Fault::InputBeforeSend, 2, {128, 256}, 2,
         {"has input", "close"}},
        {"answer after the last", Fault::InputAfterLast, 0, {128, 256, 300}, 3,
         {"receive", "input arrives", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(300);
        switch (c.fault) {
        case Fault::SendFails: rig.socket.failingSend = c.block; break;
        case Fault::InputBeforeSend: rig.socket.inputBeforeSend = c.block; break;
        case Fault::InputAfterLast: rig.socket.inputAfterLast = true; break;
        }
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = Connected(edition);
        for (const long done : c.progress) expected.push_back(Progress(done, 300));
        expected.push_back(wrongLength);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.sink.texts, expected);
        EXPECT_EQ(rig.socket.sent.size(), c.sent);
        const std::vector<std::string> tail(rig.socket.calls.end() - long(c.lastCalls.size()),
                                            rig.socket.calls.end());
        EXPECT_EQ(tail, c.lastCalls);
    }
}

// After the last answer the run listens for twice the longest answer time,
// at least 50 ms and at most a second.
TEST(UpdateRun, ListensAfterTheLastAnswerForTwiceTheLongestAnswerTime) {
    const struct {
        std::int64_t slowestAnswerMicroseconds;
        int expectedMs;
    } cases[] = {{0, 50}, {20000, 50}, {30000, 60}, {300000, 600}, {499999, 999}, {800000, 1000},
                 {60000000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slowestAnswerMicroseconds);
        Rig rig(300);
        rig.socket.replies[1] = {long(kBlockReplyBytes), true, c.slowestAnswerMicroseconds};
        rig.socket.replies[2] = {long(kBlockReplyBytes), true, c.slowestAnswerMicroseconds / 3};
        EXPECT_EQ(rig.Run(Edition::Direct), Verdict::Success);
        EXPECT_EQ(rig.socket.trailingLimitMs, c.expectedMs);
    }
}

// Runs on different threads share nothing: each reads its own file into its
// own buffers, even when both read before either sends.
TEST(UpdateRun, RunsOnSeveralThreadsKeepTheirOwnImages) {
    Rig first(1000, 1);
    Rig second(1000, 2);
    std::atomic<int> read{0};
    const auto bothRead = [&read] {
        ++read;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    };
    first.file.afterRead = bothRead;
    second.file.afterRead = bothRead;
    std::thread other([&] { EXPECT_EQ(second.Run(Edition::Direct), Verdict::Success); });
    EXPECT_EQ(first.Run(Edition::Direct), Verdict::Success);
    other.join();
    EXPECT_EQ(first.Received(), first.file.content);
    EXPECT_EQ(second.Received(), second.file.content);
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
