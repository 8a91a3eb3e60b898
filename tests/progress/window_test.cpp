// The progress window of real jobs against the scripted fake communication library, under an X
// server: found by class and title, its size and place, its rows, colours, language, and how
// each way of ending a job closes it.
#include <cstring>

#include "fake_wirex_client.h"
#include "progress/progress_layout.h"
#include "progress_fixture.h"

namespace progresstest {

// The string-table language that this run expects ("en", "es" or "zh"), from the command line:
// each run of the program sets another default locale.
std::string expectedLanguage = "en";

namespace {

struct LanguageTexts {
    const char* language;
    const char* title;
    const char* columns[kProgressColumnCount];
};

const LanguageTexts kLanguages[] = {
    {"en",
     "Communication progress",
     {"Master Address", "Scale IP", "Tx port", "Rx port", "Registers", "Status"}},
    {"es",
     "Kestrolan comunicaci\xF3n",
     {"Maestra", "IP Balanza", "Puerto Tx", "Puerto Rx", "Registros", "Status"}},
    {"zh", "?? ??", {"??", "IP ??", "TX ??", "RX ??", "????", "??"}},
};

const LanguageTexts& Expected() {
    for (const LanguageTexts& texts : kLanguages)
        if (expectedLanguage == texts.language) return texts;
    return kLanguages[0];
}

class ProgressWindowTest : public ProgressTest {
  protected:
    void SetUp() override { ASSERT_TRUE(fake.Loaded()) << "the fake is not beside the test"; }
    FakeWirex fake;
};

TEST_F(ProgressWindowTest, TitleAndColumnsInTheThreadLocaleLanguage) {
    const LanguageTexts& texts = Expected();
    Job job = Job::Numbered(1, 1);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow(texts.title);
    ASSERT_NE(window, nullptr) << "no window titled " << texts.title;
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, texts.title);
    for (int column = 0; column < kProgressColumnCount; ++column) {
        EXPECT_EQ(ColumnTitle(column), texts.columns[column]) << "column " << column;
        EXPECT_EQ(ColumnWidth(column), kProgressColumns[column].width) << "column " << column;
    }
    CloseAsUser(window);
    EXPECT_EQ(running.Join(), "OK");
}

TEST_F(ProgressWindowTest, SizeAndPlaceFollowTheScaleCount) {
    const struct {
        int scales;
        int height;
        int gridBottom;
    } cases[] = {{0, 70, 40}, {12, 286, 256}, {30, 610, 580}, {31, 610, 580}};
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    for (const auto& c : cases) {
        SCOPED_TRACE("scales " + std::to_string(c.scales));
        // No registers: the rows keep their first texts and the job ends at once.
        Job job = Job::Numbered(c.scales, 0);
        BackgroundJob running(job, 1, -1);
        HWND window = WaitForProgressWindow(Expected().title);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return RowCount() == c.scales; }));
        RECT bounds = {};
        GetWindowRect(window, &bounds);
        EXPECT_EQ(bounds.right - bounds.left, 595);
        EXPECT_EQ(bounds.bottom - bounds.top, c.height);
        EXPECT_EQ(bounds.left, desktop.right / 2 - 297);
        EXPECT_EQ(bounds.top, desktop.bottom / 2 - c.height / 2 - 50);
        // The grid was made at (5, 5) - (980, bottom); its placement keeps that as percentages
        // of the window's rectangle.
        GridPlacement placement = GridCurrentPlacement();
        EXPECT_EQ(placement.parentWindow, window);
        EXPECT_EQ(placement.leftPercent, static_cast<int>(5 * 100.0 / 595));
        EXPECT_EQ(placement.topPercent, static_cast<int>(5 * 100.0 / c.height));
        EXPECT_EQ(placement.widthPercent, static_cast<int>(975 * 100.0 / 595));
        EXPECT_EQ(placement.heightPercent, static_cast<int>((c.gridBottom - 5) * 100.0 / c.height));
        CloseAsUser(window);
        EXPECT_EQ(running.Join(), "OK");
    }
}

TEST_F(ProgressWindowTest, RowsStartWithEachScalesTexts) {
    Job job(
        {{7, "127.0.0.11", 3001, 3000}, {123, "123.123.123.123.4567", 12, 65535}, {0, "", -1, 0}},
        0);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 3; }));
    const char* expected[3][kProgressColumnCount] = {
        {"07", "127.0.0.11", " 3001", " 3000", "0% (0 / 0)", " "},
        // An address that needs three characters shows as unknown; the IP shows its first 15.
        {"??", "123.123.123.123", "   12", "65535", "0% (0 / 0)", " "},
        {"00", " ", "   -1", "    0", "0% (0 / 0)", " "},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < kProgressColumnCount; ++column)
            EXPECT_EQ(Cell(row, column), expected[row][column]) << row << "," << column;
    CloseAsUser(window);
    running.Join();
}

