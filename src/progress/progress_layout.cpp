#include "progress/progress_layout.h"

#include <cstdio>

const ProgressColumn kProgressColumns[kProgressColumnCount] = {
    {113, 80}, {114, 100}, {115, 80}, {116, 80}, {121, 145}, {122, 100},
};

namespace {

// A negative count has no rows: it sizes the window as an empty job does.
int32_t RowsSized(int32_t scaleCount) {
    return scaleCount < 0 ? 0 : scaleCount;
}

} // namespace

int ProgressWindowHeight(int32_t scaleCount) {
    int32_t rows = RowsSized(scaleCount);
    return rows <= kProgressRowsShown ? 18 * rows + 70 : 610;
}

int ProgressGridBottom(int32_t scaleCount) {
    int32_t rows = RowsSized(scaleCount);
    return rows <= kProgressRowsShown ? 18 * rows + 40 : 580;
}

ProgressPosition ProgressWindowPosition(int32_t desktopRight, int32_t desktopBottom, int height) {
    return {desktopRight / 2 - 297, desktopBottom / 2 - height / 2 - 50};
}

void FormatProgressRow(const ScaleConfig& scale, int32_t registerTotal, ProgressRowTexts* texts) {
    // Only 0 to 99 fit the two characters; a longer number cut to two would name another
    // scale, so such an address shows as unknown.
    if (scale.MasterAddress >= 0 && scale.MasterAddress <= 99) {
        std::snprintf(texts->masterAddress, sizeof texts->masterAddress, "%02d",
                      static_cast<int>(scale.MasterAddress));
    } else {
        std::snprintf(texts->masterAddress, sizeof texts->masterAddress, "%s", "??");
    }
    std::snprintf(texts->ipAddress, sizeof texts->ipAddress, "%.15s",
                  scale.IpAddress ? scale.IpAddress : "");
    std::snprintf(texts->txPort, sizeof texts->txPort, "%5d", static_cast<int>(scale.TxPort));
    std::snprintf(texts->rxPort, sizeof texts->rxPort, "%5d", static_cast<int>(scale.RxPort));
    std::snprintf(texts->progress, sizeof texts->progress, "0%% (0 / %d)",
                  static_cast<int>(registerTotal));
    texts->status[0] = '\0';
}

const char* ProgressRowTexts::Column(int column) const {
    switch (column) {
    case 0:
        return masterAddress;
    case 1:
        return ipAddress;
    case 2:
        return txPort;
    case 3:
        return rxPort;
    case 4:
        return progress;
    default:
        return status;
    }
}
