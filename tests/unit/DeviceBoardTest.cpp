#include <gtest/gtest.h>

#include "desktop/DeviceBoard.h"

namespace korvane::desktop {
namespace {

// The window's figures count the blocks after the first over the time since
// it: two blocks 100 ms apart give one block's pace, not two.
TEST(DeviceBoard, TheRateAfterTwoBlocksIsTheSecondBlocksPace) {
    DeviceBoard board;
    board.Reset(1);
    const struct {
        std::uint32_t acknowledged;
        std::int64_t nowUs;
        const char* figures;
    } blocks[] = {
        {128, 5000000, ""},  // one block: no pace yet
        {256, 5100000, "1 KiB/s, 100 s left"},
        {384, 5200000, "1 KiB/s, 100 s left"},
    };
    for (const auto& block : blocks) {
        board.SetProgress(0, "Device is being updated", block.acknowledged, 128000, block.nowUs);
        const std::vector<RowChange> changes = board.TakeChanges();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(RowFigures(changes[0].state), block.figures) << block.acknowledged;
    }
    board.Finish(0, false);
    EXPECT_EQ(RowFigures(board.TakeChanges()[0].state), "1 KiB/s");
}

}  // namespace
}  // namespace korvane::desktop