TEST_F(ProgressWindowTest, WorkersLeaveProgressStatusAndColourInTheirRows) {
    fake.Script("ClientConnectEx2", "10.0.0.2", {}, 0);
    Job job = Job::Numbered(3, 5);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllRowsFinished(3); })) << RowsText();
    EXPECT_EQ(Cell(0, 4), "100 % (5 / 5)");
    EXPECT_EQ(Cell(0, 5), "OK");
    EXPECT_EQ(Cell(1, 4), "0% (0 / 5)");
    EXPECT_EQ(Cell(1, 5), "CONN_ERROR");
    EXPECT_EQ(Cell(2, 5), "OK");

    // The finished rows as they are drawn: green for done, red for the failed connection.
    GridRefresh(GridCurrentWindow());
    WindowImage image;
    ASSERT_TRUE(CaptureWindow(GridCurrentWindow(), &image, true));
    POINT done = CellPoint(0, 0);
    POINT failed = CellPoint(1, 0);
    EXPECT_EQ(image.At(done.x, done.y), 0x00FF00u);
    EXPECT_EQ(image.At(failed.x, failed.y), 0x0000FFu);
    EXPECT_EQ(image.At(CellPoint(2, 3).x, CellPoint(2, 3).y), 0x00FF00u);

    // A picture of the whole window for people to look at.
    EXPECT_TRUE(SaveWindowScreenshot(window, "progress_window.bmp"));
    CloseAsUser(window);
    EXPECT_EQ(running.Join(), "10.0.0.2");
}

TEST_F(ProgressWindowTest, CloseTimeZeroAndTwoCloseTheWindowAfterThatLong) {
    for (int closeTime : {0, 2}) {
        SCOPED_TRACE("closeTime " + std::to_string(closeTime));
        Job job = Job::Numbered(2, 3);
        auto start = Clock::now();
        EXPECT_EQ(job.Run(1, closeTime), "OK");
        EXPECT_GE(MillisecondsSince(start), closeTime * 1000);
        // The call has waited for the window's thread: the window is gone and the flag clear.
        EXPECT_FALSE(IsWindow(ProgressWindowHandle()));
        EXPECT_TRUE(OwnWindows(kProgressWindowClass).empty());
        EXPECT_FALSE(ProgressWindowActive());
        EXPECT_EQ(GridInstanceCount(), 0);
    }
}

TEST_F(ProgressWindowTest, CloseTimeMinusOneReturnsOnlyAfterTheUserClosesTheWindow) {
    Job job = Job::Numbered(2, 3);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllRowsFinished(2); })) << RowsText();
    Sleep(500);
    EXPECT_FALSE(running.Done()) << "returned while the window was still shown";
    EXPECT_TRUE(IsWindow(window));
    std::thread user([window] { CloseAsUser(window); });
    user.join();
    EXPECT_EQ(running.Join(), "OK");
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(ProgressWindowActive());
}

TEST_F(ProgressWindowTest, UserClosingMidJobLetsTheJobFinishWithoutThePause) {
    fake.SetSendDelay(40);
    Job job = Job::Numbered(2, 40);
    auto start = Clock::now();
    // A pause that the test would notice: the call must not take it.
    BackgroundJob running(job, 1, 60);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] {
        std::string progress = Cell(0, 4);
        return progress.find(" / 40)") != std::string::npos &&
               progress.find("(0 /") == std::string::npos;
    }));
    // Sending has begun and no scale has finished: this is the middle of the job.
    ASSERT_EQ(Cell(0, 5), " ");
    ASSERT_EQ(Cell(1, 5), " ");
    CloseAsUser(window);
    ASSERT_TRUE(WaitUntil([] { return !ProgressWindowActive(); }));
    EXPECT_EQ(running.Join(), "OK");
    EXPECT_LT(MillisecondsSince(start), 40000);
    // Every register still reached both scales.
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 80u);
    EXPECT_FALSE(IsWindow(window));
}

