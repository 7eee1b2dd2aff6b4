/*
 * Drives RunUpdate against fakes for the file, socket, clock and status, and checks the texts,
 * events and facts it reports and the block messages it sends. Rig bundles one run's fakes and
 * buffers with a swappable address stage, and Received decodes the sent messages back into image
 * bytes so a run can be compared byte for byte with the file. Most tests run under both editions,
 * which differ in one extra text after reading and in the wording of failures. Faults are set up
 * by changing fields of the fakes before Run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "update/ProductTexts.h"
#include "update/UpdateRun.h"

namespace korvane {
namespace {

using testing::FakeClock;
using testing::FakeDeviceSocket;
using testing::FakeFile;
using testing::RecordingStatus;
using testing::ScriptedReply;
using Texts = std::vector<std::u16string>;

constexpr char16_t kPath[] = u"C:\\firmware\\image.bin";
// Differs from kPath, so the tests can tell which of the two names the file was opened with.
constexpr char kNativePath[] = "/firmware/image\xFF.bin";

// Address stage that reports two texts and fails with a chosen cause, never setting an address.
class FailingAddress final : public AddressStage {
public:
    explicit FailingAddress(FailureCause cause) : m_cause(cause) {}
    bool Obtain(RunStatus& status, DeviceAddress&, FailureCause& whyNot) override {
        status.OnText(u"searching");
        status.OnText(u"address stage failed");
        whyNot = m_cause;
        return false;
    }
    HowFound How() const override { return HowFound::Broadcast; }

private:
    FailureCause m_cause;
};

// Builds the progress text the run reports, e.g. Progress(128, 300) ends in 128 Total: 300; the
// ASCII digits are widened one by one.
std::u16string Progress(long done, long total) {
    std::u16string text = u"Device is being updated: ";
    for (const char c : std::to_string(done)) text += char16_t(c);
    text += u" Total: ";
    for (const char c : std::to_string(total)) text += char16_t(c);
    return text;
}

// Mask and reply token used both by RunUpdate and by the fake socket and Received, so all three
// agree.
constexpr DeviceSettings kSettings = {0x5A, {0xA5, 0x5A, 0x4F, 0x4B, 0x0D, 0x0A}};

// Everything one run needs, with the device at 10.1.2.3.
struct Rig {
    explicit Rig(std::size_t imageBytes, std::uint8_t seed = 1)
        : socket(kSettings.ackToken, clock), address(DeviceAddress{0x0302010A}, HowFound::Given) {
        file.content.resize(imageBytes);
        // Byte i is i*7 + seed cut to 8 bits, so rigs with different seeds hold different images.
        for (std::size_t i = 0; i < imageBytes; ++i) file.content[i] = std::uint8_t(i * 7 + seed);
    }

    Verdict Run(Edition edition) {
        // Built on each call from the current stage, so a test may point stage at another
        // AddressStage before Run.
        UpdatePlatform platform{file, socket, *stage, clock};
        return RunUpdate(FirmwarePath{kNativePath, kPath}, edition, kSettings,
                         RunBuffers{buffers->image, buffers->message}, platform, status);
    }

    // What the device would have written: the data of every block sent.
    std::vector<std::uint8_t> Received() const {
        std::vector<std::uint8_t> received;
        for (const auto& message : socket.sent) {
            std::uint32_t offset = 0;
            // Bytes 74 to 77 of each message hold the block's offset, big-endian and XORed with
            // the mask.
            for (int i = 0; i < 4; ++i) offset = offset << 8 | std::uint8_t(message[74 + i] ^ kSettings.mask);
            // The last block carries only what is left, e.g. for 300 bytes the third block, at
            // offset 256, yields 44 bytes though its message is full size.
            const std::size_t n = std::min<std::size_t>(128, file.content.size() - offset);
            for (std::size_t i = 0; i < n; ++i) received.push_back(message[78 + i] ^ kSettings.mask);
        }
        return received;
    }

    struct Buffers {
        ImageBuffer image;
        MessageBuffer message;
    };
    // On the heap, so each Rig owns separate buffers that RunBuffers points into.
    std::unique_ptr<Buffers> buffers = std::make_unique<Buffers>();
    FakeClock clock;
    FakeFile file;
    FakeDeviceSocket socket;
    FixedAddress address;
    AddressStage* stage = &address;
    RecordingStatus status;
};

// The texts up to and including "Connected devices successfully!".
Texts Connected(Edition edition) {
    Texts t = {kPath, text::kReadOk};
    // Only the Discovery edition reports the socket's creation when it succeeds.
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

// Blocks are 128 bytes and progress follows each one: 129 bytes give 128 then 129, and 300 give
// 128, 256, 300.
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
        EXPECT_EQ(rig.status.texts, expected);
        EXPECT_EQ(rig.status.lastText, text::kSuccess) << "the outcome names its verdict";

        // 0x0302010A is the device address as held in network order.
        EXPECT_EQ(rig.socket.connectedPort, 9600);
        EXPECT_EQ(rig.socket.connectedTo.networkOrder, 0x0302010Au);
        EXPECT_EQ(rig.socket.calls.back(), "close");
        EXPECT_FALSE(rig.file.isOpen);
        EXPECT_EQ(rig.file.openedPath, kNativePath) << "the name opens as the platform gave it";

        for (std::size_t block = 0; block < rig.socket.sent.size(); ++block) {
            ASSERT_EQ(rig.socket.sent[block].size(), kBlockMessageBytes);
        }
        // The decoded data must equal the file exactly, so every block went once, in order and
        // without a gap.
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
        // Overrides the result of the fake's read; 9 of 10 bytes stands for a file that shrank
        // after its length was taken.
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
        EXPECT_EQ(rig.status.texts, (Texts{kPath, c.text, FailureVerdict(edition)}));
        EXPECT_EQ(rig.status.lastText, FailureVerdict(edition));
        // No socket call at all: a file failure ends the run before any connection.
        EXPECT_TRUE(rig.socket.calls.empty());
        EXPECT_FALSE(rig.file.isOpen);
    }
}

TEST_P(UpdateRunEditions, ConnectionFailuresCloseTheSocketBeforeTheVerdict) {
    const Edition edition = GetParam();
    {
        SCOPED_TRACE("socket cannot be created");
        Rig rig(10);
        // A socket that cannot be created reports both a create and a connect failure, in both
        // editions.
        rig.socket.creates = false;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        EXPECT_EQ(rig.status.texts, (Texts{kPath, text::kReadOk, text::kCreateFailed,
                                         text::kConnectFailed, FailureVerdict(edition)}));
        EXPECT_TRUE(rig.socket.sent.empty());
    }
    {
        SCOPED_TRACE("connection refused or timed out");
        Rig rig(10);
        rig.socket.connects = ConnectResult::Failed;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = {kPath, text::kReadOk};
        if (edition == Edition::Discovery) expected.push_back(text::kCreateOk);
        expected.push_back(text::kConnectFailed);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.status.texts, expected);
        EXPECT_EQ(rig.socket.calls, (std::vector<std::string>{"create", "connect", "close"}));
        // SIZE_MAX marks that the connection fact was never reported.
        EXPECT_EQ(rig.status.connectedAt, SIZE_MAX);  // never said to be connected
    }
}

TEST_P(UpdateRunEditions, ARejectedBlockStopsTheRunWhereItWas) {
    const Edition edition = GetParam();
    const bool discovery = edition == Edition::Discovery;
    // Direct has one failure text for every rejection, while Discovery names the wrong length or
    // the wrong token.
    const char16_t* wrongLength = discovery ? text::kDiscoveryWrongLength : text::kDirectFailed;
    const char16_t* wrongToken = discovery ? text::kDiscoveryWrongToken : text::kDirectFailed;
    const struct {
        const char* name;
        std::size_t length;
        std::size_t block;
        // A scripted reply gives the answer length, whether the token is right, and the answer
        // time in microseconds; 0 means closed, -1 a failed receive, and 83 and 85 sit one byte
        // either side of the 84 the wrong-token cases use.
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
        // c.block is 0-based, so block 2 is the third, and progress lists only the blocks accepted
        // before it.
        rig.socket.replies[c.block] = c.reply;
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = Connected(edition);
        for (const long done : c.progress) expected.push_back(Progress(done, long(c.length)));
        expected.push_back(c.text);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.status.texts, expected);
        // The rejected block was sent; nothing after it was.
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
    // SendFails and InputBeforeSend strike at the case's block; InputAfterLast ignores block and
    // needs blocks set to the run's 3.
    enum class Fault { SendFails, InputBeforeSend, InputAfterLast };
    const struct {
        const char* name;
        Fault fault;
        std::size_t block;  // where the fault strikes, 0-based
        std::vector<long> progress;
        // InputBeforeSend stops before sending, so sent equals the block index, while a failing
        // send is itself recorded, giving the index plus one.
        std::size_t sent;
        std::vector<std::string> lastCalls;
    } cases[] = {
        {"first send fails", Fault::SendFails, 0, {}, 1, {"has input", "send", "close"}},
        {"last send fails", Fault::SendFails, 2, {128, 256}, 3, {"input arrives", "send", "close"}},
        {"answer before the first block", Fault::InputBeforeSend, 0, {}, 0, {"has input", "close"}},
        {"extra answer before block 2", Fault::InputBeforeSend, 1, {128}, 1,
         {"has input", "close"}},
        {"extra answer before the last block", Fault::InputBeforeSend, 2, {128, 256}, 2,
         {"input arrives", "close"}},
        {"answer after the last", Fault::InputAfterLast, 0, {128, 256, 300}, 3,
         {"receive", "input arrives", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(300);
        switch (c.fault) {
        case Fault::SendFails: rig.socket.failingSend = c.block; break;
        case Fault::InputBeforeSend: rig.socket.inputBeforeSend = c.block; break;
        case Fault::InputAfterLast:
            rig.socket.inputAfterLast = true;
            // 300 bytes make 3 blocks, which tells the fake which block is the last.
            rig.socket.blocks = 3;
            break;
        }
        EXPECT_EQ(rig.Run(edition), Verdict::Failure);
        Texts expected = Connected(edition);
        for (const long done : c.progress) expected.push_back(Progress(done, 300));
        expected.push_back(wrongLength);
        expected.push_back(FailureVerdict(edition));
        EXPECT_EQ(rig.status.texts, expected);
        EXPECT_EQ(rig.socket.sent.size(), c.sent);
        // Compares only the final fake calls, as many as the case lists.
        const std::vector<std::string> tail(rig.socket.calls.end() - long(c.lastCalls.size()),
                                            rig.socket.calls.end());
        EXPECT_EQ(tail, c.lastCalls);
    }
}

// After the last answer the run listens for twice the longest answer time,
// at least 50 ms and at most a second.
TEST(UpdateRun, ListensAfterTheLastAnswerForTwiceTheLongestAnswerTime) {
    // The limit is twice the slowest answer in ms, kept within 50 to 1000: 30000 µs gives 60,
    // 499999 µs gives 999 once the fraction is dropped, and 800000 µs would give 1600 so is capped
    // at 1000.
    const struct {
        std::int64_t slowestAnswerMicroseconds;
        int expectedMs;
    } cases[] = {{0, 50}, {20000, 50}, {30000, 60}, {300000, 600}, {499999, 999}, {800000, 1000},
                 {60000000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slowestAnswerMicroseconds);
        Rig rig(300);
        rig.socket.replies[1] = {long(kBlockReplyBytes), true, c.slowestAnswerMicroseconds};
        // The third answer is a third as slow, so block 2's time is the maximum the limit must
        // use.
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
    // Acts as a barrier: each run waits after its read until both have read, or 5 s pass, so both
    // images are in memory before either run sends.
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
    // Different seeds make the images differ, so runs sharing a buffer would show one sending the
    // other's bytes.
    EXPECT_EQ(first.Received(), first.file.content);
    EXPECT_EQ(second.Received(), second.file.content);
}

// The facts beside the texts: for every way a run can end, the cause, where
// it happened, and whether the device may hold part of the image.
TEST(UpdateRun, ReportsTheOutcomeAsFacts) {
    const struct {
        const char* name;
        std::function<void(Rig&)> arrange;
        FailureCause cause;
        std::uint32_t failedBlock;  // 1-based, 0: none
        std::uint32_t acknowledged;
        bool anyBlockSent;
        // answerBytes is nonzero only for the short answer, 83.
        long answerBytes;
    } cases[] = {
        {"success", [](Rig&) {}, FailureCause::None, 0, 300, true, 0},
        {"cannot open", [](Rig& r) { r.file.opens = false; }, FailureCause::CannotOpen, 0, 0, false, 0},
        {"length unknown", [](Rig& r) { r.file.lengthKnown = false; }, FailureCause::CannotRead, 0, 0,
         false, 0},
        {"read short", [](Rig& r) { r.file.readResult = 5; }, FailureCause::CannotRead, 0, 0, false, 0},
        {"empty", [](Rig& r) { r.file.content.clear(); }, FailureCause::Empty, 0, 0, false, 0},
        {"no socket", [](Rig& r) { r.socket.creates = false; }, FailureCause::SocketNotCreated, 0, 0,
         false, 0},
        {"refused", [](Rig& r) { r.socket.connects = ConnectResult::Failed; }, FailureCause::Refused,
         0, 0, false, 0},
        {"no answer to the connection", [](Rig& r) { r.socket.connects = ConnectResult::TimedOut; },
         FailureCause::ConnectTimedOut, 0, 0, false, 0},
        {"answer before the first block", [](Rig& r) { r.socket.inputBeforeSend = 0; },
         FailureCause::UnaskedAnswer, 1, 0, false, 0},
        {"answer before the last block", [](Rig& r) { r.socket.inputBeforeSend = 2; },
         FailureCause::UnaskedAnswer, 3, 256, true, 0},
        {"send fails", [](Rig& r) { r.socket.failingSend = 1; }, FailureCause::SendFailed, 2, 128,
         true, 0},
        {"closed", [](Rig& r) { r.socket.replies[1] = {0}; }, FailureCause::Closed, 2, 128, true, 0},
        {"broken", [](Rig& r) { r.socket.replies[1] = {-1}; }, FailureCause::Closed, 2, 128, true, 0},
        {"no answer in time", [](Rig& r) { r.socket.replies[2] = {kReceiveTimedOut}; }, FailureCause::NoAnswer, 3,
         256, true, 0},
        {"short answer", [](Rig& r) { r.socket.replies[0] = {83}; }, FailureCause::AnswerLength, 1, 0,
         true, 83},
        {"wrong token", [](Rig& r) { r.socket.replies[2] = {84, false}; }, FailureCause::WrongToken, 3,
         256, true, 0},
        {"answer after the last", [](Rig& r) { r.socket.inputAfterLast = true; r.socket.blocks = 3; },
         FailureCause::UnaskedAnswer, 3, 300, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(300);
        c.arrange(rig);
        const Verdict verdict = rig.Run(Edition::Direct);
        const RunOutcome& outcome = rig.status.outcome;
        EXPECT_EQ(outcome.verdict, verdict);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.failedBlock, c.failedBlock);
        // The offset follows the 1-based block, e.g. block 3 starts at 256.
        EXPECT_EQ(outcome.failedOffset, c.failedBlock ? (c.failedBlock - 1) * 128 : 0);
        // Bytes of the blocks accepted before the run ended: 256 when block 3 fails, 300 on
        // success.
        EXPECT_EQ(outcome.acknowledged, c.acknowledged);
        EXPECT_EQ(outcome.anyBlockSent, c.anyBlockSent);
        EXPECT_EQ(outcome.answerBytes, c.answerBytes);
        EXPECT_EQ(rig.status.events.back(), "outcome");
        // Exactly one outcome event, and it comes last.
        EXPECT_EQ(std::count(rig.status.events.begin(), rig.status.events.end(), "outcome"), 1);
    }
}

TEST(UpdateRun, ReportsTheImageTheDeviceAndEachAcceptedBlock) {
    // Five bytes over the maximum: the image is cut to kMaxImageBytes and sent as 4096 blocks of
    // 128.
    Rig rig(kMaxImageBytes + 5);
    ASSERT_EQ(rig.Run(Edition::Direct), Verdict::Success);
    EXPECT_EQ(rig.status.events, (std::vector<std::string>{"image", "device", "outcome"}));
    // The connection is a fact of its own, told just before its text.
    ASSERT_LT(rig.status.connectedAt, rig.status.texts.size());
    EXPECT_EQ(rig.status.texts[rig.status.connectedAt], text::kConnectOk);
    EXPECT_EQ(rig.status.image.fileBytes, kMaxImageBytes + 5u);
    EXPECT_EQ(rig.status.image.length, kMaxImageBytes);
    EXPECT_TRUE(rig.status.image.cut);
    EXPECT_EQ(rig.status.device.networkOrder, 0x0302010Au);
    EXPECT_EQ(rig.status.found, HowFound::Given);
    ASSERT_EQ(rig.status.accepted.size(), 4096u);
    // accepted holds the running total after each block, from 128 up to the whole image.
    EXPECT_EQ(rig.status.accepted.front(), 128u);
    EXPECT_EQ(rig.status.accepted.back(), kMaxImageBytes);
    EXPECT_EQ(rig.status.acceptedTotal, kMaxImageBytes);
}

// A fleet reads the file once, and so does a run whose image is checked
// first: a run on the image read shows the same texts and facts, and sends
// the same blocks, as one that read the file; and when the read failed, it
// ends with the same failure without opening the file again.
TEST_P(UpdateRunEditions, ARunOnASharedImageIsARunThatReadTheFile) {
    const struct {
        const char* name;
        std::function<void(FakeFile&)> prepare;
    } cases[] = {
        {"read", [](FakeFile&) {}},
        {"cannot open", [](FakeFile& f) { f.opens = false; }},
        {"length unknown", [](FakeFile& f) { f.lengthKnown = false; }},
        {"read short", [](FakeFile& f) { f.readResult = 100; }},
        {"empty", [](FakeFile& f) { f.content.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig reading(300);
        c.prepare(reading.file);
        const Verdict verdict = reading.Run(GetParam());

        Rig sharing(300);
        c.prepare(sharing.file);
        const SharedImage image = ReadSharedImage(sharing.file, kNativePath, sharing.buffers->image);
        // Read() is true exactly when the run that read the file itself succeeded, since every
        // case except read fails in the file stage.
        EXPECT_EQ(image.Read(), verdict == Verdict::Success);
        // Cleared after the shared read, so any path recorded afterwards would mean RunUpdate
        // opened the file again.
        sharing.file.openedPath.clear();
        UpdatePlatform platform{sharing.file, sharing.socket, *sharing.stage, sharing.clock};
        EXPECT_EQ(RunUpdate(kPath, image, GetParam(), kSettings, sharing.buffers->message, platform,
                            sharing.status),
                  verdict);
        EXPECT_EQ(sharing.file.openedPath, "");  // never read twice
        EXPECT_EQ(sharing.status.texts, reading.status.texts);
        EXPECT_EQ(sharing.status.events, reading.status.events);
        EXPECT_EQ(sharing.status.outcome.cause, reading.status.outcome.cause);
        EXPECT_EQ(sharing.socket.sent, reading.socket.sent);
    }
}

// A search that failed ends on its own text, which says why; a refusal to
// choose among several devices is the run's decision and ends on a verdict.
TEST_P(UpdateRunEditions, AFailedAddressStageEndsTheRunBeforeAnyConnection) {
    const Edition edition = GetParam();
    const struct {
        FailureCause cause;
        std::u16string lastText;
        Verdict verdict;
    } cases[] = {
        {FailureCause::NoDevice, u"address stage failed", Verdict::None},
        {FailureCause::SeveralDevices, FailureVerdict(edition), Verdict::Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.cause));
        Rig rig(10);
        FailingAddress failing(c.cause);
        rig.stage = &failing;
        EXPECT_EQ(rig.Run(edition), c.verdict);
        Texts expected{kPath, text::kReadOk, u"searching", u"address stage failed"};
        if (c.verdict != Verdict::None) expected.push_back(c.lastText);
        EXPECT_EQ(rig.status.texts, expected);
        EXPECT_TRUE(rig.socket.calls.empty());
        // No device event, since no address was obtained.
        EXPECT_EQ(rig.status.events, (std::vector<std::string>{"image", "outcome"}));
        EXPECT_EQ(rig.status.outcome.verdict, c.verdict);
        EXPECT_EQ(rig.status.outcome.cause, c.cause);
        EXPECT_FALSE(rig.status.outcome.anyBlockSent);
        EXPECT_EQ(rig.status.lastText, c.lastText) << "the text that said why";
    }
}

TEST(UpdateRun, ALongFileIsCutToTheLargestImage) {
    Rig rig(kMaxImageBytes + 1000);
    EXPECT_EQ(rig.Run(Edition::Direct), Verdict::Success);
    // Only kMaxImageBytes is asked for, not the whole file.
    EXPECT_EQ(rig.file.askedToRead, kMaxImageBytes);
    EXPECT_EQ(rig.socket.sent.size(), 4096u);
    ASSERT_GE(rig.status.texts.size(), 2u);
    // The last progress text, just before the success text, shows the cut size as both done and
    // total.
    EXPECT_EQ(rig.status.texts[rig.status.texts.size() - 2], Progress(524288, 524288));
}

}  // namespace
}  // namespace korvane
