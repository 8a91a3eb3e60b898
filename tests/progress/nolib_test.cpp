// The progress window of a job whose scales find no communication library: this program's
// folder has no Wirex.dll.
#include "progress_fixture.h"

namespace progresstest {
namespace {

class NoLibraryWindowTest : public ProgressTest {};

TEST_F(NoLibraryWindowTest, EveryRowSaysSoInItsOwnColour) {
    ASSERT_EQ(LoadLibraryA("Wirex.dll"), nullptr) << "a Wirex.dll is within reach of this test";
    Job job = Job::Numbered(2, 4);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllRowsFinished(2); })) << RowsText();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(Cell(row, 4), "0% (0 / 4)");
        EXPECT_EQ(Cell(row, 5), "No Wirex.dll");
    }
    GridRefresh(GridCurrentWindow());
    WindowImage image;
    ASSERT_TRUE(CaptureWindow(GridCurrentWindow(), &image, true));
    for (int row = 0; row < 2; ++row) {
        POINT point = CellPoint(row, 1);
        EXPECT_EQ(image.At(point.x, point.y), 0xFF9B00u) << "row " << row;
    }
    CloseAsUser(window);
    EXPECT_EQ(running.Join(), "No Wirex.dll");
}

} // namespace
} // namespace progresstest