// One job at a time: a second host thread's call waits while the first job's window waits for
// its user, makes no second window meanwhile, and runs with a window of its own once the first
// call has returned.
TEST_F(ProgressWindowTest, SecondJobWhileAWindowIsShownWaitsForTheFirstCall) {
    fake.Script("ClientConnectEx2", "10.0.0.2", {}, 0);
    Job first = Job::Numbered(2, 2);
    BackgroundJob running(first, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllRowsFinished(2); })) << RowsText();
    size_t connectsOfTheFirstJob = fake.CallsOf("ClientConnectEx2").size();
    Job second(std::vector<ScaleEntry>{{3, "10.0.0.3"}}, 2);
    BackgroundJob waiting(second, 1, -1);
    Sleep(1000);
    EXPECT_FALSE(waiting.Done()) << "the second call ran while the first window was shown";
    EXPECT_EQ(fake.CallsOf("ClientConnectEx2").size(), connectsOfTheFirstJob);
    EXPECT_EQ(OwnWindows(kProgressWindowClass).size(), 1u);
    EXPECT_TRUE(IsWindow(window));
    CloseAsUser(window);
    // Each caller reads its own job's result.
    EXPECT_EQ(running.Join(), "10.0.0.2");
    // The first call waited for its window's thread: whatever window shows now is the second's.
    HWND secondWindow = WaitForProgressWindow();
    ASSERT_NE(secondWindow, nullptr);
    ASSERT_TRUE(WaitUntil([] { return AllRowsFinished(1); })) << RowsText();
    EXPECT_EQ(Cell(0, 1), "10.0.0.3");
    CloseAsUser(secondWindow);
    EXPECT_EQ(waiting.Join(), "OK");
}

TEST_F(ProgressWindowTest, JobsThatEndBeforeTheirWindowExistsStillCloseIt) {
    // An empty job is over almost at once, mostly before its thread has made the window.
    for (int i = 0; i < 5; ++i) {
        Job job = Job::Numbered(0, 0);
        EXPECT_EQ(job.Run(1, 0), "OK");
        EXPECT_FALSE(ProgressWindowActive()) << "job " << i;
        EXPECT_TRUE(OwnWindows(kProgressWindowClass).empty()) << "job " << i;
    }
    // And the next job still gets its window.
    Job job = Job::Numbered(1, 1);
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    CloseAsUser(window);
    EXPECT_EQ(running.Join(), "OK");
}

// A class of the same name whose windows refuse to be created, kept registered by a hidden
// window of its own, makes the progress window impossible.
LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE && GetWindowLongPtrA(window, GWLP_ID) == 0) {
        char title[32] = {};
        GetWindowTextA(window, title, sizeof title);
        if (std::strcmp(title, "keeper") != 0) return -1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ProgressWindowTest, AWindowThatCannotBeMadeLeavesNoTraceAndNoWait) {
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSEXA refusing = {};
    refusing.cbSize = sizeof refusing;
    refusing.lpfnWndProc = RefusingProc;
    refusing.hInstance = module;
    refusing.lpszClassName = kProgressWindowClass;
    // An earlier test registered the real class: make way for the refusing one.
    UnregisterClassA(kProgressWindowClass, module);
    ASSERT_NE(RegisterClassExA(&refusing), 0);
    HWND keeper = CreateWindowExA(0, kProgressWindowClass, "keeper", WS_OVERLAPPED, 0, 0, 10, 10,
                                  nullptr, nullptr, module, nullptr);
    ASSERT_NE(keeper, nullptr);

    Job job = Job::Numbered(1, 2);
    for (int closeTime : {-1, 0}) {
        // With -1 the call would wait for a user who has no window to close.
        EXPECT_EQ(job.Run(1, closeTime), "OK");
        EXPECT_FALSE(ProgressWindowActive());
        EXPECT_TRUE(OwnWindows(kProgressWindowClass).empty());
    }

    DestroyWindow(keeper);
    ASSERT_TRUE(UnregisterClassA(kProgressWindowClass, module));
    // The flag was left clear, so the next job shows its window again.
    BackgroundJob running(job, 1, -1);
    HWND window = WaitForProgressWindow();
    ASSERT_NE(window, nullptr);
    CloseAsUser(window);
    EXPECT_EQ(running.Join(), "OK");
}

TEST_F(ProgressWindowTest, NoWindowWithShowWindowZero) {
    Job job = Job::Numbered(1, 2);
    EXPECT_EQ(job.Run(0, -1), "OK");
    EXPECT_FALSE(ProgressWindowActive());
    EXPECT_TRUE(OwnWindows(kProgressWindowClass).empty());
}

} // namespace
} // namespace progresstest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) progresstest::expectedLanguage = argv[1];
    return RUN_ALL_TESTS();
}
